// The look-ahead window's bounds in files and bytes, and when it starts: after first reads that
// had to wait for the device, so that a warm cache never pays for it.
#include "platform/readahead_window.h"

#include "platform/readahead.h"
#include "platform/readahead_watch.h"

#include <algorithm>

const std::size_t read_ahead_file_limit = 128;
const std::size_t read_ahead_byte_limit = std::size_t{8} * 1048576;

namespace {

const std::size_t chunk_size = 1048576;
const std::size_t page_size = 4096;

// The look-ahead starts once this many files in a row had to wait for their first read.
const int waits_before_start = 4;
// How many entries the window refills at once.
const std::size_t refill_batch = 32;

bool started_at_once = false;
bool started = false;
int waits_in_a_row = 0;
std::size_t bytes_reserved = 0;
// The window is being filled up, after a batch was taken.
bool filling = false;

} // namespace

bool window_has_room(std::size_t held) {
    if (!filling && held + refill_batch > read_ahead_file_limit)
        return false;
    filling = held < read_ahead_file_limit && bytes_reserved < read_ahead_byte_limit;
    return filling;
}

std::size_t reserve_first_chunk(long long size) {
    if (size <= 0)
        return 0;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<long long>(size + static_cast<long long>(page_size) - 1, chunk_size));
    wanted -= wanted % page_size;
    if (bytes_reserved + wanted > read_ahead_byte_limit)
        return 0;
    bytes_reserved += wanted;
    return wanted;
}

void give_back_first_chunk(std::size_t capacity) {
    bytes_reserved -= capacity;
}

bool window_started() {
    return started || started_at_once;
}

void start_window_at_once(bool at_once) {
    started_at_once = at_once;
}

void note_first_read(bool waited) {
    waits_in_a_row = waited ? waits_in_a_row + 1 : 0;
    if (waits_in_a_row >= waits_before_start)
        started = true;
}

EntryOpen hand_over_first_chunk(const EntryOpen& opened, const HeldChunk& chunk) {
    if (opened.outcome == OpenOutcome::opened)
        keep_first_chunk(opened.file, chunk);
    else
        delete[] chunk.bytes;
    return opened;
}

EarlyChunk take_held_chunk(HeldChunk* held) {
    if (!held->pending)
        return EarlyChunk{false, nullptr, ChunkRead{0, 0}};
    held->pending = false;
    return EarlyChunk{true, held->bytes, held->read};
}

std::size_t read_ahead_bytes_held() {
    return bytes_reserved;
}
