// Formatting of build-width text, composed whole so that the platform can write it at once.
#include "text/controls.h"
#include "text/escape.h"
#include "text/text.h"

#include <cstdio>
#include <string>

namespace {

// Appends a control character of `length` characters, escaped (text/escape.h) as the bytes
// that would have been written for it.
void append_control(PathText& text, const PathChar* control, std::size_t length) {
    std::string bytes;
    append_system_text(bytes, control, length);
    std::string shown;
    append_control_escape(shown, bytes);
    for (char c : shown)
        text += static_cast<PathChar>(c);
}

// Appends a path with its control characters escaped, so that it stays on one line and cannot
// move the cursor, erase what was shown or send a terminal any other command.
void append_path(PathText& text, const PathChar* path) {
    std::size_t left = std::char_traits<PathChar>::length(path);
    while (left > 0) {
        TextCharacter next = next_character(path, left);
        if (next.control)
            append_control(text, path, next.length);
        else
            text.append(path, next.length);
        path += next.length;
        left -= next.length;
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
        else
            text += *at;
    }
}
