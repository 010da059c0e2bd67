// libFuzzer target for the database loader: any bytes as the contents of quarrowfix.dat.
//
// The bytes are read through read_database, the loop load_database runs over the file, from a
// memory stream. The loaded table is checked against a reference model of the line rules
// written here without the loader's code, and reset_database gives the memory back after every
// input so that the arenas do not grow over a long run.
#include "database/database.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

typedef std::map<std::string, std::string> Entries;

const std::size_t digest_length = 40;
const std::size_t name_offset = 42;
const std::size_t longest_piece = 1023;
const std::size_t longest_name = longest_piece - name_offset;

// Ends the run with a message; libFuzzer keeps the input that led here.
void require(bool holds, const char* what) {
    if (holds)
        return;
    static_cast<void>(std::fprintf(stderr, "database_fuzz: %s\n", what));
    std::abort();
}

bool has_line_break_or_zero(std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// The entries the line rules give for `bytes`. The input is cut into pieces as fgets with a
// 1024-byte buffer cuts it: at most 1023 bytes, ending after a line feed when one comes first.
// The first piece loses a leading UTF-8 byte-order mark. Each piece ends at its first CR, LF or
// zero byte; one that is then 42 bytes or shorter, or starts with '#', gives nothing; otherwise
// bytes 0 to 39 are the digest and bytes 42 on the name, and a digest listed before keeps its
// first name.
Entries model_entries(std::string_view bytes) {
    Entries entries;
    std::size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        std::size_t end = at;
        while (end < bytes.size() && end - at < longest_piece) {
            ++end;
            if (bytes[end - 1] == '\n')
                break;
        }
        std::string_view piece = bytes.substr(at, end - at);
        at = end;
        if (first && piece.substr(0, 3) == "\xEF\xBB\xBF")
            piece.remove_prefix(3);
        first = false;
        std::size_t length = 0;
        while (length < piece.size() && piece[length] != '\0' && piece[length] != '\r' &&
               piece[length] != '\n')
            ++length;
        if (length <= name_offset || piece[0] == '#')
            continue;
        entries.emplace(std::string(piece.substr(0, digest_length)),
                        std::string(piece.substr(name_offset, length - name_offset)));
    }
    return entries;
}

void check_table(std::string_view bytes) {
    for (const auto& entry : digest_table) {
        require(entry.first.size() == digest_length, "a key is not 40 bytes long");
        require(!has_line_break_or_zero(entry.first), "a key holds a zero byte, CR or LF");
        require(!entry.second.empty() && entry.second.size() <= longest_name,
                "a name is not 1 to 981 bytes long");
        require(!has_line_break_or_zero(entry.second), "a name holds a zero byte, CR or LF");
    }

    Entries expected = model_entries(bytes);
    require(Entries(digest_table.begin(), digest_table.end()) == expected,
            "the table differs from the reference model");
    for (const auto& entry : expected)
        require(find_digest(entry.first), "find_digest misses a loaded key");

    // Every 40 bytes of the input are looked up: only those that begin an entry may be found.
    std::string window;
    for (std::size_t at = 0; at + digest_length <= bytes.size(); ++at) {
        window.assign(bytes, at, digest_length);
        if (find_digest(window))
            require(expected.count(window) == 1, "find_digest finds a key no line carried");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
    require(stream != nullptr, "fmemopen failed");
    require(read_database(stream) == 0, "reading a memory stream failed");
    static_cast<void>(std::fclose(stream));

    check_table(bytes);

    reset_database();
    require(digest_table.empty(), "reset_database left entries behind");
    return 0;
}
