// Wide text on Windows is UTF-16, as the system's names are; it is written to files as UTF-8.
// A lone surrogate, which Windows allows in a name, has no UTF-8 form and is written as U+FFFD.
#include "text/text.h"
#include "text/utf8.h"

#include <cstdint>
#include <windows.h>

const PathChar log_mark[] = L"\uFEFF";

namespace {

const std::uint32_t replacement = 0xFFFD;

bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

void append_system_text(std::string& bytes, const PathChar* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
        if (is_high_surrogate(unit) && i + 1 < length &&
            is_low_surrogate(static_cast<std::uint16_t>(text[i + 1]))) {
            std::uint32_t low = static_cast<std::uint16_t>(text[++i]);
            append_utf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(bytes, replacement);
        } else {
            append_utf8(bytes, unit);
        }
    }
}

void assign_utf8_text(PathText& text, const char* bytes, std::size_t length) {
    text.clear();
    decode_utf8_text(
        bytes, length,
        [&text](std::uint32_t code) {
            if (code >= 0x10000) {
                text += static_cast<PathChar>(0xD800 + ((code - 0x10000) >> 10));
                text += static_cast<PathChar>(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                text += static_cast<PathChar>(code);
            }
        },
        [&text](unsigned char) { text += static_cast<PathChar>(replacement); });
}

void assign_8bit_text(PathText& text, const char* bytes, std::size_t length) {
    text.clear();
    if (length == 0)
        return;
    int size = static_cast<int>(length);
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes, size, nullptr, 0);
    if (wide <= 0)
        return;
    text.assign(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, size, text.data(), wide);
}
