// Reading files ahead of the walk's turn, so that a cold disk has many reads in flight while the
// walk digests one file at a time on its one thread.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>

// What the look-ahead held for the entry the walk has come to.
struct AheadOpen {
    bool found;       // the entry was read ahead, and `opened` is its open
    EntryOpen opened; // as open_entry would have given it
};

// The first chunk of a file, when it was read ahead of its turn.
struct EarlyChunk {
    bool fetched;               // false: read_chunk reads the file from its start
    const unsigned char* bytes; // the chunk; valid until the file is closed
    ChunkRead read;             // as read_chunk would have given it
};

// How far ahead the look-ahead reads at most: files in the window (each holding one descriptor
// once opened) and bytes of first chunks. 0 where there is no look-ahead.
extern const std::size_t read_ahead_file_limit;
extern const std::size_t read_ahead_byte_limit;

// The entries started and not yet taken.
std::size_t read_ahead_files_held();

// The bytes of first chunks that the window holds now: never more than read_ahead_byte_limit.
std::size_t read_ahead_bytes_held();

// Whether reading ahead pays: a mechanism is available and reads have had to wait for the
// device. Until then nothing should be read ahead, so that a warm cache costs nothing.
bool read_ahead_pays();

// Starts opening the entry `name` of `directory` and reading its first chunk, after the entries
// already started. Returns false, and starts nothing, when the window is full or there is no
// look-ahead. `directory` must stay open until the entry is taken or the look-ahead cancelled.
bool read_ahead(Directory* directory, const PathText& name);

// Takes the oldest entry read ahead, when it is `name` of `directory`, waiting for its open and
// its first chunk. When it is not, cancels all reading ahead and returns found false.
AheadOpen take_read_ahead(Directory* directory, const PathText& name);

// Drops every entry read ahead and not taken, closing what was opened for it.
void cancel_read_ahead();

// The first chunk of `file` when it was read ahead, handed out once: afterwards, and for a file
// that was not read ahead, fetched is false.
EarlyChunk take_early_chunk(OpenFile* file);

// How a read ahead is made to fail, for tests.
enum class AheadFault {
    damaged_disk, // the read fails as one of a bad sector does: reported at the file's turn
    unsupported,  // the system refuses it as an operation it does not have
};

// For tests: the next first chunk read ahead fails with `fault`. Returns false where the
// platform cannot make a read fail so.
bool fail_next_read_ahead(AheadFault fault);

// For tests: whether reading ahead starts at once, without waiting for a read that waited. A
// look-ahead that a refusal turned off is tried afresh.
void read_ahead_at_once(bool at_once);
