// The digest database: quarrowfix.dat read into a table of digests.
#pragma once

#include "text/text.h"

#include <memory_resource>
#include <string_view>
#include <unordered_map>

// Digest text (40 bytes as the database line gave them) to the name that line listed. The
// texts and the table live in arenas that are released as a whole at exit.
typedef std::pmr::unordered_map<std::string_view, std::string_view> DigestTable;
extern DigestTable& digest_table;

// Reads quarrowfix.dat from the working directory into digest_table. Returns 0 when the file
// was read to its end, whatever it held; -1 after reporting on standard error when it could not
// be opened or a read failed.
int load_database();

// True when digest_table holds exactly this text as a key.
bool find_digest(const DigestText& digest);
