// The file source: where the walk gets each regular file's contents at its turn. The traversal
// tells it which files are coming, in the walk's order, as far ahead as it wants them, and takes
// each file's contents at its turn. The build has one source: the plain one opens and reads each
// file at its turn (file_source_plain.cpp); the read-ahead in src/readahead reads files ahead of
// their turn on a cold disk or a share.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>

// A file's contents at its turn: how its open went and, when it opened, either the file to read
// from its first byte, or (with `file` nullptr) all its bytes, read whole before its turn, at
// `bytes`. Either stays valid until file_done.
struct FileContents {
    EntryOpen open;
    const unsigned char* bytes; // the whole file when read before its turn, else nullptr
    std::size_t size;           // of `bytes`
};

// Starts the files of a walk; `spare_descriptors` is how many descriptors the walk leaves to
// others (beyond its own directories and files and a margin).
void start_files(std::size_t spare_descriptors);

// How many more files the source wants to be told of now, ahead of their turn: 0 when it wants
// none (the plain source never does).
std::size_t files_wanted();

// Tells that the entry `name` of `directory`, listed as a regular file, comes after the files told
// before; `directory` stays open until the file's turn. Then files_told once the traversal has
// told what it will for now.
void file_coming(Directory* directory, const PathText& name);
void files_told();

// The contents of the entry `name` of `directory` at its turn, told or not: as its open then would
// give it, or read whole before its turn. A failed open's error is the one its open at its turn
// gives.
FileContents file_at_turn(Directory* directory, const PathText& name);

// Done with what file_at_turn gave: the file is closed.
void file_done(const FileContents& contents);

// Gives back the descriptors the source holds for files told, which are then opened at their
// turn: for an open of the walk's that failed for want of descriptors. Returns whether it held
// any.
bool give_back_descriptors();

// Ends the files of a walk: whatever was told and not taken is dropped.
void end_files();
