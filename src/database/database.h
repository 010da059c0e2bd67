// The digest database: quarrowfix.dat read into a table of digests.
#pragma once

#include <cstdio>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Digest text (40 bytes as the database line gave them) to the name that line listed. The
// texts and the table live in arenas that are released as a whole at exit.
typedef std::pmr::unordered_map<std::string_view, std::string_view> DigestTable;
extern DigestTable& digest_table;

// What loading the database came to.
enum class DatabaseLoad {
    loaded,     // read to its end, whatever it held
    not_opened, // quarrowfix.dat could not be opened
    not_read,   // a read failed; the entries before it are in the table
};

// Reads quarrowfix.dat from the working directory into digest_table. Writes nothing: the caller
// reports a failure.
DatabaseLoad load_database();

// Adds the entries of `stream`, read to its end, to digest_table: the loop load_database runs
// over quarrowfix.dat. Returns 0 at the end of the stream, -1 when a read failed (unreported).
int read_database(std::FILE* stream);

// Empties digest_table and gives the memory of its arenas back, for tests and fuzzers that
// load many databases in one process. Iterators and texts taken from the table before are
// invalid afterwards; digest_table itself stays usable.
void reset_database();

// True when digest_table holds exactly this text as a key.
bool find_digest(std::string_view digest);

// One entry as the restore program reads the database: every line that lists a name counts, in
// the order of the file, not only the first for a digest. `line` counts line feeds from 1.
struct ListedLine {
    std::string digest; // the line's first 40 bytes, whatever they are
    std::string name;
    unsigned long line;
};

// What a line that lists a name may be wrong in.
enum class LineWarning {
    digest_never_matches,  // the digest field is not 40 lowercase hexadecimal digits
    name_looks_cut,        // a single blank between digest and name: the name lost its first byte
    empty_contents_digest, // the digest of empty contents, which every empty file matches
};

struct DatabaseWarning {
    LineWarning kind;
    unsigned long line;
};

struct AllNames {
    std::vector<ListedLine> entries;
    std::vector<DatabaseWarning> warnings; // in line order
};

// Adds every entry of `stream`, read to its end by the same line rules as read_database, and
// the warnings of their lines, to `names`. Returns 0 at the end of the stream, -1 when a read
// failed (the entries before it are kept).
int read_all_names(std::FILE* stream, AllNames* names);

// Reads quarrowfix.dat from the working directory into `names` with read_all_names. Writes
// nothing: the caller reports a failure and the warnings.
DatabaseLoad load_all_names(AllNames* names);
