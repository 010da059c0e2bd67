// 8-bit text: the system's bytes are the program's characters.
#include "text/text.h"

const PathChar log_mark[] = "";

void append_system_text(std::string& bytes, const PathChar* text, std::size_t length) {
    bytes.append(text, length);
}

void assign_system_text(PathText& text, const char* bytes, std::size_t length) {
    text.assign(bytes, length);
}

void assign_utf8_text(PathText& text, const char* bytes, std::size_t length) {
    text.assign(bytes, length);
}

void assign_8bit_text(PathText& text, const char* bytes, std::size_t length) {
    text.assign(bytes, length);
}
