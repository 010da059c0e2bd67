// The read-ahead window, the same on every system: entries in the walk's order, bounded in files
// and in bytes of first chunks, refilled in batches, started and stopped by how first reads go.
// The system's mechanism opens and reads; the window decides what and when.
#include "readahead/readahead.h"

#include <bitset>
#include <cerrno>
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
bool mechanism_chosen = false; // else the system's
const ReadAheadMechanism* chosen_mechanism = nullptr;
// A refusal or a failure to get memory turned reading ahead off for the rest of the run.
bool turned_off = false;
// The window is being filled up, after a batch was taken.
bool filling = false;
const ReadAheadMechanism* any_mechanism() {
    return mechanism_chosen ? chosen_mechanism : read_ahead_mechanism();
}

const ReadAheadMechanism* mechanism() {
    return limits.files > 0 && !turned_off ? any_mechanism() : nullptr;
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
            any_mechanism()->cancel(entry.request);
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
    try {
        window.push_back(Started{directory, name, nullptr});
    } catch (const std::bad_alloc&) {
        turned_off = true;
        return false;
    }
    pin_directory(directory);
    window.back().request = mechanism()->start(directory, name, &budget);
    if (window.back().request == nullptr)
        turned_off = true; // the entry itself is opened at its turn
    return true;
}

void submit_read_ahead() {
    if (!window.empty() && any_mechanism() != nullptr)
        any_mechanism()->submit();
}

void look_into_directory(const PathText& path) {
    if (read_ahead_running() && mechanism()->look_into != nullptr)
        mechanism()->look_into(path);
}

EntryOpen take_read_ahead(Directory* directory, const PathText& name) {
    if (window.empty() || window.front().directory != directory || window.front().name != name) {
        // Not the entry started next: the walk's order and the window's have parted, which the
        // one traversal never lets happen; whatever was started is dropped.
        cancel_read_ahead();
        return open_at_its_turn(directory, name);
    }
    Started entry = window.front();
    window.pop_front();
    // The next entry's turn comes while the walk digests this one.
    if (!window.empty() && window.front().request != nullptr && any_mechanism()->prepare != nullptr)
        any_mechanism()->prepare(window.front().request);
    AheadResult result{AheadOutcome::at_its_turn, EntryOpen{OpenOutcome::failed, nullptr, 0},
                       FirstRead::unknown, AheadSetback::none};
    if (entry.request != nullptr)
        result = any_mechanism()->finish(entry.request);
    unpin_directory(entry.directory);
    heed(result.setback);
    if (result.first_read != FirstRead::unknown)
        rule = next_start_rule(rule, result.first_read);
    if (result.outcome == AheadOutcome::opened)
        return result.opened;
    return open_at_its_turn(directory, name);
}

EntryOpen open_at_its_turn(Directory* directory, const PathText& name) {
    EntryOpen opened = open_entry(directory, name);
    bool lacked_descriptors =
        opened.outcome == OpenOutcome::failed && (opened.error == EMFILE || opened.error == ENFILE);
    if (!lacked_descriptors || !give_back_descriptors())
        return opened;
    return open_entry(directory, name);
}

bool give_back_descriptors() {
    if (window.empty())
        return false;
    heed(AheadSetback::descriptors);
    return true;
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
    if (first_read == FirstRead::unknown)
        return current;
    const unsigned long long kept = (1ull << rule_reads) - 1;
    current.recent = ((current.recent << 1) | (first_read == FirstRead::waited ? 1u : 0u)) & kept;
    current.noted = current.noted < rule_reads ? current.noted + 1 : rule_reads;
    int waits = static_cast<int>(std::bitset<rule_reads>(current.recent).count());
    if (!current.running && waits >= waits_to_start)
        current.running = true;
    else if (current.running && current.noted == rule_reads && waits < waits_to_keep_going)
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

void use_read_ahead_mechanism(const ReadAheadMechanism* mechanism) {
    mechanism_chosen = true;
    chosen_mechanism = mechanism;
}
