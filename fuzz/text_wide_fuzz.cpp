// libFuzzer target for the wide text layer of imgrecover_w on POSIX: any bytes as a name the
// system gave.
//
// Decoding the bytes to wide text and encoding that text again must give the same bytes, and
// printing a text with %s must never write a control character that a terminal could act on:
// no raw C0 control but tab, no DEL, no C1 control in UTF-8 (C2 80 to C2 9F) and no byte
// 0x80..0x9F outside valid UTF-8. The printed bytes of a decoded name must also be exactly its
// escaped bytes as a model written here gives them. The second property is checked both for
// the decoded text and for the input read as raw wide characters, which reach values no
// decoding gives.
#include "platform/console.h"

#include <algorithm>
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

// The length of the well-formed UTF-8 sequence at the start of `bytes`, after the table of
// well-formed byte sequences in the Unicode standard (chapter 3); 0 when there is none.
std::size_t sequence_length(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto within = [&](std::size_t i, unsigned low, unsigned high) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// True when the sequence of `length` bytes at the start of `bytes` (a lone byte when not
// well-formed) is a control character a terminal could act on.
bool is_control(std::string_view bytes, std::size_t length) {
    unsigned lead = static_cast<unsigned char>(bytes[0]);
    if (length == 2)
        return lead == 0xC2 && static_cast<unsigned char>(bytes[1]) <= 0x9F;
    return (lead < 0x20 && lead != '\t') || (lead >= 0x7F && lead <= 0x9F);
}

// The first control character in `bytes`, or npos.
std::size_t first_control(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = std::max<std::size_t>(sequence_length(bytes.substr(at)), 1);
        if (is_control(bytes.substr(at), length))
            return at;
        at += length;
    }
    return std::string_view::npos;
}

// The bytes up to the first zero byte with every LF written as \n, every CR as \r and every other
// control character as \xHH for each of its bytes.
std::string escaped(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string result;
    bytes = bytes.substr(0, bytes.find('\0'));
    for (std::size_t at = 0; at < bytes.size();) {
        std::string_view rest = bytes.substr(at);
        std::size_t length = std::max<std::size_t>(sequence_length(rest), 1);
        if (rest[0] == '\n') {
            result += "\\n";
        } else if (rest[0] == '\r') {
            result += "\\r";
        } else if (is_control(rest, length)) {
            for (std::size_t i = 0; i < length; ++i) {
                unsigned value = static_cast<unsigned char>(rest[i]);
                result += "\\x";
                result += digits[value >> 4];
                result += digits[value & 0xF];
            }
        } else {
            result.append(rest.substr(0, length));
        }
        at += length;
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
    require(first_control(shown) == std::string_view::npos,
            "a decoded name printed with a raw control character");
    require(shown == escaped(bytes), "a decoded name printed other than as its escaped bytes");

    PathText raw;
    for (std::size_t at = 0; at + sizeof(PathChar) <= size; at += sizeof(PathChar)) {
        PathChar character;
        std::memcpy(&character, data + at, sizeof character);
        raw += character;
    }
    require(first_control(printed(raw.c_str())) == std::string_view::npos,
            "a wide text printed with a raw control character");
    return 0;
}
