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

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at `at` and its code point, or 0 when the bytes there do
// not start one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_one(const unsigned char* at, std::size_t left, std::uint32_t* code) {
    unsigned char lead = at[0];
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(at[i]))
            return 0;
        value = (value << 6) | (at[i] & 0x3Fu);
    }
    if (value < minimum || value > largest_code || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

// Bytes 0x80..0xFF that were not part of a valid sequence come back as they were. A wchar_t
// above U+10FFFF has no UTF-8 form; no decoded name holds one, so only a program's own text
// could, and it is written as U+FFFD like any other character that cannot be shown.
void append_code(std::string& bytes, std::uint32_t code) {
    if (code >= escape_base + 0x80 && code <= escape_base + 0xFF)
        bytes += static_cast<char>(code - escape_base);
    else
        append_utf8(bytes, code <= largest_code ? code : replacement);
}

} // namespace

void append_system_text(std::string& bytes, const PathChar* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        append_code(bytes, static_cast<std::uint32_t>(text[i]));
}

void assign_system_text(PathText& text, const char* bytes, std::size_t length) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    text.clear();
    while (length > 0) {
        std::uint32_t code;
        std::size_t used = decode_one(at, length, &code);
        if (used == 0) {
            code = escape_base + at[0];
            used = 1;
        }
        text += static_cast<PathChar>(code);
        at += used;
        length -= used;
    }
}
