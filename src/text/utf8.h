// UTF-8 encoding shared by the wide builds' encodings.
#pragma once

#include <cstdint>
#include <string>

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF) to `bytes`.
void append_utf8(std::string& bytes, std::uint32_t code);
