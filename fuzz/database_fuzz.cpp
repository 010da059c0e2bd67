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

// Adds the entry of one piece: it ends at its first zero byte; one that is then 42 bytes or
// shorter, or starts with '#', gives nothing; otherwise bytes 0 to 39 are the digest and bytes
// 42 on the name, and a digest listed before keeps its first name.
void add_model_entry(Entries& entries, std::string_view piece) {
    std::size_t length = 0;
    while (length < piece.size() && piece[length] != '\0')
        ++length;
    if (length <= name_offset || piece[0] == '#')
        return;
    entries.emplace(std::string(piece.substr(0, digest_length)),
                    std::string(piece.substr(name_offset, length - name_offset)));
}

// The entries the line rules give for `bytes`. Every CR and every LF ends a line (so CR LF
// ends a line and an empty one). A line is cut into pieces of at most 1023 bytes, each taken as
// a line of its own, and the stream's first piece loses a leading UTF-8 byte-order mark.
Entries model_entries(std::string_view bytes) {
    Entries entries;
    bool first = true;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t stop = bytes.find_first_of("\r\n", start);
        if (stop == std::string_view::npos)
            stop = bytes.size();
        std::string_view line = bytes.substr(start, stop - start);
        do {
            std::string_view piece = line.substr(0, longest_piece);
            line.remove_prefix(piece.size());
            if (first && piece.substr(0, 3) == "\xEF\xBB\xBF")
                piece.remove_prefix(3);
            first = false;
            add_model_entry(entries, piece);
        } while (!line.empty());
        start = stop + 1;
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
