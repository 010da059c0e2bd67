// libFuzzer target for the wide text layer of imgrecover_w on POSIX: any bytes as a name the
// system gave.
//
// Decoding the bytes to wide text and encoding that text again must give the same bytes, and
// printing a text with %s must never write a raw line feed or carriage return. The second
// property is checked both for the decoded text and for the input read as raw wide characters,
// which reach values no decoding gives.
#include "platform/console.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

static_assert(sizeof(PathChar) > 1, "the target is built against the wide library");

namespace {

void require(bool holds, const char* what) {
    if (holds)
        return;
    static_cast<void>(std::fprintf(stderr, "text_wide_fuzz: %s\n", what));
    std::abort();
}

// What print_text(stream, "%s", text) writes, through a memory stream.
std::string printed(const PathChar* text) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* stream = open_memstream(&buffer, &length);
    require(stream != nullptr, "open_memstream failed");
    require(print_text(stream, PT("%s"), text) == 0, "print_text failed on a memory stream");
    require(std::fclose(stream) == 0, "closing the memory stream failed");
    std::string bytes(buffer, length);
    std::free(buffer);
    return bytes;
}

bool has_raw_line_break(std::string_view bytes) {
    return bytes.find_first_of("\r\n") != std::string_view::npos;
}

// The bytes up to the first zero byte with every LF written as \n and every CR as \r.
std::string escaped(std::string_view bytes) {
    std::string result;
    for (char byte : bytes.substr(0, bytes.find('\0'))) {
        if (byte == '\n')
            result += "\\n";
        else if (byte == '\r')
            result += "\\r";
        else
            result += byte;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PathText text = PT("left over from before");
    assign_system_text(text, bytes.data(), bytes.size());
    std::string encoded = "kept:";
    append_system_text(encoded, text.data(), text.size());
    require(encoded.size() == 5 + bytes.size() && encoded.compare(5, std::string::npos, bytes) == 0,
            "encoding the decoded text does not give back the bytes");

    std::string shown = printed(text.c_str());
    require(!has_raw_line_break(shown), "a decoded name printed with a raw line break");
    require(shown == escaped(bytes), "a decoded name printed other than as its escaped bytes");

    PathText raw;
    for (std::size_t at = 0; at + sizeof(PathChar) <= size; at += sizeof(PathChar)) {
        PathChar character;
        std::memcpy(&character, data + at, sizeof character);
        raw += character;
    }
    require(!has_raw_line_break(printed(raw.c_str())), "a wide text printed with a raw line break");
    return 0;
}
