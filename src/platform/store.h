// Writing files into a folder safely: the restore program's DEST. The folder is opened once
// (its own path may lead through a link the user made); every entry in it is then reached
// relative to that open folder, and a link inside it is never followed. Files are written under
// a temporary name, made durable, and given their final name only where that name is free.
#pragma once

#include "platform/filesystem.h"
#include "text/text.h"

#include <cstddef>
#include <vector>

struct Store;     // an open DEST; opaque outside the platform files
struct StoreFile; // a new file of DEST being written
// A regular file of DEST open for reading: an open file as the walk reads one.
typedef struct OpenFile StoreReader;

struct StoreOpen {
    Store* store; // nullptr when it failed
    int error;    // errno, only when it failed
};

// Opens the folder at `path`, following a link there, and when `create` creates it first with
// every missing folder above it (as mkdir -p). With `create` false a missing folder fails with
// ENOENT.
StoreOpen open_store(const PathText& path, bool create);

// Writes the folder's entries to its disk (the renames made in it) and closes it. Returns 0, or
// the errno of the sync.
int close_store(Store* store);

// What an entry of the folder is, never following a link.
enum class StoredKind {
    absent,  // no entry of that name
    regular, // a regular file: `size` and `modified_ns` tell it
    other,   // a link, a folder or anything else: never written through
    failed,  // the query failed with `error`
};

struct StoredEntry {
    StoredKind kind;
    unsigned long long size;
    long long modified_ns; // since 1970, in nanoseconds
    int error;
};

StoredEntry stored_entry(Store* store, const PathText& name);

// The names of the folder's entries that begin with `prefix`. Returns false, with errno set,
// when the folder cannot be listed.
bool stored_names(Store* store, const PathText& prefix, std::vector<PathText>* names);

struct StoreCreate {
    StoreFile* file; // nullptr when it failed
    int error;       // errno (EEXIST when the name is taken), only when it failed
};

// Creates the entry `name`, which must not exist yet (never a link followed), for writing.
StoreCreate create_stored_file(Store* store, const PathText& name);

// Writes all of `count` bytes to the file. Returns 0, or the errno of the write (ENOSPC on a
// full disk).
int write_stored_file(StoreFile* file, const unsigned char* bytes, std::size_t count);

// Makes what was written durable (fsync), gives the file the modification time `modified_ns`
// (since 1970; negative: the time of the write is kept) and closes it. Returns 0, or the errno of
// the first step that failed; the file is closed either way.
int finish_stored_file(StoreFile* file, long long modified_ns);

// Closes the file without finishing it, for a copy that is given up (its entry is removed by
// remove_stored_entry).
void abandon_stored_file(StoreFile* file);

enum class PlaceOutcome {
    placed, // `name` now holds the file
    taken,  // something is at `name` already: nothing was replaced, `temporary` is still there
    failed, // the rename failed with `error`
};

struct StorePlace {
    PlaceOutcome outcome;
    int error;
};

// Gives the entry `temporary` the name `name` where no entry has it, without replacing
// anything there.
StorePlace place_stored_file(Store* store, const PathText& temporary, const PathText& name);

// Gives the entry `temporary` the name `name`, replacing the entry there (never following a
// link): only for the program's own files. Returns 0, or the errno.
int replace_stored_file(Store* store, const PathText& temporary, const PathText& name);

// Removes the entry `name` (a link itself, never what it leads to). Returns 0, or the errno.
int remove_stored_entry(Store* store, const PathText& name);

struct StoreRead {
    StoreReader* reader; // nullptr when it failed
    int error;           // errno: ELOOP for a link, EISDIR for anything but a regular file
};

// Opens the regular file `name` for reading, never following a link.
StoreRead open_stored_file(Store* store, const PathText& name);

// Reads the next bytes, as read_chunk does for an open file.
ChunkRead read_stored_file(StoreReader* reader, unsigned char* buffer, std::size_t capacity);

void close_stored_file(StoreReader* reader);

// What the status of a source file gave, following links as the scanner does.
struct SourceStatus {
    bool known;
    unsigned long long size;
    long long modified_ns;
    int error; // errno, only when not known
};

SourceStatus source_status(const PathText& path);

// Whether the folder at `path` (following links) is the open folder itself: a source below it
// is one of the program's own files.
bool is_store_folder(Store* store, const PathText& path);
