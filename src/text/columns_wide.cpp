// Columns of wide text: a code point, or a UTF-16 surrogate pair taken whole (Windows), is one
// character. A lone surrogate (on POSIX the U+DC80..U+DCFF that carry a raw byte) is shown as
// one replacement character or as its byte: one column.
#include "text/columns.h"

#include <type_traits>

namespace {

std::uint32_t code_of(PathChar character) {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<PathChar>>(character));
}

bool is_high_surrogate(std::uint32_t code) {
    return code >= 0xD800 && code <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

} // namespace

TextColumns next_columns(const PathChar* text, std::size_t left) {
    std::uint32_t code = code_of(text[0]);
    if (is_high_surrogate(code) && left > 1 && is_low_surrogate(code_of(text[1]))) {
        std::uint32_t pair = 0x10000 + ((code - 0xD800) << 10) + (code_of(text[1]) - 0xDC00);
        return TextColumns{2, code_columns(pair)};
    }
    if (is_high_surrogate(code) || is_low_surrogate(code))
        return TextColumns{1, 1};
    return TextColumns{1, code_columns(code)};
}
