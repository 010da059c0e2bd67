// The read-ahead window: files that the walk will come to are opened, and their first chunks
// read, before their turn, so that a cold disk or a slow share has many reads in flight while
// the walk digests one file at a time on its one thread. The traversal starts entries in the
// walk's order and takes them in that order; whatever is read ahead, each entry comes back as its
// open at its turn would have given it.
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

// Whether the walk should look ahead now: the window has a mechanism, recent first reads have
// been waiting for the device (or it runs from the start), and nothing has turned it off.
bool read_ahead_running();

// Starts the entry `name` of `directory`, which the listing gave as a regular file, after those
// already started. Returns false, starting nothing, when the window is full or not running.
// `directory` stays open until the entry is taken or the window cancelled.
bool start_read_ahead(Directory* directory, const PathText& name);

// Passes the entries started since the last call to the system together.
void submit_read_ahead();

// While the window runs, starts reading the directory at `path` into memory, where the mechanism
// can, so that its open and listing at its turn find it there.
void look_into_directory(const PathText& path);

// Takes the oldest entry started, which must be `name` of `directory`, and returns its open as
// open_entry at its turn would give it: opened ahead with its first chunk in the file, or opened
// now. Notes how its first read went, where the mechanism could tell.
EntryOpen take_read_ahead(Directory* directory, const PathText& name);

// Opens `name` of `directory` at its turn, as open_entry does; when that fails for want of
// descriptors while the window holds some, the window gives them back and the open is made
// again.
EntryOpen open_at_its_turn(Directory* directory, const PathText& name);

// Drops every entry started and not taken, closing what was opened for it.
void cancel_read_ahead();

// Gives back the descriptors the window holds, leaving its entries to their turn, and reads
// ahead with fewer from now on: for an open at its turn that failed for want of descriptors
// (the process's limit lowered, or other processes taking the system's). Returns whether the
// window held any entry.
bool give_back_descriptors();

// Notes how the first read of a file read at its turn went, for the start rule. Reads of files
// the window fetched are not noted: their data is in memory because of the window.
void note_first_read(FirstRead first_read);

// When the window runs, from the last first reads noted: it starts once a quarter of them waited
// for the device and stops once nearly all were found in memory, so that a few odd answers
// neither start nor stop it.
struct StartRule {
    bool running;
    unsigned long long recent; // one bit per first read noted, the newest lowest: 1 waited
    int noted;                 // first reads in `recent`, at most rule_reads
};

constexpr int rule_reads = 32;
constexpr int waits_to_start = 8;      // of the last rule_reads, or of fewer early in a run
constexpr int waits_to_keep_going = 3; // of the last rule_reads: fewer stop it

// The rule after one more first read; an unknown one changes nothing.
StartRule next_start_rule(StartRule current, FirstRead first_read);

// The entries started and not yet taken, and the bytes of first chunks they hold.
std::size_t read_ahead_files_held();
std::size_t read_ahead_bytes_held();

// Makes the window run from the first file whatever first reads say, or (false) go by the start
// rule again; either way a window that a refusal or a failure turned off is tried afresh.
void read_ahead_at_once(bool from_start);

// Makes the window read ahead through `mechanism` from now on, nullptr for none; by default it
// uses the system's, read_ahead_mechanism(). Call while the window is empty.
void use_read_ahead_mechanism(const ReadAheadMechanism* mechanism);
