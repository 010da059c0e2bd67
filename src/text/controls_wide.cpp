// Control characters of wide text, one code point at a time.
#include "text/controls.h"

#include <string>

namespace {

// On POSIX a byte 0x80..0x9F outside valid UTF-8 is held as U+DC80..U+DC9F and written as that
// raw byte, which a terminal in an 8-bit mode takes for a C1 control (0x9B starts a command).
// The encoding is asked what it writes, since on Windows the same values are lone surrogates,
// written as U+FFFD.
bool is_raw_c1_byte(PathChar character) {
    if (character < 0xDC80 || character > 0xDC9F)
        return false;
    std::string bytes;
    append_system_text(bytes, &character, 1);
    return bytes.size() == 1 && is_c1_control(static_cast<unsigned char>(bytes[0]));
}

bool is_control_code(std::uint32_t code) {
    return is_ascii_control(code) || is_c1_control(code);
}

} // namespace

TextCharacter next_character(const PathChar* text, std::size_t /*left*/) {
    return TextCharacter{1, is_control_code(static_cast<std::uint32_t>(text[0])) ||
                                is_raw_c1_byte(text[0])};
}
