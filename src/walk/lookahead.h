// The walk's cursor: it lists directories and starts reading files in the walk's own order,
// ahead of the walk where reading ahead pays, and hands the walk each listing and each open in
// turn. Where it does not pay, or the walk asks for something the cursor did not foresee, every
// call does its work at once, as the walk would have done it itself.
#pragma once

#include "platform/filesystem.h"

#include <vector>

// One entry of a listing, with its type as the listing or, failing that, the status query gave
// it. `status` is known when the listing told the type.
struct ListedEntry {
    PathText name;
    EntryType type;
    StatusOutcome status;
};

// A directory's listing, read to its end before the walk handles its entries.
struct Listing {
    bool opened;                      // false: the directory could not be listed
    std::vector<ListedEntry> entries; // in the listing's order
    ListingStep last;                 // end, or failed when the listing broke off
};

// The names of the subdirectories that the walk goes into after `listing`'s files, in listing
// order: every entry known to be a directory but the two dot names.
std::vector<PathText> walked_subdirectories(const Listing& listing);

// Starts the cursor at the directory where the walk starts, which the walk keeps open.
void start_cursor(Directory* start);

// The subdirectory `name` of `parent`, opened (by the cursor or now), or nullptr when it cannot
// be. The walk closes it.
Directory* take_subdirectory(Directory* parent, const PathText& name);

// The listing of `directory`, which the walk has just been given. It stays valid until the
// next take_subdirectory or the end of the cursor.
const Listing& take_listing(Directory* directory);

// The open of the regular file `name` of `directory`, the entry the walk has come to: read
// ahead, with its first chunk, or opened now.
EntryOpen take_entry_open(Directory* directory, const PathText& name);

// Ends the cursor when the walk is done: closes every directory and file it still holds.
void end_cursor();
