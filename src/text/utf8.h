// UTF-8 encoding and decoding shared by the encodings of the wide builds and by the recognition
// of control characters in UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF) to `bytes`.
void append_utf8(std::string& bytes, std::uint32_t code);

// The length of the valid UTF-8 sequence that starts `bytes` (of which `left`, at least 1,
// remain), with its code point in `code`; 0 when the bytes there do not start one (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(const unsigned char* bytes, std::size_t left, std::uint32_t* code);

// Decodes the `length` bytes at `bytes` from the first to the last: calls `take(code)` with the
// code point of each valid sequence and `take_invalid(byte)` with each byte that starts none,
// which is then passed over alone.
template <typename Take, typename TakeInvalid>
void decode_utf8_text(const char* bytes, std::size_t length, Take take, TakeInvalid take_invalid) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    while (length > 0) {
        std::uint32_t code;
        std::size_t used = decode_utf8(at, length, &code);
        if (used == 0) {
            take_invalid(at[0]);
            used = 1;
        } else {
            take(code);
        }
        at += used;
        length -= used;
    }
}
