// The POSIX look-ahead window: entries started in the walk's order and taken in that order,
// bounded in files and in bytes of first chunks. io_uring reads them where the system allows
// it, posix_fadvise otherwise.
#include "platform/readahead.h"

#include "platform/readahead_mechanism.h"
#include "platform/readahead_watch.h"

#include <algorithm>
#include <deque>
#include <unistd.h>

const std::size_t read_ahead_file_limit = 128;
const std::size_t read_ahead_byte_limit = std::size_t{8} * 1048576;

namespace {

const std::size_t chunk_size = 1048576;
const std::size_t page_size = 4096;

// The look-ahead starts once this many files in a row had to wait for their first read.
const int waits_before_start = 4;
// How many entries the window refills at once.
const std::size_t refill_batch = 32;

enum class Mechanism { undecided, uring, fadvise };

Mechanism mechanism = Mechanism::undecided;
bool started_at_once = false;
bool started = false;
int waits_in_a_row = 0;

// Started and not yet taken, oldest first. A deque keeps every entry where it is while others
// are added and taken, so the kernel may hold pointers into it.
std::deque<AheadRequest> window;

// A descriptor of its own for each directory with entries in the window, in the window's order:
// the entries are opened relative to it, whatever becomes of the walk's handle meanwhile.
struct DirectoryHold {
    Directory* directory;
    int descriptor;
    std::size_t entries; // in the window
};
std::deque<DirectoryHold> holds;
std::size_t bytes_reserved = 0;
// The window is being filled up, after a batch was taken.
bool filling = false;

// Whether the window takes one more entry. Once full, it waits until a batch's worth has been
// taken, so that the entries go to the kernel together: one system call, and one notice to
// the device, for many reads.
bool has_room() {
    if (!filling && window.size() + refill_batch > read_ahead_file_limit)
        return false;
    filling = window.size() < read_ahead_file_limit && bytes_reserved < read_ahead_byte_limit;
    return filling;
}

Mechanism chosen_mechanism() {
    if (mechanism == Mechanism::undecided)
        mechanism = uring_set_up() ? Mechanism::uring : Mechanism::fadvise;
    return mechanism;
}

// The descriptor for the next entry of `directory`, held for it. -1 when none can be had.
int hold_directory(Directory* directory) {
    if (holds.empty() || holds.back().directory != directory) {
        int descriptor = duplicate_directory_descriptor(directory);
        if (descriptor < 0)
            return -1;
        holds.push_back(DirectoryHold{directory, descriptor, 0});
    }
    ++holds.back().entries;
    return holds.back().descriptor;
}

// One entry of the oldest directory has left the window; its descriptor goes with its last.
void release_directory() {
    if (--holds.front().entries > 0)
        return;
    close(holds.front().descriptor);
    holds.pop_front();
}

void finish(AheadRequest& request) {
    if (!request.done)
        uring_finish(request);
}

// Gives back what an entry held that the walk will not use.
void release(AheadRequest& request) {
    finish(request);
    if (request.open_error == 0 && request.opened.outcome == OpenOutcome::opened)
        close_file(request.opened.file);
    delete[] request.buffer;
    bytes_reserved -= request.capacity;
    release_directory();
}

// The entry's open as the walk takes it: the first chunk moves into the file.
AheadOpen taken(Directory* directory, const PathText& name, AheadRequest& request) {
    bytes_reserved -= request.capacity;
    release_directory();
    if (request.open_error != 0) {
        // Opened again now, so that a failure is the one the walk meets at the entry's turn.
        delete[] request.buffer;
        return AheadOpen{true, open_entry(directory, name)};
    }
    if (request.opened.outcome == OpenOutcome::opened) {
        OpenFile* file = request.opened.file;
        file->watch_first_read = false;
        file->early_bytes = request.buffer;
        file->early_read = request.read;
        file->early_pending = request.fetched;
    } else {
        delete[] request.buffer;
    }
    return AheadOpen{true, request.opened};
}

} // namespace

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

bool watching_reads() {
    return !started && !started_at_once;
}

void note_first_read(bool waited) {
    waits_in_a_row = waited ? waits_in_a_row + 1 : 0;
    if (waits_in_a_row >= waits_before_start)
        started = true;
}

std::size_t read_ahead_files_held() {
    return window.size();
}

std::size_t read_ahead_bytes_held() {
    return bytes_reserved;
}

bool read_ahead_pays() {
    return started || started_at_once;
}

bool read_ahead(Directory* directory, const PathText& name) {
    if (!has_room())
        return false;
    int descriptor = hold_directory(directory);
    if (descriptor < 0)
        return false;
    window.push_back(AheadRequest{directory, descriptor, name, system_name(name), false, false, 0,
                                  EntryOpen{OpenOutcome::failed, nullptr, 0}, nullptr, 0, false,
                                  ChunkRead{0, 0}});
    if (chosen_mechanism() == Mechanism::uring)
        uring_start(window.back());
    else
        fadvise_start(window.back());
    return true;
}

AheadOpen take_read_ahead(Directory* directory, const PathText& name) {
    if (window.empty() || window.front().directory != directory || window.front().name != name) {
        cancel_read_ahead();
        return AheadOpen{false, EntryOpen{OpenOutcome::failed, nullptr, 0}};
    }
    if (mechanism == Mechanism::uring)
        uring_submit();
    finish(window.front());
    AheadOpen result = taken(directory, name, window.front());
    window.pop_front();
    return result;
}

void cancel_read_ahead() {

    for (AheadRequest& request : window)
        release(request);
    window.clear();
}

EarlyChunk take_early_chunk(OpenFile* file) {
    if (!file->early_pending)
        return EarlyChunk{false, nullptr, ChunkRead{0, 0}};
    file->early_pending = false;
    return EarlyChunk{true, file->early_bytes, file->early_read};
}

bool fail_next_read_ahead(AheadFault /*fault*/) {
    return false;
}

void read_ahead_at_once(bool at_once) {
    started_at_once = at_once;
}
