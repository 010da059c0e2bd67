// Formatting of build-width text, composed whole so that the platform can write it at once.
#include "text/text.h"

#include <cstdio>

namespace {

// Appends a path, writing line feeds and carriage returns as the two characters \n and \r.
void append_path(PathText& text, const PathChar* path) {
    for (const PathChar* at = path; *at != 0; ++at) {
        if (*at == PT('\n'))
            text += PT("\\n");
        else if (*at == PT('\r'))
            text += PT("\\r");
        else
            text += *at;
    }
}

void append_decimal(PathText& text, int value) {
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", value);
    for (int i = 0; i < length; ++i)
        text += static_cast<PathChar>(digits[i]);
}

} // namespace

void format_text(PathText& text, const PathChar* format, std::va_list arguments) {
    text.clear();
    for (const PathChar* at = format; *at != 0; ++at) {
        if (*at != PT('%')) {
            text += *at;
            continue;
        }
        ++at;
        if (*at == 0)
            return;
        if (*at == PT('s'))
            append_path(text, va_arg(arguments, const PathChar*));
        else if (*at == PT('d'))
            append_decimal(text, va_arg(arguments, int));
        else if (*at == PT('c'))
            text += static_cast<PathChar>(va_arg(arguments, int));
        else
            text += *at;
    }
}
