/*
 * Converts one code point at a time to UTF-8 and back, sharing no state: the encoder leaves its
 * argument unchecked, while the decoder returns 0 with `*code` untouched for bytes it refuses.
 */
#include "text/utf8.h"

namespace {

const std::uint32_t largest_code = 0x10FFFF;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

void append_utf8(std::string& bytes, std::uint32_t code) {
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Surrogates are not refused here: they come out as three bytes that decode_utf8 rejects.
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::size_t decode_utf8(const unsigned char* bytes, std::size_t left, std::uint32_t* code) {
    unsigned char lead = bytes[0];
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest value needing this length; it exposes overlong forms such as
        // C0 80, whose value is 0.
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to `length` bytes.
    if (length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(bytes[i]))
            return 0;
        // E4 B8 AD goes 0x4, 0x138, 0x4E2D.
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    // Well-shaped sequences can still fail: F4 90 80 80 gives 0x110000, ED A0 80 gives 0xD800.
    if (value < minimum || value > largest_code || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}
