// The decision for each digest read: which of its names still need a file and which are held
// by something else, over what DEST holds for every name of the catalogue.
#pragma once

#include "restore/catalogue.h"
#include "text/text.h"

#include <cstddef>
#include <string>
#include <vector>

// What DEST has under a name's file.
enum class Held {
    absent, // nothing yet: a source may give it
    held,   // its file with the listed contents (or, in this run, one on its way there)
    other,  // something else, which is left as it is
};

struct Holding {
    Held state = Held::absent;
    bool before = false;        // DEST held it when the run started
    PathText copied_from;       // the source that gave it its file in this run
    bool conflict_said = false; // something else was found there, and that was said
};

struct Holdings {
    std::vector<Holding> names; // one for each name of the catalogue, in its order
    std::size_t absent = 0;     // how many are absent
};

// Every name of `catalogue` absent.
Holdings holdings_of(const Catalogue& catalogue);

// Sets the state of name `i`, keeping the count of absent names.
void set_held(Holdings& holdings, std::size_t i, Held state);

struct Decision {
    std::vector<std::size_t> give;      // absent names of the digest, in database order
    std::vector<std::size_t> conflicts; // its names that something else holds
};

// What a source of `digest` does: gives its file to the names that lack one, and meets the
// names that something else holds. Nothing for a digest that is not listed.
Decision decide(const Catalogue& catalogue, const Holdings& holdings, const std::string& digest);

// Whether every name of `digest` is held or held by something else.
bool settled(const Catalogue& catalogue, const Holdings& holdings, const std::string& digest);
