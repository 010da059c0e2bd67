// Columns of 8-bit text in a Windows code page: a byte is one character of one column, and in a
// double-byte code page a lead byte and the byte after it are one character of two columns.
#include "text/columns.h"

#include <windows.h>

TextColumns next_columns(const PathChar* text, std::size_t left) {
    if (left > 1 && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[0])))
        return TextColumns{2, 2};
    return TextColumns{1, 1};
}
