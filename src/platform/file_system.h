// The file system's operations, as one table of calls: the walk's directories, listings and
// reads (filesystem.cpp) and the restore program's DEST (store.cpp) reach the system only through
// it. Each system has one table (file_system_posix.cpp, file_system_win32.cpp, chosen by CMake);
// each of its calls makes one system call, or the few that stand for it on a system without it,
// and says what happened. A test puts a table that wraps the system's in its place
// (tests/faulting_file_system.h) to make the faults a broken disk makes.
#pragma once

#include "text/text.h"

#include <cstddef>

// What kind of entry a path or a listed name is.
enum class EntryType {
    unknown, // the listing did not say; the status query tells
    directory,
    regular_file,
    other, // a FIFO, socket, device or anything else that is not read
};

// What the next read of a listing gave.
enum class ListingStep {
    entry,  // a name, and its type where the listing tells it
    end,    // the listing is complete
    failed, // the listing could not be read any further
};

struct FsNode;    // an open directory or file: a descriptor on POSIX, a path and handle on Windows
struct FsListing; // a listing of an open directory, being read

// How a name is opened.
enum class FsOpenMode {
    directory, // a directory, following a link
    // A directory, following a link, that stays where it is while open (on Windows it can be
    // neither removed nor renamed, and its entries are reached through its final path): DEST.
    kept_directory,
    // A file to read, following a link. The open never waits for a FIFO's writer or a device; it
    // waits only for another process's lease on the file to be broken, as any reader's open would.
    // A directory that the system will not open for reading fails with EISDIR.
    read,
    read_no_link, // a file to read; a link at the name fails with ELOOP
    // A new file for writing, created exclusively: a link is never followed (EEXIST). It can be
    // renamed and linked while it is open.
    create,
};

struct FsOpened {
    FsNode* node; // nullptr when it failed
    int error;    // errno, only when it failed
};

// What a status tells of an entry's kind.
enum class FsKind {
    directory,
    regular,
    link,  // a link not followed, or one that could not be followed
    other, // a FIFO, socket, device or anything else
};

enum class FsFollow {
    follow,         // the status of what a link leads to
    no_follow,      // the status of a link itself
    follow_or_link, // what a link leads to, or, where it leads nowhere (missing, a loop), the link
};

// A modification time: seconds since 1970 (negative before it) and the nanoseconds after them.
struct FsTime {
    long long seconds;
    long nanoseconds; // 0 to 999999999
};

struct FsStatus {
    FsKind kind;
    unsigned long long size;
    long long modified_seconds; // since 1970
    long modified_nanoseconds;
    unsigned long long device; // with `inode`, the entry's identity
    unsigned long long inode;
};

// What one read or write moved: `count` bytes, or with `count` 0 and `error` its errno (EINTR
// when interrupted before it moved any); a read's `count` 0 without an error is the end.
struct FsMoved {
    std::size_t count;
    int error;
};

// What one read of a listing gave; `error` only when `step` is failed.
struct FsListed {
    ListingStep step;
    int error;
};

// What kind of file system a directory lies on.
enum class FsWhere {
    local,  // a local disk's or one in memory: opening an entry never waits for a server
    pseudo, // one whose files are made up as they are read (procfs, sysfs and the like)
    share,  // a share (FUSE, NFS, SMB), or a file system that does not say what it is
};

