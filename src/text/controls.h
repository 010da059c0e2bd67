// Control characters in the build's text: the characters a terminal could act on instead of
// showing, which format_text never writes as they are. They are every C0 control but tab
// (0x01..0x1F), DEL (0x7F) and every C1 control (U+0080..U+009F), as the system's text encodes
// them; which sources recognise them is chosen by the build (see CMakeLists.txt):
// - wide text (controls_wide.cpp): the code points, and on POSIX a byte 0x80..0x9F that was not
//   part of valid UTF-8, which reaches the terminal as that raw byte;
// - 8-bit text of a UTF-8 system (controls_utf8.cpp): the C0 bytes and DEL, the UTF-8 forms of
//   the C1 controls (C2 80 to C2 9F), and a byte 0x80..0x9F that is not part of valid UTF-8;
// - 8-bit text in a Windows code page (controls_code_page.cpp): the C0 bytes and DEL, which
//   are the same in every code page and never part of a double-byte character. The bytes
//   0x80..0x9F are characters there (the euro sign and the curly quotes of Windows-1252) or the
//   first bytes of double-byte characters, and the console shows them as such.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>

// The character that starts a text: how many characters of the build's width it takes (more
// than one only for a multi-byte sequence of 8-bit text), and whether it is a control.
struct TextCharacter {
    std::size_t length;
    bool control;
};

// The character that starts `text`, of which `left` characters (at least 1) remain.
TextCharacter next_character(const PathChar* text, std::size_t left);

// True for a C0 control other than tab, and for DEL.
inline bool is_ascii_control(std::uint32_t code) {
    return (code < 0x20 && code != '\t') || code == 0x7F;
}

// True for a C1 control's code point, and for a byte of the same value.
inline bool is_c1_control(std::uint32_t code) {
    return code >= 0x80 && code <= 0x9F;
}
