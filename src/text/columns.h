// How many columns of a terminal the build's text takes: for fitting a line to a terminal's
// width without letting it wrap. A character whose width is not certain is counted as wide, so
// a line may come out a little shorter than the room it has, never longer.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>

// The character that starts a text: how many characters of the build's width it takes (a
// multi-byte sequence of 8-bit text, a UTF-16 surrogate pair), and how many columns it covers.
struct TextColumns {
    std::size_t length;
    std::size_t columns;
};

// The character that starts `text`, of which `left` characters (at least 1) remain. Controls
// count as one column; format_text has escaped them in any text shown.
TextColumns next_columns(const PathChar* text, std::size_t left);

// The columns of a code point: 2 for the East Asian wide and full-width characters and the
// emoji, and for the blocks around them; 1 for every other (combining marks included, which
// take none, so that the count errs on the long side).
inline std::size_t code_columns(std::uint32_t code) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    static const Range wide[] = {
        {0x1100, 0x115F},   {0x2300, 0x23FF},   {0x25FD, 0x25FE},   {0x2600, 0x27BF},
        {0x2B00, 0x2BFF},   {0x2E80, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE10, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x16FE0, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    for (const Range& range : wide) {
        if (code >= range.first && code <= range.last)
            return 2;
    }
    return 1;
}
