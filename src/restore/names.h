// The file names of the restore program: the one file in DEST for each name the database lists
// (the paths a line of MATCH.log stands for, and the escaping of its logs, are in text/escape.h).
// All text is bytes; names are read as UTF-8. Nothing here touches the file system, and every
// result is the same on Linux and Windows, so that a DEST can be copied between them. The rule
// itself is described at the top of names.cpp.
//
// Every function may throw std::bad_alloc when memory (for the strings, or for a SHA-1 context)
// runs out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one file name in DEST for a name as the database lists it: never a path, valid UTF-8,
// at most 255 bytes (so also at most 255 UTF-16 units), never "." / "..", never a Windows device
// name, no character Windows refuses; reversible escaping (%XX, '%' itself as %25) except for
// shortened names, which end (before their extension) in a marker no escaped name can hold plus
// part of a digest of the whole listed name.
std::string restored_file_name(std::string_view listed_name);

// The key under which two file names would land on one file on a case-insensitive file system
// (the same on every system): two restored file names with equal keys must be told apart.
std::string file_name_fold_key(std::string_view file_name);

// One database entry as restore sees it: digest text (40 lowercase hex), name as listed.
struct ListedName {
    std::string digest;
    std::string name;
};

// The file name for every entry, in database order, so that no two distinct (digest, name)
// pairs share a file and no two fold-equal file names exist: the first in database order keeps
// the plain restored_file_name; a later one that collides (same name with another digest, or a
// name that differs only in case / folds equal) gets a distinguishing form that the plain rule
// never gives. An entry listed twice with the same digest and name gets the same file name as
// its first listing (result[i] == result[first]). Depends only on the whole list, not on which
// files are found; entries added at the end of the list leave the names before them as they were.
// `repeated`, when given, is set for each entry to whether it is such a later listing.
std::vector<std::string> assign_file_names(const std::vector<ListedName>& entries,
                                           std::vector<bool>* repeated = nullptr);
