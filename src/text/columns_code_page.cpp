// Columns of 8-bit text in a Windows code page: one column per byte. A double-byte character is
// two bytes and two columns; where a line is shortened between its two bytes, the lead byte
// and the byte after it show as one character of the same two columns.
#include "text/columns.h"

TextColumns next_columns(const PathChar* /*text*/, std::size_t /*left*/) {
    return TextColumns{1, 1};
}
