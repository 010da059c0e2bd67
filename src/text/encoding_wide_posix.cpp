// Wide text on a system whose names and streams are bytes: UTF-8, with every byte that is not
// part of a valid sequence carried losslessly as U+DC00 plus its value (U+DC80..U+DCFF).
#include "text/text.h"
#include "text/utf8.h"

#include <cstdint>

const PathChar log_mark[] = L"\uFEFF";

namespace {

const std::uint32_t escape_base = 0xDC00;
const std::uint32_t largest_code = 0x10FFFF;
const std::uint32_t replacement = 0xFFFD;

bool has_utf8_form(std::uint32_t code) {
    return code <= largest_code && (code < 0xD800 || code > 0xDFFF);
}

// Bytes 0x80..0xFF that were not part of a valid sequence come back as they were. A surrogate
// that is not such a byte, or a wchar_t above U+10FFFF, has no UTF-8 form; no decoded name
// holds one, so only a program's own text could, and it is written as U+FFFD like any other
// character that cannot be shown.
void append_code(std::string& bytes, std::uint32_t code) {
    if (code >= escape_base + 0x80 && code <= escape_base + 0xFF)
        bytes += static_cast<char>(code - escape_base);
    else
        append_utf8(bytes, has_utf8_form(code) ? code : replacement);
}

} // namespace

void append_system_text(std::string& bytes, const PathChar* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        append_code(bytes, static_cast<std::uint32_t>(text[i]));
}

void assign_system_text(PathText& text, const char* bytes, std::size_t length) {
    text.clear();
    decode_utf8_text(
        bytes, length, [&text](std::uint32_t code) { text += static_cast<PathChar>(code); },
        [&text](unsigned char byte) { text += static_cast<PathChar>(escape_base + byte); });
}

void assign_utf8_text(PathText& text, const char* bytes, std::size_t length) {
    assign_system_text(text, bytes, length);
}

void assign_8bit_text(PathText& text, const char* bytes, std::size_t length) {
    assign_system_text(text, bytes, length);
}
