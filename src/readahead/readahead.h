// The read-ahead window: files that the walk will come to are opened, and their first chunks
// read, before their turn, so that a cold disk or a slow share has many reads in flight while
// the walk digests one file at a time on its one thread. The walk starts entries in its own
// order and takes them in that order; whatever is read ahead, each entry comes back as its open
// at its turn would have given it.
#pragma once

#include "platform/filesystem.h"
#include "platform/readahead.h"

#include <cstddef>

// How far ahead the window may read: entries in it (each holding a descriptor once opened),
// bytes of their first chunks, and directories opened ahead of the walk.
struct ReadAheadLimits {
    std::size_t files;
    std::size_t bytes;
    std::size_t directories;
};

// The bounds where descriptors are plentiful.
constexpr ReadAheadLimits full_read_ahead = {128, std::size_t{8} * 1048576, 16};

// Sets the window's bounds for the run; `files` 0 means no read-ahead. Call while it is empty.
void set_read_ahead_limits(ReadAheadLimits limits);
ReadAheadLimits read_ahead_limits();

// Whether the walk should look ahead now: the system has a way of reading ahead, first reads
// have been waiting for the device (or the tests asked for it), and nothing has turned it off.
bool read_ahead_running();

// Starts the entry `name` of `directory`, which the listing gave as a regular file, after those
// already started. Returns false, starting nothing, when the window is full or not running.
// `directory` stays open until the entry is taken or the window cancelled.
bool start_read_ahead(Directory* directory, const PathText& name);

// Passes the entries started since the last call to the system together.
void submit_read_ahead();

// Takes the oldest entry started, which must be `name` of `directory`, and returns its open as
// open_entry at its turn would give it: opened ahead with its first chunk in the file, or opened
// now. Notes how its first read went.
EntryOpen take_read_ahead(Directory* directory, const PathText& name);

// Drops every entry started and not taken, closing what was opened for it.
void cancel_read_ahead();

// Notes how the first read of a file read at its turn went, for the start rule.
void note_first_read(FirstRead first_read);

// When the window runs: it starts after a few first reads in a row waited for the device, and
// stops again after many in a row found their data in memory.
struct StartRule {
    bool running;
    int waits_in_a_row;
    int cached_in_a_row;
};

constexpr int waits_before_start = 4;
constexpr int cached_before_stop = 32;

// The rule after one more first read.
StartRule next_start_rule(StartRule current, FirstRead first_read);

// The entries started and not yet taken, and the bytes of first chunks they hold.
std::size_t read_ahead_files_held();
std::size_t read_ahead_bytes_held();

// For tests: whether the window runs from the start and whatever the reads say; a window that a
// refusal or a failure turned off is tried afresh.
void read_ahead_at_once(bool from_start);

// For tests: the next entry started meets `fault` at the mechanism.
void fail_next_read_ahead(AheadFault fault);
