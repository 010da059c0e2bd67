// The digest database: quarrowfix.dat read into a table of digests.
#pragma once

#include <cstdio>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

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
