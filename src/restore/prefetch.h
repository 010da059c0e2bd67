// The sources read ahead: while the run decides and writes, a few threads take the status of the
// sources of the lines ahead and read and digest each one that holds in memory and that the index
// does not know, so that the digests of many files are made at once, beside the writes. The run
// takes their results in the order of the lines, and reads itself whatever was not read ahead.
#pragma once

#include "platform/store.h"
#include "restore/index.h"
#include "restore/sources.h"
#include "text/text.h"

#include <cstddef>
#include <vector>

struct Prefetch; // the threads and their results; opaque outside prefetch.cpp

// What was found ahead for one path.
struct Prefetched {
    SourceStatus status; // the path's status, following links
    bool read;           // the source was read: `source` and `bytes` hold it
    SourceRead source;
    std::vector<unsigned char> bytes; // its whole contents
};

struct PrefetchBounds {
    std::size_t threads;      // how many threads read
    std::size_t window;       // how many paths they go ahead of the run's last take
    std::size_t window_bytes; // how many bytes they hold that the run has not taken
    std::size_t bound;        // the largest source read ahead
};

// Starts `bounds.threads` threads over `paths` (an empty path is passed over), in order, within
// `bounds`. A source is read only where its status says it is a regular file of at most
// `bounds.bound` bytes and the index does not know it by its key. Returns nullptr where no thread
// could be started: the run then reads every source itself.
Prefetch* prefetch_start(const std::vector<PathText>& paths, const Index* index,
                         const PrefetchBounds& bounds);

// Waits for path `k` (taken in increasing order) and moves what was found into `found`.
void prefetch_take(Prefetch* prefetch, std::size_t k, Prefetched* found);

// Gives a buffer whose bytes the run has done with back to the threads, to read into again.
void prefetch_give_back(Prefetch* prefetch, std::vector<unsigned char>* buffer);

// Ends the threads (they finish the source at hand) and frees what they kept.
void prefetch_stop(Prefetch* prefetch);
