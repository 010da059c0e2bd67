// The read-ahead window, the same on every system: entries in the walk's order, bounded in files
// and in bytes of first chunks, refilled in batches, started and stopped by how first reads go.
// The system's mechanism opens and reads; the window decides what and when.
#include "readahead/readahead.h"

#include <deque>
#include <new>

namespace {

// One entry started: what the walk will name it as, and the mechanism's request, or none when
// it is to be opened at its turn.
struct Started {
    Directory* directory;
    PathText name;
    AheadRequest* request;
};

// How many entries the window refills at once, once full: they then reach the system, and the
// device, together.
const std::size_t refill_batch = 32;

ReadAheadLimits limits = full_read_ahead;
ChunkBudget budget = {full_read_ahead.bytes, 0};
std::deque<Started> window;
StartRule rule = {false, 0, 0};
bool at_once = false;
// A refusal or a failure to get memory turned reading ahead off for the rest of the run.
bool turned_off = false;
// The window is being filled up, after a batch was taken.
bool filling = false;
AheadFault next_fault = AheadFault::none;

const ReadAheadMechanism* mechanism() {
    return limits.files > 0 && !turned_off ? read_ahead_mechanism() : nullptr;
}

bool has_room() {
    std::size_t held = window.size();
    if (!filling && held + refill_batch > limits.files && held > 0)
        return false;
    filling = held < limits.files && budget.held < budget.limit;
    return filling;
}

// Leaves every entry still in the window to its turn, giving back what the mechanism holds for
// it, so that the entry's own open at its turn has the descriptors the window held.
void leave_all_to_their_turn() {
    for (Started& entry : window) {
        if (entry.request != nullptr) {
            read_ahead_mechanism()->cancel(entry.request);
            entry.request = nullptr;
        }
    }
}

// What a setback tells the window about reading ahead from now on.
void heed(AheadSetback setback) {
    switch (setback) {
    case AheadSetback::none:
    case AheadSetback::failed:
        return;
    case AheadSetback::descriptors:
        // Another process, or the system as a whole, took descriptors the window counted on.
        leave_all_to_their_turn();
        limits.files /= 2;
        return;
    case AheadSetback::unsupported:
    case AheadSetback::memory:
        turned_off = true;
        return;
    }
}

} // namespace

void set_read_ahead_limits(ReadAheadLimits new_limits) {
    limits = new_limits;
    budget.limit = new_limits.bytes;
}

ReadAheadLimits read_ahead_limits() {
    return limits;
}

bool read_ahead_running() {
    return (rule.running || at_once) && mechanism() != nullptr;
}

bool start_read_ahead(Directory* directory, const PathText& name) {
    if (!read_ahead_running() || !has_room())
        return false;
    AheadFault fault = next_fault;
    next_fault = AheadFault::none;
    try {
        window.push_back(Started{directory, name, nullptr});
    } catch (const std::bad_alloc&) {
        turned_off = true;
        return false;
    }
    pin_directory(directory);
    window.back().request = mechanism()->start(directory, name, &budget, fault);
    if (window.back().request == nullptr)
        turned_off = true; // the entry itself is opened at its turn
    return true;
}

void submit_read_ahead() {
    if (!window.empty() && read_ahead_mechanism() != nullptr)
        read_ahead_mechanism()->submit();
}

EntryOpen take_read_ahead(Directory* directory, const PathText& name) {
    if (window.empty() || window.front().directory != directory || window.front().name != name) {
        // Not the entry started next: the walk's order and the window's have parted, which the
        // one traversal never lets happen; whatever was started is dropped.
        cancel_read_ahead();
        return open_entry(directory, name);
    }
    Started entry = window.front();
    window.pop_front();
    AheadResult result{AheadOutcome::at_its_turn, EntryOpen{OpenOutcome::failed, nullptr, 0},
                       FirstRead::unknown, AheadSetback::none};
    if (entry.request != nullptr)
        result = read_ahead_mechanism()->finish(entry.request);
    unpin_directory(entry.directory);
    heed(result.setback);
    if (result.first_read != FirstRead::unknown)
        rule = next_start_rule(rule, result.first_read);
    if (result.outcome == AheadOutcome::opened)
        return result.opened;
    return open_entry(directory, name);
}

void cancel_read_ahead() {
    leave_all_to_their_turn();
    for (const Started& entry : window)
        unpin_directory(entry.directory);
    window.clear();
    filling = false;
}

void note_first_read(FirstRead first_read) {
    rule = next_start_rule(rule, first_read);
}

StartRule next_start_rule(StartRule current, FirstRead first_read) {
    switch (first_read) {
    case FirstRead::unknown:
        return current;
    case FirstRead::waited:
        current.waits_in_a_row += 1;
        current.cached_in_a_row = 0;
        break;
    case FirstRead::cached:
        current.cached_in_a_row += 1;
        current.waits_in_a_row = 0;
        break;
    }
    if (!current.running && current.waits_in_a_row >= waits_before_start)
        current.running = true;
    else if (current.running && current.cached_in_a_row >= cached_before_stop)
        current.running = false;
    return current;
}

std::size_t read_ahead_files_held() {
    return window.size();
}

std::size_t read_ahead_bytes_held() {
    return budget.held;
}

void read_ahead_at_once(bool from_start) {
    at_once = from_start;
    turned_off = false;
    rule = StartRule{false, 0, 0};
}

void fail_next_read_ahead(AheadFault fault) {
    next_fault = fault;
}
