// The catalogue: every name the database lists, once each, with its file in DEST and the first
// line that listed it, its names found by digest, and the warnings of the database's lines.
#pragma once

#include "database/database.h"
#include "text/text.h"

#include <cstddef>
#include <string>
#include <vector>

struct CatalogueName {
    std::string digest;
    std::string listed;     // the name as the database lists it
    std::string file_bytes; // its file in DEST, as UTF-8
    unsigned long line;     // the first line that listed it
};

struct Catalogue {
    std::vector<CatalogueName> names;      // in database order; a pair listed twice is one
    std::vector<std::size_t> by_digest;    // the names' numbers, by digest, then in database order
    std::vector<std::size_t> image_of;     // each name's digest, numbered in digest order
    std::size_t images = 0;                // how many digests
    std::vector<DatabaseWarning> warnings; // in line order
};

// The catalogue of every entry the database gave, whose strings are moved out of `all` (which is
// left empty but for its warnings). May throw std::bad_alloc.
Catalogue catalogue_of(AllNames& all);

// The numbers of the names of `digest`, in database order; none for a digest not listed.
std::vector<std::size_t> names_of(const Catalogue& catalogue, const std::string& digest);

// The file of a name in DEST, as the system's text.
PathText file_of(const CatalogueName& name);
