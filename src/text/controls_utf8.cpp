// Control characters of 8-bit text on a system whose names are UTF-8: valid sequences are taken
// whole, so that the bytes 0x80..0x9F inside them, which are continuation bytes, stay as they
// are; outside one, such a byte is a control to a terminal in an 8-bit mode.
#include "text/controls.h"
#include "text/utf8.h"

TextCharacter next_character(const PathChar* text, std::size_t left) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t code;
    std::size_t length = decode_utf8(bytes, left, &code);
    if (length == 0)
        return TextCharacter{1, is_c1_control(bytes[0])};
    return TextCharacter{length, is_ascii_control(code) || is_c1_control(code)};
}
