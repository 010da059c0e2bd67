// Writing files into a folder safely: the restore program's DEST. The folder is opened once
// (its own path may lead through a link the user made); every entry in it is then reached
// relative to that open folder, and a link inside it is never followed. Files are written under
// a temporary name, made durable, and given their final name only where that name is free.
#pragma once

#include "platform/file_system.h"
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

// A modification time: seconds since 1970 (negative before it) and the nanoseconds after them.
typedef FsTime StoredTime;

// What an entry of the folder is, never following a link.
enum class StoredKind {
    absent,  // no entry of that name
    regular, // a regular file: `size`, `modified` and its identity tell it
    other,   // a link, a folder or anything else: never written through
    failed,  // the query failed with `error`
};

struct StoredEntry {
    StoredKind kind;
    unsigned long long size;
    StoredTime modified;
    unsigned long long device; // with `inode`, which file it is
    unsigned long long inode;
    int error;
};

StoredEntry stored_entry(Store* store, const PathText& name);

// What the file being written is now (kind regular), or `failed` with the errno.
StoredEntry written_entry(StoreFile* file);

// What a lock of the folder gave.
enum class StoreLock {
    locked, // the run holds it until close_store
    in_use, // another process holds it
    failed, // it could not be made: `error`
};

struct StoreLocked {
    StoreLock outcome;
    int error;
};

// Takes the lock of the folder, the entry `name` (created when missing, never through a link),
// without waiting: the system gives it back when the store is closed or the process ends.
StoreLocked lock_store(Store* store, const PathText& name);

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

// Gives the file the modification time `modified`. Returns 0, or the errno.
int set_stored_time(StoreFile* file, StoredTime modified);

// Makes what was written to the file durable (fsync). Returns 0, or the errno.
int sync_stored_file(StoreFile* file);

// Makes every file written on the folder's file system durable at once. Returns 0, or the errno;
// ENOSYS where the system syncs one file at a time (sync_stored_file then).
int sync_store_files(Store* store);

// Closes the file, written and finished. Returns 0, or the errno of the close.
int close_written_file(StoreFile* file);

// Makes what was written durable, gives the file the modification time `modified` (nullptr:
// the time of the write is kept) and closes it. Returns 0, or the errno of the first step that
// failed; the file is closed either way.
int finish_stored_file(StoreFile* file, const StoredTime* modified);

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

// Gives the file `from` of the folder the second name `name` too (a hard link), where no entry
// has it: `taken` when one does; `failed` with EPERM, EOPNOTSUPP, EMLINK or ENOSYS where the
// file system has no such links.
StorePlace link_stored_file(Store* store, const PathText& from, const PathText& name);

// Gives the entry `temporary` the name `name`, replacing the entry there (never following a
// link): only for the program's own files. Returns 0, or the errno.
int replace_stored_file(Store* store, const PathText& temporary, const PathText& name);

// Removes the entry `name` (a link itself, never what it leads to). Returns 0, or the errno.
int remove_stored_entry(Store* store, const PathText& name);

// Removes the entry `name` (ASCII, NUL-ended) of `store` from a fatal-signal handler:
// async-signal-safe, a link itself, a failure not said.
void remove_stored_entry_signal_safe(const Store* store, const char* name);

struct StoreRead {
    StoreReader* reader; // nullptr when it failed
    int error;           // errno: ELOOP for a link, EISDIR for anything but a regular file
};

// Opens the regular file `name` for reading, never following a link.
StoreRead open_stored_file(Store* store, const PathText& name);

// Reads the next bytes, as read_chunk does for an open file.
ChunkRead read_stored_file(StoreReader* reader, unsigned char* buffer, std::size_t capacity);

// What the open file is (kind regular), or `failed` with the errno.
StoredEntry reader_entry(StoreReader* reader);

void close_stored_file(StoreReader* reader);

// What the status of a source file gave, following links as the scanner does.
struct SourceStatus {
    bool known;
    bool regular; // a regular file, which is read; only when known
    unsigned long long size;
    StoredTime modified;
    int error; // errno, only when not known
};

SourceStatus source_status(const PathText& path);

// Whether the folder at `path` (following links) is the open folder itself: a source below it
// is one of the program's own files.
bool is_store_folder(Store* store, const PathText& path);
