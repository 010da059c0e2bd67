// Formatted output, composed whole and handed to the platform's writer at once.
#include "platform/console.h"
#include "platform/console_writers.h"

#include <string>

int print_text_v(std::FILE* stream, const PathChar* format, std::va_list arguments) {
    PathText text;
    format_text(text, format, arguments);
    return write_text(stream, text.data(), text.size());
}

int print_text(std::FILE* stream, const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    int result = print_text_v(stream, format, arguments);
    va_end(arguments);
    return result;
}

int write_encoded(std::FILE* stream, const PathChar* text, std::size_t length) {
    std::string bytes;
    append_system_text(bytes, text, length);
    return put_bytes(stream, bytes.data(), bytes.size());
}

int put_bytes(std::FILE* stream, const char* bytes, std::size_t length) {
    std::size_t written = std::fwrite(bytes, 1, length, stream);
    int flushed = std::fflush(stream);
    return written == length && flushed == 0 ? 0 : -1;
}
