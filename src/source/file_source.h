// The file source: where the walk gets each regular file's contents at its turn. The traversal
// tells it which files are coming, in the walk's order, as far ahead as it wants them, and takes
// each file's contents at its turn. The build has one source: the plain one opens and reads each
// file at its turn (file_source_plain.cpp); the read-ahead in src/readahead reads files ahead of
// their turn on a cold disk or a share.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>

// A file's contents at its turn: how its open went and, when it opened, its bytes from the first
// on, as `read(source, ...)` gives them, whatever read them: the file opened at its turn (`file`
// in `open`), or (with `file` nullptr) a buffer that holds the whole file, read before its turn.
// Valid until file_done.
struct FileContents {
    EntryOpen open;
    ChunkReader read;
    void* source;
};

// The files ahead of the walk, as the traversal offers them: each call gives the next entry
// listed as a regular file that the walk will come to after those given before, in the walk's
// order (`*directory`, which stays open until the file's turn, and `*name`, valid until the next
// call), or returns false when it offers no more for now. `context` is the one start_files was
// given.
typedef bool (*LookAhead)(void* context, Directory** directory, const PathText** name);

// Starts the files of a walk; `spare_descriptors` is how many descriptors the walk leaves to
// others (beyond its own directories and files and a margin). The source asks `look_ahead` for
// the files ahead of the walk as far as it wants them (the plain source never does).
void start_files(std::size_t spare_descriptors, LookAhead look_ahead = nullptr,
                 void* look_ahead_context = nullptr);

// The contents of the entry `name` of `directory` at its turn, given ahead or not: as its open then
// would give it, or read whole before its turn. A failed open's error is the one its open at its
// turn gives.
FileContents file_at_turn(Directory* directory, const PathText& name);

// Done with what file_at_turn gave: the file is closed.
void file_done(const FileContents& contents);

// Ends the files of a walk: whatever was told and not taken is dropped.
void end_files();
