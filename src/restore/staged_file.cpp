// Staged files: the one place a file of DEST is created, named, and removed again.
#include "restore/staged_file.h"

#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const PathChar staged_prefix[] = PT(".imgrecover_restore.");
const PathChar staged_suffix[] = PT(".part");

std::atomic<unsigned long long> staged_count{0}; // the run's and the committing thread's

// The temporary names that a fatal signal removes, in slots of fixed size that the handler reads
// without a lock: a slot is claimed (writing), its name written, and then it is live until the
// name is gone (committed or removed). More staged files than slots at once (the batches ahead
// hold far fewer) leave the rest for the next run to clear.
enum SlotState : int { slot_free, slot_writing, slot_live };
struct KeptName {
    std::atomic<int> state;
    char name[64];
};
const std::size_t kept_slots = 1024;
const std::size_t kept_none = kept_slots;
KeptName kept_names[kept_slots];
std::atomic<Store*> kept_store{nullptr}; // DEST, the one store a run writes

// Keeps `name` (ASCII) for removal on a signal. Returns its slot, or kept_none when every slot
// is taken.
std::size_t keep_name(Store* store, const char* name) {
    kept_store.store(store);
    for (std::size_t slot = 0; slot < kept_slots; ++slot) {
        int expected = slot_free;
        if (!kept_names[slot].state.compare_exchange_strong(expected, slot_writing))
            continue;
        static_cast<void>(
            std::snprintf(kept_names[slot].name, sizeof kept_names[slot].name, "%s", name));
        kept_names[slot].state.store(slot_live);
        return slot;
    }
    return kept_none;
}

void forget_name(StagedFile* staged) {
    if (staged->kept != kept_none)
        kept_names[staged->kept].state.store(slot_free);
    staged->kept = kept_none;
}

bool same_file(const StoredEntry& entry, const StoredEntry& sealed) {
    return entry.kind == StoredKind::regular && entry.device == sealed.device &&
           entry.inode == sealed.inode && entry.size == sealed.size;
}

// Checks that `name` holds the sealed file; takes away what it holds when not.
Committed checked(Store* store, const StagedFile* staged, const PathText& name) {
    StoredEntry entry = stored_entry(store, name);
    if (entry.kind == StoredKind::failed)
        return Committed{Commit::failed, entry.error};
    if (same_file(entry, staged->sealed))
        return Committed{Commit::placed, 0};
    static_cast<void>(remove_stored_entry(store, name));
    return Committed{Commit::swapped, 0};
}

} // namespace

Staging staged_create(Store* store) {
    static const unsigned long this_process = process_number();
    for (;;) {
        char number[64];
        static_cast<void>(std::snprintf(number, sizeof number, ".imgrecover_restore.%lu.%llu.part",
                                        this_process, ++staged_count));
        PathText name;
        assign_utf8_text(name, number, std::strlen(number));
        // Kept before it is made, so that no signal comes between the two.
        std::size_t kept = keep_name(store, number);
        StoreCreate created = create_stored_file(store, name);
        if (created.file != nullptr)
            return Staging{new StagedFile{created.file, name, StoredEntry{}, kept}, 0};
        if (kept != kept_none)
            kept_names[kept].state.store(slot_free);
        if (created.error != EEXIST)
            return Staging{nullptr, created.error};
    }
}

int staged_write(StagedFile* staged, const unsigned char* bytes, std::size_t count) {
    return write_stored_file(staged->file, bytes, count);
}

int staged_seal(StagedFile* staged, StoredTime modified) {
    int error = set_stored_time(staged->file, modified);
    if (error != 0)
        return error;
    staged->sealed = written_entry(staged->file);
    return staged->sealed.kind == StoredKind::failed ? staged->sealed.error : 0;
}

Committed staged_commit(Store* store, StagedFile* staged, const PathText& name) {
    StorePlace placed = place_stored_file(store, staged->name, name);
    if (placed.outcome == PlaceOutcome::taken)
        return Committed{Commit::taken, 0};
    if (placed.outcome == PlaceOutcome::failed)
        return Committed{Commit::failed, placed.error};
    forget_name(staged); // the temporary name is gone
    return checked(store, staged, name);
}

Committed staged_link(Store* store, const StagedFile* staged, const PathText& placed,
                      const PathText& name) {
    StorePlace linked = link_stored_file(store, placed, name);
    if (linked.outcome == PlaceOutcome::taken)
        return Committed{Commit::taken, 0};
    if (linked.outcome == PlaceOutcome::failed)
        return Committed{Commit::failed, linked.error};
    return checked(store, staged, name);
}

int staged_close_file(StagedFile* staged) {
    int error = staged->file != nullptr ? close_written_file(staged->file) : 0;
    staged->file = nullptr;
    return error;
}

int staged_close(StagedFile* staged) {
    int error = staged_close_file(staged);
    forget_name(staged);
    delete staged;
    return error;
}

void staged_roll_back(Store* store, StagedFile* staged) {
    static_cast<void>(staged_close_file(staged));
    static_cast<void>(remove_stored_entry(store, staged->name));
    forget_name(staged);
    delete staged;
}

void staged_remove_on_signal() {
    const Store* store = kept_store.load();
    if (store == nullptr)
        return;
    for (KeptName& kept : kept_names)
        if (kept.state.load() == slot_live)
            remove_stored_entry_signal_safe(store, kept.name);
}

bool is_staged_name(const PathText& name) {
    const std::size_t prefix = sizeof staged_prefix / sizeof staged_prefix[0] - 1;
    const std::size_t suffix = sizeof staged_suffix / sizeof staged_suffix[0] - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, staged_prefix) == 0 &&
           name.compare(name.size() - suffix, suffix, staged_suffix) == 0;
}

void clear_staged_files(Store* store) {
    std::vector<PathText> names;
    if (!stored_names(store, staged_prefix, &names))
        return;
    for (const PathText& name : names)
        if (is_staged_name(name))
            static_cast<void>(remove_stored_entry(store, name));
}
