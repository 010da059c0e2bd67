// The POSIX look-ahead's window entries and the mechanisms that open and read them ahead: the
// window (readahead_posix.cpp) keeps the order and the bounds, a mechanism does the reading.
#pragma once

#include "platform/filesystem.h"
#include "platform/filesystem_posix.h"
#include "platform/readahead_window.h"

#include <cstddef>
#include <string>

// One entry of the window, from its start to its take.
struct AheadRequest {
    Directory* directory;     // whose entry it is, as the walk will name it
    int directory_descriptor; // what its open is relative to: the window's own descriptor
    PathText name;
    std::string system_name; // the bytes the open is given; they stay put while it runs
    bool done;               // the open, and the first read if any, are complete
    bool reading;            // the open is complete and the first read runs
    int open_error;          // the open ahead failed: the entry is opened again at its turn
    EntryOpen opened;        // the open ahead, when it did not fail
    unsigned char* buffer;   // the first chunk, owned until the entry is taken
    std::size_t capacity;    // its size, counted in the window's bytes
    bool fetched;            // `read` is what the first read gave
    ChunkRead read;
};

// The io_uring mechanism, where it is built in (readahead_uring.cpp; otherwise
// readahead_no_uring.cpp says it is unavailable).

// Sets up the ring. Returns false when the system does not allow io_uring or lacks an operation.
bool uring_set_up();
// Queues the open of the entry and, once it is open, the read of its first chunk.
void uring_start(AheadRequest& request);
// Waits until `request` is done, handling the other completions that arrive meanwhile.
void uring_finish(AheadRequest& request);
// Passes the queued operations to the kernel, and handles the completions already there.
void uring_submit();

// The posix_fadvise mechanism: opens the entry at once and asks the kernel to start reading its
// first chunk into the page cache; the request is done on return.
void fadvise_start(AheadRequest& request);
