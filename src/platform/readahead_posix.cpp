// The POSIX look-ahead window: entries started in the walk's order and taken in that order,
// bounded in files and in bytes of first chunks. io_uring reads them where the system allows
// it, posix_fadvise otherwise.
#include "platform/readahead.h"

#include "platform/readahead_mechanism.h"
#include "platform/readahead_watch.h"
#include "platform/readahead_window.h"

#include <deque>
#include <unistd.h>

namespace {

enum class Mechanism { undecided, uring, fadvise };

Mechanism mechanism = Mechanism::undecided;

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
    give_back_first_chunk(request.capacity);
    release_directory();
}

// The entry's open as the walk takes it: the first chunk moves into the file.
AheadOpen taken(Directory* directory, const PathText& name, AheadRequest& request) {
    give_back_first_chunk(request.capacity);
    release_directory();
    if (request.open_error != 0) {
        // Opened again now, so that a failure is the one the walk meets at the entry's turn.
        delete[] request.buffer;
        return AheadOpen{true, open_entry(directory, name)};
    }
    return AheadOpen{
        true, hand_over_first_chunk(request.opened,
                                    HeldChunk{request.buffer, request.read, request.fetched})};
}

} // namespace

bool watching_reads() {
    return !window_started();
}

std::size_t read_ahead_files_held() {
    return window.size();
}

bool read_ahead_pays() {
    return window_started();
}

bool read_ahead(Directory* directory, const PathText& name) {
    if (!window_has_room(window.size()))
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
    return take_held_chunk(&file->early);
}

bool fail_next_read_ahead(AheadFault /*fault*/) {
    return false;
}

void read_ahead_at_once(bool at_once) {
    start_window_at_once(at_once);
}
