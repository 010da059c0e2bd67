// The catalogue: every name the database lists, once each, with its file in DEST and the first
// line that listed it, and the warnings of the database's lines.
#pragma once

#include "database/database.h"
#include "text/text.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct CatalogueName {
    std::string digest;
    std::string listed;     // the name as the database lists it
    std::string file_bytes; // its file in DEST, as UTF-8
    PathText file;          // the same, as the system's text
    unsigned long line;     // the first line that listed it
};

struct Catalogue {
    std::vector<CatalogueName> names; // in database order; a pair listed twice is one
    std::map<std::string, std::vector<std::size_t>> by_digest; // in database order
    std::vector<DatabaseWarning> warnings;                     // in line order
};

// The catalogue of every entry the database gave. May throw std::bad_alloc.
Catalogue catalogue_of(const AllNames& all);
