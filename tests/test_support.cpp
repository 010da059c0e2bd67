// The helpers that are the same on every system.
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <string>

// Moves test data to and from disk byte for byte, computes SHA-1 digests to compare against, and
// lists directories. Binary modes keep bytes as they are, and one chunked reader serves both files
// opened by path and streams a test still holds open. Listing by path opens the directory and
// hands the stream to the function that reads and closes it. Creating, writing or opening a file
// throws on failure, rewriting in place raises a test assertion, and a directory that cannot be
// opened gives an empty list.
void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path);
    // The result is kept rather than acted on, so the file is closed even after a short write;
    // closing flushes the buffer and can itself report failure.
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

namespace {

// The bytes of `stream` from where it is to its end.
std::string rest_of(std::FILE* stream) {
    std::string bytes;
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.append(chunk, count);
    return bytes;
}

} // namespace

std::string read_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path);
    std::string bytes = rest_of(file);
    std::fclose(file);
    return bytes;
}

std::string written_to(std::FILE* stream) {
    // C requires a repositioning call between writing and reading on one stream; the seek below
    // does the same for the way back.
    std::rewind(stream);
    std::string bytes = rest_of(stream);
    std::fseek(stream, 0, SEEK_END);
    return bytes;
}

namespace {

std::uint32_t rotate(std::uint32_t value, int bits) {
    // `bits` must be from 1 to 31, since shifting a 32-bit value by 32 is undefined.
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

std::string reference_sha1(const std::string& bytes) {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::string message = bytes;
    std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8u;
    message += static_cast<char>(0x80);
    // Leaves 8 bytes of the last block for the length: 3 bytes grow to 4, then 56, then 64; 56
    // bytes grow to 57, then 120, then 128, a second block.
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bit_length >> shift) & 0xFFu);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite
            // the bytes already shifted in.
            for (int j = 0; j < 4; ++j)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(
                                         message[block + static_cast<std::size_t>(4 * i + j)]);
        }
        for (int i = 16; i < 80; ++i)
            w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20)
                f = (b & c) | (~b & d), k = 0x5A827999u;
            else if (i < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1u;
            else if (i < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6u;
            std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
            // The order matters: each variable takes its neighbour's old value before that
            // neighbour changes.
            e = d, d = c, c = rotate(b, 30), b = a, a = next;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    char text[41];
    // Each write puts 8 digits and a terminator, which the next write overwrites; the last lands
    // at index 40.
    for (int i = 0; i < 5; ++i)
        std::snprintf(text + 8 * i, 9, "%08x", h[i]);
    return std::string(text, 40);
}

std::vector<std::string> listing_order(const std::string& directory, bool by_name) {
    std::vector<std::string> names = listed_names(opendir(directory.c_str()));
    if (by_name)
        std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> listed_names(DIR* listing) {
    std::vector<std::string> names;
    if (listing == nullptr)
        return names;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated; this listing is the thread's own.
    while (const struct dirent* entry = readdir(listing)) {
        // Copied because the next readdir may reuse the entry's storage.
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(listing);
    return names;
}

void rewrite_in_place(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    // A failed assertion returns from this function only; the calling test carries on.
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

bool fixtures_required() {
    const char* required = std::getenv("IMGRECOVER_FIXTURES_REQUIRED");
    return required != nullptr && std::string(required) == "1";
}