// One system's file system. Names are of the build's width, converted to the system's own form
// by each call; `at` nullptr names relative to the working directory (or an absolute path).
struct FileSystem {
    FsOpened (*open)(FsNode* at, const PathText& name, FsOpenMode mode);
    // Closes the node. Returns 0, or the errno with which the system refused (for a written file,
    // a write that did not reach the disk).
    int (*close)(FsNode* node);
    // The status of the entry `name` of `at`, or with `name` nullptr of the node `at` itself.
    // Returns 0, or the errno.
    int (*status)(FsNode* at, const PathText* name, FsFollow follow, FsStatus* status);
    FsMoved (*read)(FsNode* file, unsigned char* buffer, std::size_t capacity);
    FsMoved (*write)(FsNode* file, const unsigned char* bytes, std::size_t count);
    // Makes what was written to the node durable. Returns 0, or the errno.
    int (*sync)(FsNode* node);
    // Gives the open file the modification time `modified`, before 1970 as well as after 2262.
    // Returns 0, or the errno.
    int (*set_modified)(FsNode* file, FsTime modified);
    int (*make_directory)(FsNode* at, const PathText& name);
    // Renames without replacing anything at `to` (EEXIST then); EINVAL or ENOSYS where the file
    // system cannot rename so.
    int (*rename_noreplace)(FsNode* at, const PathText& from, const PathText& to);
    int (*rename)(FsNode* at, const PathText& from, const PathText& to); // replacing `to`
    int (*link)(FsNode* at, const PathText& from, const PathText& to);   // a hard link, never
                                                                         // replacing
    int (*remove)(FsNode* at, const PathText& name); // a link itself, never what it leads to
    // Starts a listing of the open directory from its first entry; nullptr with `*error` set
    // when it cannot be listed.
    FsListing* (*open_listing)(FsNode* directory, int* error);
    // The next entry: its bare name and what the listing tells for certain of its type (not of a
    // link), else EntryType::unknown.
    FsListed (*next_entry)(FsListing* listing, PathText& name, EntryType* type);
    void (*close_listing)(FsListing* listing);
    // What file system the open directory lies on; `share` when the system does not say.
    FsWhere (*where)(FsNode* directory);
    // The system's descriptor of the node, for calls of the system's own; -1 on a system whose
    // files have none (Windows).
    int (*descriptor)(const FsNode* node);
    // The status of a descriptor that the system gave the read-ahead's mechanism. Returns 0, or
    // the errno (EBADF on a system without descriptors).
    int (*descriptor_status)(int descriptor, FsStatus* status);
    // Makes every file written on the file system of the open directory durable at once (syncfs).
    // Returns 0, or the errno; ENOSYS where the system can sync only one file at a time.
    int (*sync_all)(FsNode* directory);
    // Opens the entry `name` of `at` for writing, creating it when missing and never following a
    // link, and takes its lock without waiting, which the system gives back when the node is
    // closed or the process ends. EWOULDBLOCK when another process holds it.
    FsOpened (*open_locked)(FsNode* at, const PathText& name);
};

// The file system of this system.
extern const FileSystem system_file_system;

// The table in use: the system's, unless a test put another in its place.
const FileSystem* file_system();

// Uses `table` from now on, nullptr for the system's own: for the tests.
void use_file_system(const FileSystem* table);

// Reads up to `capacity` bytes into `buffer` with one read, made again when interrupted. A short
// count is no failure: the next read gives the rest.
FsMoved read_some(FsNode* file, unsigned char* buffer, std::size_t capacity);

// Writes all `count` bytes: a write that moved only part is carried on, one interrupted is made
// again. Returns 0, or the errno of the write that failed.
int write_all(FsNode* file, const unsigned char* bytes, std::size_t count);

// What opening a regular file gave.
enum class RegularOpen {
    opened,      // `node` is a regular file
    not_regular, // the name is no regular file (a directory, a device, a link not followed)
    failed,      // `error` is the open's or its status's errno
};

struct RegularOpened {
    RegularOpen outcome;
    FsNode* node; // only when opened
    FsKind kind;  // only when not_regular: what the name is
    int error;    // only when failed
};

// Opens the entry `name` of `at` with `mode` (read or read_no_link) and keeps it when it is a
// regular file; anything else is closed again.
RegularOpened open_regular(FsNode* at, const PathText& name, FsOpenMode mode);

// Nanoseconds since 1970 of a status's modification time.
long long modified_ns_of(const FsStatus& status);
