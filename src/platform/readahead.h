// The system's ways of reading a file ahead of its turn: each opens an entry and starts reading
// its first chunk while the walk digests earlier files, and hands the entry over later as the
// walk's own open would have given it. One source per way (io_uring, posix_fadvise, Windows
// overlapped reads); the read-ahead window above decides what to start and when.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>
#include <vector>

// The bytes of first chunks that the entries of one window may hold at once. A mechanism takes
// bytes from it for an entry's first chunk and gives them back when the entry is finished or
// cancelled.
struct ChunkBudget {
    std::size_t limit;
    std::size_t held;
};

// The bytes to read ahead for a file of `size` bytes: the whole file rounded up to pages, at most
// one chunk, and only when the budget has them left; 0 when nothing is to be fetched. The bytes
// taken are counted in `budget`.
std::size_t take_chunk_bytes(ChunkBudget* budget, long long size);

// What became of an entry read ahead.
enum class AheadOutcome {
    opened,      // `opened` is the entry's open, holding its first chunk where it was fetched
    at_its_turn, // nothing usable was opened ahead: the entry is opened at its turn
};

// Why an entry left to its turn was: the window reacts to each differently.
enum class AheadSetback {
    none,
    failed,      // the open ahead failed: its turn meets what is there then
    descriptors, // no descriptor was left (EMFILE, ENFILE)
    unsupported, // the system refuses reading ahead: no more is started this run
    memory,      // a buffer could not be had: no more is started this run
};

struct AheadResult {
    AheadOutcome outcome;
    EntryOpen opened; // when opened
    FirstRead first_read;
    AheadSetback setback; // when at_its_turn
};

// One entry being read ahead; each mechanism has its own.
struct AheadRequest;

// A way of reading ahead. `directory` is pinned by the caller from start to finish or cancel.
struct ReadAheadMechanism {
    const char* name;
    // Starts opening `name` of `directory`, without following a link, and reading its first
    // chunk within `budget`. Returns nullptr when nothing could be started (no memory).
    AheadRequest* (*start)(Directory* directory, const PathText& name, ChunkBudget* budget);
    // Passes what was started to the system, which may hold requests back to batch them.
    void (*submit)();
    // Tells that `request` is the entry to be finished next, so that the mechanism may start
    // what its finish will need; nullptr where it needs nothing.
    void (*prepare)(AheadRequest* request);
    // Waits for `request` and returns what it gave; the request is gone. An opened file holds
    // its first chunk only when the file is still as it was when opened.
    AheadResult (*finish)(AheadRequest* request);
    // Drops `request`, closing what it opened and giving back its bytes; the request is gone.
    void (*cancel)(AheadRequest* request);
    // Where the mechanism can, starts reading the directory at `path` into memory, so that
    // opening and listing it later does not wait; nullptr where it cannot.
    void (*look_into)(const PathText& path);
};

// The mechanism this system and build have, set up at its first use; nullptr when there is none
// (a build without read-ahead, or a system that refuses every way).
const ReadAheadMechanism* read_ahead_mechanism();

// Every mechanism of this build that the system allows, read_ahead_mechanism() first.
std::vector<const ReadAheadMechanism*> read_ahead_mechanisms();

// Gives `file`, opened ahead, its first chunk: `bytes` (owned by the file from now on; nullptr
// when nothing was fetched) and what its read gave, and how that read was judged. The file's
// later reads go on from where that read ended.
void keep_first_chunk(struct OpenFile* file, unsigned char* bytes, const ChunkRead& read,
                      FirstRead first_read);

// Drops the first chunk of `file` and starts its reads again from its first byte when the file
// has changed since it was opened (its size or its change time differ), so that what it gives
// is what the file holds now, never a chunk of contents it no longer has.
void drop_first_chunk_if_changed(struct OpenFile* file);
