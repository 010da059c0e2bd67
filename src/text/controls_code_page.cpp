// Control characters of 8-bit text in a Windows code page: the C0 bytes and DEL, one byte at a
// time. In a double-byte code page a second byte is never below 0x40 nor 0x7F, so no part of a
// double-byte character is taken for a control.
#include "text/controls.h"

TextCharacter next_character(const PathChar* text, std::size_t /*left*/) {
    return TextCharacter{1, is_ascii_control(static_cast<unsigned char>(text[0]))};
}
