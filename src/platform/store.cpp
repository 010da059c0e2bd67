// The store over the file system's table, the same on every system: one node on DEST, and every
// entry reached relative to it, links never followed.
#include "platform/store.h"

#include "platform/file_system.h"
#include "platform/open_file.h"
#include "platform/process.h"

#include <cerrno>

struct Store {
    FsNode* node;
    unsigned long long device;
    unsigned long long inode;
    FsNode* lock; // nullptr until lock_store
};

struct StoreFile {
    FsNode* node;
};

namespace {

// Creates the folder at `path` and every missing folder above it, from the lowest that is there
// down. Returns 0, or the errno of the first that could not be made.
int make_folders(const PathText& path) {
    int error = file_system()->make_directory(nullptr, path);
    if (error == ENOENT) {
        const PathChar separators[] = {PT('/'), path_separator, PT('\0')};
        std::size_t split = path.find_last_of(separators);
        if (split == PathText::npos || split == 0)
            return error;
        error = make_folders(path.substr(0, split));
        if (error == 0)
            error = file_system()->make_directory(nullptr, path);
    }
    return error == EEXIST ? 0 : error;
}

} // namespace

StoreOpen open_store(const PathText& path, bool create) {
    if (create) {
        int error = make_folders(path);
        if (error != 0)
            return StoreOpen{nullptr, error};
    }
    FsOpened opened = file_system()->open(nullptr, path, FsOpenMode::kept_directory);
    if (opened.node == nullptr)
        return StoreOpen{nullptr, opened.error};
    FsStatus status{};
    int error = file_system()->status(opened.node, nullptr, FsFollow::follow, &status);
    if (error != 0) {
        static_cast<void>(file_system()->close(opened.node));
        return StoreOpen{nullptr, error};
    }
    return StoreOpen{new Store{opened.node, status.device, status.inode, nullptr}, 0};
}

// A file system that cannot sync a folder (EINVAL) writes its entries as it goes.
int close_store(Store* store) {
    int error = file_system()->sync(store->node);
    static_cast<void>(file_system()->close(store->node));
    if (store->lock != nullptr)
        static_cast<void>(file_system()->close(store->lock));
    delete store;
    return error == EINVAL ? 0 : error;
}

namespace {

StoredEntry entry_of(int error, const FsStatus& status) {
    if (error == ENOENT)
        return StoredEntry{StoredKind::absent, 0, {0, 0}, 0, 0, 0};
    if (error != 0)
        return StoredEntry{StoredKind::failed, 0, {0, 0}, 0, 0, error};
    if (status.kind != FsKind::regular)
        return StoredEntry{StoredKind::other, 0, {0, 0}, status.device, status.inode, 0};
    return StoredEntry{
        StoredKind::regular, status.size,  {status.modified_seconds, status.modified_nanoseconds},
        status.device,       status.inode, 0};
}

} // namespace

StoredEntry stored_entry(Store* store, const PathText& name) {
    FsStatus status{};
    int error = file_system()->status(store->node, &name, FsFollow::no_follow, &status);
    return entry_of(error, status);
}

StoredEntry written_entry(StoreFile* file) {
    FsStatus status{};
    int error = file_system()->status(file->node, nullptr, FsFollow::follow, &status);
    return entry_of(error == ENOENT ? EIO : error, status);
}

StoredEntry reader_entry(StoreReader* reader) {
    FsStatus status{};
    int error = file_system()->status(reader->node, nullptr, FsFollow::follow, &status);
    return entry_of(error == ENOENT ? EIO : error, status);
}

StoreLocked lock_store(Store* store, const PathText& name) {
    FsOpened opened = file_system()->open_locked(store->node, name);
    if (opened.node == nullptr)
        return StoreLocked{opened.error == EWOULDBLOCK ? StoreLock::in_use : StoreLock::failed,
                           opened.error};
    if (store->lock != nullptr)
        static_cast<void>(file_system()->close(store->lock));
    store->lock = opened.node;
    return StoreLocked{StoreLock::locked, 0};
}

bool stored_names(Store* store, const PathText& prefix, std::vector<PathText>* names) {
    int error = 0;
    FsListing* listing = file_system()->open_listing(store->node, &error);
    if (listing == nullptr) {
        errno = error;
        return false;
    }
    PathText name;
    EntryType type = EntryType::unknown;
    FsListed listed{ListingStep::entry, 0};
    while ((listed = file_system()->next_entry(listing, name, &type)).step == ListingStep::entry) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            names->push_back(name);
    }
    file_system()->close_listing(listing);
    errno = listed.error;
    return listed.step == ListingStep::end;
}

StoreCreate create_stored_file(Store* store, const PathText& name) {
    FsOpened opened = file_system()->open(store->node, name, FsOpenMode::create);
    if (opened.node == nullptr)
        return StoreCreate{nullptr, opened.error};
    return StoreCreate{new StoreFile{opened.node}, 0};
}

