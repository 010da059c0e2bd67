// What the POSIX file sources share: the file handle behind the opaque type, the descriptor of
// a pinned directory for opening its entries, how a first read is judged, and the steps that turn
// an opened descriptor into a file to read.
#pragma once

#include "platform/filesystem.h"

#include <fcntl.h>
#include <string>

// An open file is its descriptor, read with read(2) straight into the caller's buffer; and the
// first chunk, when it was read before the file's turn, which the file owns from then on.
struct OpenFile {
    int descriptor;
    long long opened_at;  // when its open started (monotonic microseconds), where the time of
                          // the open counts for its first read (see first_read_timed_from); 0
                          // where it does not
    FirstRead first_read; // unknown until its first read
    unsigned char* early; // the first chunk read ahead (owned), or nullptr
    ChunkRead early_read; // what that read gave, handed out by the first read_chunk
    bool early_pending;   // the first chunk has not been handed out yet
};

// How an entry is opened for reading ahead: never waiting for a FIFO's writer or a device, and
// never through a link, which is left to the walk's own open at the entry's turn.
constexpr int ahead_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

// The descriptor of a pinned directory, for opening its entries.
int pinned_descriptor(const Directory* directory);

// The name's bytes as the system takes them.
std::string system_name(const PathText& name);

// The file on a descriptor that an open of an entry gave, ready to be read when it is a regular
// file; otherwise the descriptor is closed. `size` gets the file's size when opened, and the file
// counts its open as started at `opened_at`.
EntryOpen entry_of_descriptor(int descriptor, long long opened_at, long long* size);

// Gives `file` the first chunk read ahead: `bytes` (owned by the file from now on, may be
// nullptr when nothing was fetched) and what its read gave, and how that read was judged.
void keep_first_chunk(OpenFile* file, unsigned char* bytes, ChunkRead read, FirstRead first_read);

// The monotonic clock, in microseconds.
long long monotonic_microseconds();

// How a read that had to wait, or whose wait could not be asked of the system, is judged by the
// time it took, from the open's start to the data: at least this long was the device's (or a
// share's server's) doing, not a cached page's.
constexpr long long device_wait_microseconds = 50;

// A read judged by the time since `started`, where the system could not say whether it waited.
inline FirstRead judged_by_time(long long started) {
    return monotonic_microseconds() - started >= device_wait_microseconds ? FirstRead::waited
                                                                          : FirstRead::cached;
}

// When the first read of a file opened now is to be timed from: the start of its open where
// reads of cached data only are not asked (a share, whose server makes the open wait), else 0,
// for the read is then timed only when the system says it would wait.
long long first_read_timed_from();

// Whether reads that only take cached data (RWF_NOWAIT) are still asked for: a file system that
// refuses them once (FUSE, NFS, SMB) is not asked again this run, and its reads are judged by
// their time alone.
bool cached_reads_asked();
void stop_asking_cached_reads();

// Whether an error from a read that asked for cached data only says the system refuses such
// reads, rather than that the data is not cached.
bool refuses_cached_reads(int error);
