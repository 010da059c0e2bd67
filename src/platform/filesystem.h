// Files and directory listings for the walk, in the build's width: filesystem.cpp over the file
// system's table (file_system.h) on every system, and the streams, the log and the descriptors
// left in filesystem_posix.cpp / filesystem_win32.cpp.
#pragma once

#include "platform/file_system.h"
#include "text/text.h"

#include <cstddef>
#include <cstdio>

// Identity of an open directory, used to recognise a directory met again.
struct DirectoryIdentity {
    unsigned long long device;
    unsigned long long inode;
};

// What the status query found for a path.
enum class StatusOutcome {
    known,         // `type` is the entry's type
    leads_nowhere, // a symbolic link whose target is missing or loops
    failed,        // the query failed otherwise
};

struct EntryStatus {
    StatusOutcome outcome;
    EntryType type; // only when outcome is known
};

// What opening an entry for reading gave.
enum class OpenOutcome {
    opened,      // `file` is open for reading bytes
    not_regular, // the entry is no longer a regular file (replaced since the listing): not read
    failed,      // the open failed with `error`
};

struct OpenFile; // a file open for reading; opaque outside the platform files (open_file.h)

struct EntryOpen {
    OpenOutcome outcome;
    OpenFile* file; // only when opened
    int error;      // errno, only when failed
};

// What one read of an open file gave: `count` bytes at `bytes` (the caller's buffer), or with
// `count` 0 the end of the file when `error` is 0 and a failed read (its errno) otherwise.
struct ChunkRead {
    const unsigned char* bytes;
    std::size_t count;
    int error;
};

// An open directory; opaque outside filesystem.cpp. A directory may give its system handle
// back while directories deeper down are in use, so that a walk of any depth holds a bounded
// number, and takes one again, checked to be the same directory, when it is used next: from its
// parent, or by its path for a directory opened by path.
struct Directory;
struct DirectoryListing; // a listing of an open directory, being read

// The character that joins a directory's path and an entry's name.
extern const PathChar path_separator;

// Opens the file at `path` with the stdio `mode` ("r", "rb" or "w"). Returns the stream, or
// nullptr with errno set.
std::FILE* open_stream(const PathText& path, const char* mode);

// Creates or empties the file at `path` for writing the results, as a regular file only: a link
// at `path` is not followed (on Windows, a reparse point), and a FIFO or device is neither
// waited for nor written. Returns the stream, or nullptr when `path` cannot be used so; nothing
// has been written anywhere then.
std::FILE* create_log_stream(const PathText& path);

// Opens the directory at `path`, where a walk starts; `path` must lead to it for as long as it is
// open. Returns nullptr with errno set when it does not lead to a directory that can be opened.
Directory* open_directory(const PathText& path);

// Opens the entry `name` of the open directory `parent` as a directory, following a link.
// Returns nullptr with errno set when that is not a directory that can be opened, or when
// `parent` cannot be used any more (it gave its handle back and is no longer where it was).
// `parent` stays open and must be closed after the new directory.
Directory* open_subdirectory(Directory* parent, const PathText& name);

// Closes `directory`, which must be closed before the directory it was opened from.
void close_directory(Directory* directory);

// The identity of an open directory. Returns false when it cannot be had.
bool directory_identity(Directory* directory, DirectoryIdentity* identity);

// Starts a listing of `directory` from its first entry, which must stay open until the listing
// is closed; a directory may be listed again, one listing at a time. Returns nullptr with errno
// set when the directory cannot be listed.
DirectoryListing* open_listing(Directory* directory);

// Reads the next entry: its bare name into `name`, and into `type` what the listing tells for
// certain (a directory or a regular file, not a link to one), else EntryType::unknown, for
// which the status query gives the answer one system call later. A failed read leaves its errno.
ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type);

void close_listing(DirectoryListing* listing);

// Queries the status of the entry `name` of `directory`, following links.
EntryStatus query_status(Directory* directory, const PathText& name);

// The status of the entry `name` of `directory` itself, a link's own (not what it leads to).
// Returns 0, or the errno.
int entry_status(Directory* directory, const PathText& name, FsStatus* status);

// Opens the entry `name` of `directory` for reading bytes, relative to the directory rather
// than by the whole path. The open never waits for a FIFO's writer or a device; it waits only
// for another process's write lease on the file to be broken, as any reader's open would.
EntryOpen open_entry(Directory* directory, const PathText& name);

// Reads the next bytes of `file`, from its first byte on, up to `capacity` bytes into `buffer`,
// with one read made again when interrupted. A file whose read would wait for data to arrive (such
// as /proc/kmsg) fails the read with EAGAIN instead.
ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity);

void close_file(OpenFile* file);

// Gives the next bytes of a source as read_chunk gives those of an open file.
typedef ChunkRead (*ChunkReader)(void* context, unsigned char* buffer, std::size_t capacity);

// read_chunk of the OpenFile at `file`, as a ChunkReader.
ChunkRead read_open_file(void* file, unsigned char* buffer, std::size_t capacity);

// The system's descriptor of an open file, for calls of the system's own; -1 on a system whose
// files have none (Windows).
int file_descriptor(const OpenFile* file);

// Whether `directory` holds its system handle now, so that using it opens nothing again by name;
// always true on a system whose directories hold none (Windows).
bool directory_held(const Directory* directory);

// The system's descriptor of `directory` while it holds one, for calls of the system's own
// (never kept past the directory's close: duplicate it for that); -1 when it holds none now or
// on a system whose directories have none (Windows).
int directory_descriptor(const Directory* directory);

// Whether `directory` lies on a file system whose files are made up as they are read (procfs,
// sysfs and the like), where reading a file ahead of its turn could read other contents.
bool on_pseudo_file_system(Directory* directory);

// Whether opening an entry of `directory` never waits for a server: a local disk's file system or
// one in memory; not a share (FUSE, NFS, SMB), nor a file system that does not say what it is.
bool opens_never_wait(Directory* directory);

// How many more descriptors the process can open now: its limit less those already open. A
// system without such a limit gives a number far above any bound the walk sets.
std::size_t descriptors_available();

// Sets the function that an open of a directory or a file (open_directory, open_subdirectory,
// open_entry) that finds no descriptor left (EMFILE, ENFILE) asks to give descriptors back; where
// it returns true, the open is made once more. nullptr for none, as until set.
void set_descriptor_reclaimer(bool (*reclaim)());

// Sets how many directories keep their own descriptor at once (at least one); the others give
// theirs back and take one again when used. The directory an open is made from keeps its own for
// that open, whatever the limit. 32 until set.
void set_held_directory_limit(std::size_t limit);
