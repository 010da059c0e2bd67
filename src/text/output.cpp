// Formatted output of build-width text, composed in one buffer and written at once.
#include "text.h"

#include <cstdio>

namespace {

// Reused for every text, so printing allocates only when a text is longer than any before.
std::string output_bytes;

// Appends a path, writing line feeds and carriage returns as the two characters \n and \r.
void append_path(const PathChar* path) {
    const PathChar* run = path;
    for (const PathChar* at = path;; ++at) {
        if (*at != PT('\n') && *at != PT('\r') && *at != 0)
            continue;
        append_system_text(output_bytes, run, static_cast<std::size_t>(at - run));
        if (*at == 0)
            return;
        output_bytes += *at == PT('\n') ? "\\n" : "\\r";
        run = at + 1;
    }
}

void append_decimal(int value) {
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", value);
    output_bytes.append(digits, static_cast<std::size_t>(length));
}

void compose(const PathChar* format, std::va_list arguments) {
    output_bytes.clear();
    const PathChar* run = format;
    for (const PathChar* at = format; *at != 0; ++at) {
        if (*at != PT('%'))
            continue;
        append_system_text(output_bytes, run, static_cast<std::size_t>(at - run));
        ++at;
        if (*at == 0)
            return;
        if (*at == PT('s')) {
            append_path(va_arg(arguments, const PathChar*));
        } else if (*at == PT('d')) {
            append_decimal(va_arg(arguments, int));
        } else if (*at == PT('c')) {
            PathChar one = static_cast<PathChar>(va_arg(arguments, int));
            append_system_text(output_bytes, &one, 1);
        } else {
            append_system_text(output_bytes, at, 1);
        }
        run = at + 1;
    }
    const PathChar* end = run;
    while (*end != 0)
        ++end;
    append_system_text(output_bytes, run, static_cast<std::size_t>(end - run));
}

} // namespace

int print_text_v(std::FILE* stream, const PathChar* format, std::va_list arguments) {
    compose(format, arguments);
    std::size_t written = std::fwrite(output_bytes.data(), 1, output_bytes.size(), stream);
    int flushed = std::fflush(stream);
    return written == output_bytes.size() && flushed == 0 ? 0 : -1;
}

int print_text(std::FILE* stream, const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    int result = print_text_v(stream, format, arguments);
    va_end(arguments);
    return result;
}
