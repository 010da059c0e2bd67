// Columns of 8-bit text on a system whose names are UTF-8: a valid sequence is one character; a
// byte outside one is shown by a UTF-8 terminal as one replacement character.
#include "text/columns.h"
#include "text/utf8.h"

TextColumns next_columns(const PathChar* text, std::size_t left) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t code;
    std::size_t length = decode_utf8(bytes, left, &code);
    if (length == 0)
        return TextColumns{1, 1};
    return TextColumns{length, code_columns(code)};
}
