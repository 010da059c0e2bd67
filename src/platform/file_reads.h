// What the systems' file sources share above the seam: how a file's first read is judged, and the
// first chunk that a file was given when it was read before its turn.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>

// What the system said when a file's first read asked for data in memory only.
enum class ReadAnswer {
    in_memory,  // the data came at once
    would_wait, // the system said the data is not in memory (and started fetching it)
    not_asked,  // the system cannot be asked so: the read's time is all there is to go by
};

// Where the system cannot be asked, a first read that took at least this long from the start of
// its open counts as having waited: far above a local disk's read, so that only a share's round
// trip to its server (or a disk far slower than any in use) passes it.
constexpr long long timed_wait_microseconds = 1000;

// How a first read went: the system's answer where it gave one, else the time it took,
// `elapsed_microseconds`, from the start of the file's open to its data.
FirstRead judge_first_read(ReadAnswer answer, long long elapsed_microseconds);

// A file's first chunk read before its turn, which the file owns from then on.
struct FirstChunk {
    unsigned char* bytes; // owned, or nullptr
    ChunkRead read;       // what its read gave
    bool pending;         // not handed out yet
};

constexpr FirstChunk no_first_chunk = {nullptr, {nullptr, 0, 0}, false};

// Gives `chunk` the buffer `bytes` (owned from now on; nullptr when nothing was fetched) and what
// its read gave, to be handed out by the file's first read.
void keep_chunk(FirstChunk* chunk, unsigned char* bytes, const ChunkRead& read);

// Hands the chunk out once: returns true with what its read gave in `read` when it is pending.
bool hand_out_chunk(FirstChunk* chunk, ChunkRead* read);

// Frees the chunk's buffer: nothing is handed out any more.
void drop_chunk(FirstChunk* chunk);
