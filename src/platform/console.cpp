// Formatted output, composed whole and handed to the platform's writer at once, and the one
// text hook around every text written.
#include "platform/console.h"
#include "platform/console_writers.h"

#include <string>

namespace {

TextHook text_hook = nullptr;

void call_hook(std::FILE* stream, TextStep step) {
    if (text_hook != nullptr)
        text_hook(stream, step);
}

} // namespace

void set_text_hook(TextHook hook) {
    text_hook = hook;
}

int write_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    hold_output();
    call_hook(stream, TextStep::before);
    int result = write_system_text(stream, text, length);
    call_hook(stream, TextStep::after);
    release_output();
    return result;
}

int write_bytes(std::FILE* stream, const char* bytes, std::size_t length) {
    hold_output();
    call_hook(stream, TextStep::before);
    int result = put_bytes(stream, bytes, length);
    call_hook(stream, TextStep::after);
    release_output();
    return result;
}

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

// When setvbuf fails the stream stays buffered: print_text flushes after every text anyway, and
// a file being digested is then only read through one more copy.
void make_unbuffered(std::FILE* stream) {
    static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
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