int write_stored_file(StoreFile* file, const unsigned char* bytes, std::size_t count) {
    return write_all(file->node, bytes, count);
}

int set_stored_time(StoreFile* file, StoredTime modified) {
    return file_system()->set_modified(file->node, modified);
}

int sync_stored_file(StoreFile* file) {
    return file_system()->sync(file->node);
}

int sync_store_files(Store* store) {
    return file_system()->sync_all(store->node);
}

int close_written_file(StoreFile* file) {
    int error = file_system()->close(file->node);
    delete file;
    return error;
}

int finish_stored_file(StoreFile* file, const StoredTime* modified) {
    int error = file_system()->sync(file->node);
    if (error == 0 && modified != nullptr)
        error = set_stored_time(file, *modified);
    int closed = close_written_file(file);
    return error != 0 ? error : closed;
}

void abandon_stored_file(StoreFile* file) {
    static_cast<void>(file_system()->close(file->node));
    delete file;
}

namespace {

// Whether a rename without replacing failed because the file system has none.
bool cannot_rename_so(int error) {
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
        return true;
    return error == EOPNOTSUPP; // the same value as ENOTSUP on Linux, another on Windows
}

// Whether a hard link failed because the file system has none.
bool no_links(int error) {
    if (error == EPERM || error == EMLINK || error == ENOSYS || error == ENOTSUP)
        return true;
    return error == EOPNOTSUPP;
}

} // namespace

StorePlace link_stored_file(Store* store, const PathText& from, const PathText& name) {
    int error = file_system()->link(store->node, from, name);
    if (error == 0)
        return StorePlace{PlaceOutcome::placed, 0};
    if (error == EEXIST)
        return StorePlace{PlaceOutcome::taken, 0};
    return StorePlace{PlaceOutcome::failed, error};
}

// A rename that never replaces where the file system has one; else a hard link and the removal
// of the temporary name, which also never replaces; a file system with neither (vfat before
// Linux 4.9 has no links) gets a rename after a look, the one step that is not atomic.
StorePlace place_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    const FileSystem* calls = file_system();
    int error = calls->rename_noreplace(store->node, temporary, name);
    if (error == 0)
        return StorePlace{PlaceOutcome::placed, 0};
    if (error == EEXIST)
        return StorePlace{PlaceOutcome::taken, 0};
    if (!cannot_rename_so(error))
        return StorePlace{PlaceOutcome::failed, error};
    StorePlace linked = link_stored_file(store, temporary, name);
    if (linked.outcome == PlaceOutcome::placed)
        static_cast<void>(calls->remove(store->node, temporary));
    if (linked.outcome != PlaceOutcome::failed || !no_links(linked.error))
        return linked;
    FsStatus status{};
    error = calls->status(store->node, &name, FsFollow::no_follow, &status);
    if (error == 0)
        return StorePlace{PlaceOutcome::taken, 0};
    if (error != ENOENT)
        return StorePlace{PlaceOutcome::failed, error};
    error = calls->rename(store->node, temporary, name);
    if (error != 0)
        return StorePlace{PlaceOutcome::failed, error};
    return StorePlace{PlaceOutcome::placed, 0};
}

int replace_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    return file_system()->rename(store->node, temporary, name);
}

int remove_stored_entry(Store* store, const PathText& name) {
    return file_system()->remove(store->node, name);
}

StoreRead open_stored_file(Store* store, const PathText& name) {
    RegularOpened opened = open_regular(store->node, name, FsOpenMode::read_no_link);
    if (opened.outcome == RegularOpen::failed)
        return StoreRead{nullptr, opened.error};
    if (opened.outcome == RegularOpen::not_regular)
        return StoreRead{nullptr, opened.kind == FsKind::link ? ELOOP : EISDIR};
    return StoreRead{new OpenFile{opened.node}, 0};
}

ChunkRead read_stored_file(StoreReader* reader, unsigned char* buffer, std::size_t capacity) {
    return read_chunk(reader, buffer, capacity);
}

void close_stored_file(StoreReader* reader) {
    close_file(reader);
}

void remove_stored_entry_signal_safe(const Store* store, const char* name) {
    signal_safe_remove(store->node, name);
}

SourceStatus source_status(const PathText& path) {
    FsStatus status{};
    int error = file_system()->status(nullptr, &path, FsFollow::follow, &status);
    if (error != 0)
        return SourceStatus{false, false, 0, {0, 0}, error};
    return SourceStatus{true,
                        status.kind == FsKind::regular,
                        status.size,
                        {status.modified_seconds, status.modified_nanoseconds},
                        0};
}

bool is_store_folder(Store* store, const PathText& path) {
    FsStatus status{};
    return file_system()->status(nullptr, &path, FsFollow::follow, &status) == 0 &&
           status.kind == FsKind::directory && status.device == store->device &&
           status.inode == store->inode;
}
