// The bounds and the start rule that every look-ahead window keeps, whatever system reads its
// entries: the POSIX and the Windows windows keep their own entries and call these.
#pragma once

#include "platform/readahead.h"

#include <cstddef>

// The first chunk of an open file that was read ahead, held by the file until its first read.
struct HeldChunk {
    unsigned char* bytes; // owned by the file; nullptr when none
    ChunkRead read;       // what the read ahead gave
    bool pending;         // `read` is what the read gave, and it has not been taken yet
};

// What a file holds that was not read ahead.
constexpr HeldChunk no_held_chunk = {nullptr, ChunkRead{0, 0}, false};

// The entry's open as the walk takes it: an opened file takes over the first chunk read ahead
// (`pending` false when none was fetched) and no longer watches its first read; for an entry
// that was not opened the chunk's bytes are freed.
EntryOpen hand_over_first_chunk(const EntryOpen& opened, const HeldChunk& chunk);

// The file's side of that hand-over, in each system's file source.
void keep_first_chunk(OpenFile* file, const HeldChunk& chunk);

// The held chunk as the walk's first read takes it, handed out once: afterwards, and where none
// is pending, fetched is false. The bytes stay the file's.
EarlyChunk take_held_chunk(HeldChunk* held);

// Whether a window now holding `held` entries takes one more. Once full, it waits until a
// batch's worth has been taken, so that the entries reach the system, and the device, together.
bool window_has_room(std::size_t held);

// Bytes of the first chunk to fetch for a file of `size` bytes, within what the window has
// left: 0 when nothing is to be fetched. The bytes stay counted until give_back_first_chunk.
std::size_t reserve_first_chunk(long long size);

// Stops counting the bytes reserved for an entry that has been taken or dropped.
void give_back_first_chunk(std::size_t capacity);

// Whether the window is to be used: first reads have had to wait often enough in a row, or the
// tests asked for it from the start.
bool window_started();

// For tests: whether the window is used from the start.
void start_window_at_once(bool at_once);
