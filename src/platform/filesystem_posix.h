// What the POSIX file sources share: the file handle behind the opaque type, the descriptor of
// a pinned directory for opening its entries, whether reads of cached data only are asked, and
// the steps that turn an opened descriptor into a file to read.
#pragma once

#include "platform/file_reads.h"
#include "platform/filesystem.h"

#include <fcntl.h>
#include <string>

// What a status of a file says of its contents changing: its size and its change time.
struct FileChange {
    long long size;
    long long seconds;
    long long nanoseconds;
};

// What fstat said of a file when it was opened.
struct FileStamp {
    unsigned long long device;
    unsigned long long inode;
    FileChange change; // to tell later whether the file has changed since
};

// An open file is its descriptor, read with read(2) straight into the caller's buffer; and the
// first chunk, when it was read before the file's turn, which the file owns from then on.
struct OpenFile {
    int descriptor;
    long long opened_at;  // when its open started (monotonic microseconds), where its first read
                          // is judged by its time (see first_read_timed_from); 0 where it is not
    FileStamp stamp;      // as opened
    FirstRead first_read; // unknown until its first read
    FirstChunk early;     // the first chunk read ahead
};

// How an entry is opened for reading ahead: never waiting for a FIFO's writer or a device, and
// never through a link, which is left to the walk's own open at the entry's turn.
constexpr int ahead_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

// The descriptor of a pinned directory, for opening its entries.
int pinned_descriptor(const Directory* directory);

// The name's bytes as the system takes them.
std::string system_name(const PathText& name);

// The file on a descriptor that an open of an entry gave, ready to be read when it is a regular
// file; otherwise the descriptor is closed. The file counts its open as started at `opened_at`.
EntryOpen entry_of_descriptor(int descriptor, long long opened_at);

// Drops the first chunk of `file` and starts its reads again from its first byte when `now`, from
// its status as asked lately, differs from its status as opened (see
// drop_first_chunk_if_changed).
void drop_first_chunk_unless_as_opened(OpenFile* file, const FileChange& now);

// Whether `file` lies on the file system of `directory`: a file mounted on its own over an entry
// of a disk's directory (from /proc, say) does not.
bool on_file_system_of(const OpenFile* file, const Directory* directory);

// Whether opening an entry of `directory` whose name the kernel has in memory never waits: on a
// local disk's file system or one in memory; not on a share (FUSE, NFS, SMB), whose open asks
// its server, nor on a file system that does not say what it is.
bool opens_never_wait(Directory* directory);

// When the first read of a file opened now is to be timed from: now, where reads of cached data
// only are not asked (a share, whose server makes the open wait), else 0, for the system's answer
// then tells.
long long first_read_timed_from();

// Whether reads that only take cached data (RWF_NOWAIT) are still asked for: a file system that
// refuses them once (FUSE, NFS, SMB) is not asked again this run, and its reads are judged by
// their time alone.
bool cached_reads_asked();
void stop_asking_cached_reads();

// Whether an error from a read that asked for cached data only says the system refuses such
// reads, rather than that the data is not cached.
bool refuses_cached_reads(int error);
