// Formatted output of build-width text, composed whole and handed to the platform at once.
#include "text.h"

#include <cstdio>

namespace {

// Reused for every text, so printing allocates only when a text is longer than any before.
PathText output_text;

// Appends a path, writing line feeds and carriage returns as the two characters \n and \r.
void append_path(const PathChar* path) {
    for (const PathChar* at = path; *at != 0; ++at) {
        if (*at == PT('\n'))
            output_text += PT("\\n");
        else if (*at == PT('\r'))
            output_text += PT("\\r");
        else
            output_text += *at;
    }
}

void append_decimal(int value) {
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", value);
    for (int i = 0; i < length; ++i)
        output_text += static_cast<PathChar>(digits[i]);
}

void compose(const PathChar* format, std::va_list arguments) {
    output_text.clear();
    for (const PathChar* at = format; *at != 0; ++at) {
        if (*at != PT('%')) {
            output_text += *at;
            continue;
        }
        ++at;
        if (*at == 0)
            return;
        if (*at == PT('s'))
            append_path(va_arg(arguments, const PathChar*));
        else if (*at == PT('d'))
            append_decimal(va_arg(arguments, int));
        else if (*at == PT('c'))
            output_text += static_cast<PathChar>(va_arg(arguments, int));
        else
            output_text += *at;
    }
}

} // namespace

int print_text_v(std::FILE* stream, const PathChar* format, std::va_list arguments) {
    compose(format, arguments);
    return write_text(stream, output_text.data(), output_text.size());
}

int print_text(std::FILE* stream, const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    int result = print_text_v(stream, format, arguments);
    va_end(arguments);
    return result;
}

int write_encoded(std::FILE* stream, const PathChar* text, std::size_t length) {
    static std::string bytes;
    bytes.clear();
    append_system_text(bytes, text, length);
    std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    int flushed = std::fflush(stream);
    return written == bytes.size() && flushed == 0 ? 0 : -1;
}
