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
        static_cast<void>(
            std::snprintf(number, sizeof number, "%lu.%llu", this_process, ++staged_count));
        PathText text;
        assign_utf8_text(text, number, std::strlen(number));
        PathText name = staged_prefix;
        name += text;
        name += staged_suffix;
        StoreCreate created = create_stored_file(store, name);
        if (created.file != nullptr)
            return Staging{new StagedFile{created.file, name, StoredEntry{}}, 0};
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
    delete staged;
    return error;
}

void staged_roll_back(Store* store, StagedFile* staged) {
    static_cast<void>(staged_close_file(staged));
    static_cast<void>(remove_stored_entry(store, staged->name));
    delete staged;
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
