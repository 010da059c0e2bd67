// libFuzzer target for the database loader: any bytes as the contents of quarrowfix.dat.
//
// The bytes are read through read_database, the loop load_database runs over the file, from a
// memory stream. The loaded table is checked against a reference model of the line rules
// written here without the loader's code, and reset_database gives the memory back after every
// input so that the arenas do not grow over a long run. The same bytes are read through
// read_all_names too, whose every entry, line number and warning is checked against the model.
#include "database/database.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

// One entry as read_all_names gives it, and a warning with its line.
typedef std::tuple<std::string, std::string, unsigned long> Listed;
typedef std::pair<int, unsigned long> Warned;

struct AllModel {
    std::vector<Listed> entries;
    std::vector<Warned> warnings;
};

bool lowercase_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Every entry of one piece in order, from line `line`, with the warnings of its line.
void add_all_entry(AllModel& model, std::string_view piece, unsigned long line) {
    std::size_t length = 0;
    while (length < piece.size() && piece[length] != '\0')
        ++length;
    if (length <= name_offset || piece[0] == '#')
        return;
    std::string digest(piece.substr(0, digest_length));
    if (!lowercase_hex(digest))
        model.warnings.emplace_back(static_cast<int>(LineWarning::digest_never_matches), line);
    else if (digest == "da39a3ee5e6b4b0d3255bfef95601890afd80709")
        model.warnings.emplace_back(static_cast<int>(LineWarning::empty_contents_digest), line);
    char separator = piece[digest_length];
    char next = piece[digest_length + 1];
    if ((separator == ' ' || separator == '\t') && next != ' ' && next != '\t' && next != '*')
        model.warnings.emplace_back(static_cast<int>(LineWarning::name_looks_cut), line);
    model.entries.emplace_back(digest, std::string(piece.substr(name_offset, length - name_offset)),
                               line);
}

// The entries the line rules give for `bytes`. Every CR and every LF ends a line (so CR LF
// ends a line and an empty one). A line is cut into pieces of at most 1023 bytes, each taken as
// a line of its own, and the stream's first piece loses a leading UTF-8 byte-order mark.
Entries model_entries(std::string_view bytes, AllModel* all) {
    Entries entries;
    bool first = true;
    std::size_t start = 0;
    unsigned long line_number = 1; // line feeds before this line, and one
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
            add_all_entry(*all, piece, line_number);
        } while (!line.empty());
        if (stop < bytes.size() && bytes[stop] == '\n')
            ++line_number;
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

    AllModel all;
    Entries expected = model_entries(bytes, &all);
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

void check_all_names(std::string_view bytes, const AllNames& names) {
    AllModel all;
    static_cast<void>(model_entries(bytes, &all));
    std::vector<Listed> entries;
    for (const ListedLine& entry : names.entries)
        entries.emplace_back(entry.digest, entry.name, entry.line);
    require(entries == all.entries, "read_all_names differs from the reference model");
    std::vector<Warned> warnings;
    for (const DatabaseWarning& warning : names.warnings)
        warnings.emplace_back(static_cast<int>(warning.kind), warning.line);
    require(warnings == all.warnings, "read_all_names warns otherwise than the reference model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
    require(stream != nullptr, "fmemopen failed");
    require(read_database(stream) == 0, "reading a memory stream failed");
    static_cast<void>(std::fclose(stream));

    check_table(bytes);

    AllNames names;
    std::FILE* again = fmemopen(bytes.data(), bytes.size(), "r");
    require(again != nullptr, "fmemopen failed");
    require(read_all_names(again, &names) == 0, "reading a memory stream failed");
    static_cast<void>(std::fclose(again));
    check_all_names(bytes, names);

    reset_database();
    require(digest_table.empty(), "reset_database left entries behind");
    return 0;
}
