// The walk's directories, listings and reads over the file system's table, the same on every
// system. A directory opened from its parent is reached through the parent's node, so no call is
// handed more than one name, however deep it lies. Where nodes hold the system's descriptors, a
// directory can give its node back while the walk is deeper down (see held_directories) and keeps
// what it needs to take one again: its parent, its name there (or the path it was opened by) and
// the identity it had when first opened.
#include "platform/filesystem.h"

#include "platform/file_system.h"
#include "platform/open_file.h"

#include <cerrno>
#include <utility>
#include <vector>

struct Directory {
    FsNode* node;      // nullptr while given back
    Directory* parent; // nullptr for a directory opened by path
    PathText name;     // its name in `parent`, or its path
    DirectoryIdentity identity;
    bool identified; // false keeps the node: without an identity no re-open can be checked
    unsigned long long last_use;
    FsWhere where; // once asked
    bool where_asked;
};

struct DirectoryListing {
    FsListing* listing;
};

namespace {

// The directories that hold a descriptor, at most held_directory_limit of them (and beyond it
// only the one in use). Opening one more first gives back the node of the one least recently
// used that is not the one the open is made from: in a walk, the highest of the ancestors still
// holding one, which is not needed again until the walk comes back up to it. A directory without
// an identity, or whose node holds no descriptor (Windows), is not among them and keeps its node.
std::size_t held_directory_limit = 32;
bool (*descriptor_reclaimer)() = nullptr;

// Whether an open that failed with `error` is worth making again: it found no descriptor left,
// and the reclaimer gave some back.
bool reclaimed_after(int error) {
    return (error == EMFILE || error == ENFILE) && descriptor_reclaimer != nullptr &&
           descriptor_reclaimer();
}

// The file system's open, made once more where it found no descriptor and some were given back.
FsOpened open_reclaiming(FsNode* at, const PathText& name, FsOpenMode mode) {
    FsOpened opened = file_system()->open(at, name, mode);
    if (opened.node == nullptr && reclaimed_after(opened.error))
        opened = file_system()->open(at, name, mode);
    return opened;
}
std::vector<Directory*> held_directories;
unsigned long long use_clock = 0;

bool identity_of(FsNode* node, DirectoryIdentity* identity) {
    FsStatus status{};
    if (file_system()->status(node, nullptr, FsFollow::follow, &status) != 0)
        return false;
    identity->device = status.device;
    identity->inode = status.inode;
    return true;
}

bool has_identity(FsNode* node, const DirectoryIdentity& expected) {
    DirectoryIdentity found{0, 0};
    return identity_of(node, &found) && found.device == expected.device &&
           found.inode == expected.inode;
}

void mark_used(Directory* directory) {
    directory->last_use = ++use_clock;
}

void stop_holding(const Directory* directory) {
    for (auto at = held_directories.begin(); at != held_directories.end(); ++at) {
        if (*at == directory) {
            held_directories.erase(at);
            return;
        }
    }
}

// Closes the directory's node, if it has one.
void give_back(Directory* directory) {
    if (directory->node == nullptr)
        return;
    static_cast<void>(file_system()->close(directory->node));
    directory->node = nullptr;
    stop_holding(directory);
}

// Keeps the number of held nodes below the limit, so that one more can be opened from `in_use`
// (nullptr when none is), which keeps its own: when only it is left, the limit is passed by what
// it holds.
void make_room(const Directory* in_use) {
    while (held_directories.size() >= held_directory_limit) {
        Directory* oldest = nullptr;
        for (Directory* held : held_directories) {
            if (held != in_use && (oldest == nullptr || held->last_use < oldest->last_use))
                oldest = held;
        }
        if (oldest == nullptr)
            return;
        give_back(oldest);
    }
}

void hold(Directory* directory, FsNode* node) {
    directory->node = node;
    mark_used(directory);
    if (!directory->identified || file_system()->descriptor(node) < 0)
        return;
    make_room(nullptr);
    held_directories.push_back(directory);
}

// Opens `directory`'s name in its parent, which holds its node (or, for a directory opened by
// path, that path), and keeps the node when it is the directory first opened there.
bool reopen_in_parent(Directory* directory) {
    Directory* parent = directory->parent;
    make_room(parent);
    FsOpened opened = file_system()->open(parent != nullptr ? parent->node : nullptr,
                                          directory->name, FsOpenMode::directory);
    if (opened.node == nullptr) {
        errno = opened.error;
        return false;
    }
    if (!has_identity(opened.node, directory->identity)) {
        static_cast<void>(file_system()->close(opened.node));
        errno = ENOENT; // the directory first opened is no longer at that name
        return false;
    }
    hold(directory, opened.node);
    return true;
}

// Takes a node again for a directory that gave its own back, from its nearest ancestor that holds
// one (or from the path of the directory the walk started at), name by name, each directory on
// the way checked to be the one first opened.
bool reopen(Directory* directory) {
    std::vector<Directory*> way_down;
    for (Directory* ancestor = directory; ancestor != nullptr && ancestor->node == nullptr;
         ancestor = ancestor->parent)
        way_down.push_back(ancestor);
    for (auto at = way_down.rbegin(); at != way_down.rend(); ++at) {
        if (!reopen_in_parent(*at))
            return false;
    }
    return true;
}

// The directory's node, taken again if it was given back; nullptr with errno set when that fails.
FsNode* node_of(Directory* directory) {
    if (directory->node == nullptr && !reopen(directory))
        return nullptr;
    mark_used(directory);
    return directory->node;
}

// When `directory` holds its node and its parent gave its own back, a node for the parent through
// "..": one call, where re-opening by names takes one per level from the nearest open ancestor.
// nullptr when there is none. A directory reached through a link has another "..", which the
// check of identity turns down; the parent is then re-opened by names when used.
FsNode* parent_through_dot_dot(const Directory* directory) {
    const Directory* parent = directory->parent;
    if (directory->node == nullptr || parent == nullptr || parent->node != nullptr)
        return nullptr;
    FsOpened opened = file_system()->open(directory->node, PT(".."), FsOpenMode::directory);
    if (opened.node != nullptr && !has_identity(opened.node, parent->identity)) {
        static_cast<void>(file_system()->close(opened.node));
        return nullptr;
    }
    return opened.node;
}

Directory* new_directory(FsOpened opened, Directory* parent, PathText name) {
    if (opened.node == nullptr) {
        errno = opened.error;
        return nullptr;
    }
    auto* directory =
        new Directory{nullptr, parent, std::move(name), {0, 0}, false, 0, FsWhere::share, false};
    directory->identified = identity_of(opened.node, &directory->identity);
    hold(directory, opened.node);
    return directory;
}

FsWhere where_of(Directory* directory) {
    if (!directory->where_asked) {
        FsNode* node = node_of(directory);
        if (node == nullptr)
            return FsWhere::share;
        directory->where = file_system()->where(node);
        directory->where_asked = true;
    }
    return directory->where;
}

} // namespace

Directory* open_directory(const PathText& path) {
    return new_directory(open_reclaiming(nullptr, path, FsOpenMode::directory), nullptr, path);
}

Directory* open_subdirectory(Directory* parent, const PathText& name) {
    FsNode* parent_node = node_of(parent);
    if (parent_node == nullptr)
        return nullptr;
    make_room(parent);
    return new_directory(open_reclaiming(parent_node, name, FsOpenMode::directory), parent, name);
}

// A walk closes a directory on its way back up to the parent, whose node it needs next: a parent
// that gave its own back takes one through this directory first.
void close_directory(Directory* directory) {
    FsNode* parent_node = parent_through_dot_dot(directory);
    give_back(directory);
    if (parent_node != nullptr)
        hold(directory->parent, parent_node);
    delete directory;
}

bool directory_identity(Directory* directory, DirectoryIdentity* identity) {
    *identity = directory->identity;
    return directory->identified;
}

DirectoryListing* open_listing(Directory* directory) {
    FsNode* node = node_of(directory);
    if (node == nullptr)
        return nullptr;
    int error = 0;
    FsListing* listing = file_system()->open_listing(node, &error);
    if (listing == nullptr) {
        errno = error;
        return nullptr;
    }
    return new DirectoryListing{listing};
}

ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type) {
    FsListed listed = file_system()->next_entry(listing->listing, name, type);
    if (listed.step == ListingStep::failed)
        errno = listed.error;
    return listed.step;
}

void close_listing(DirectoryListing* listing) {
    file_system()->close_listing(listing->listing);
    delete listing;
}

EntryStatus query_status(Directory* directory, const PathText& name) {
    FsNode* node = node_of(directory);
    FsStatus status{};
    if (node == nullptr ||
        file_system()->status(node, &name, FsFollow::follow_or_link, &status) != 0)
        return EntryStatus{StatusOutcome::failed, EntryType::unknown};
    switch (status.kind) {
    case FsKind::link:
        return EntryStatus{StatusOutcome::leads_nowhere, EntryType::unknown};
    case FsKind::directory:
        return EntryStatus{StatusOutcome::known, EntryType::directory};
    case FsKind::regular:
        return EntryStatus{StatusOutcome::known, EntryType::regular_file};
    case FsKind::other:
        break;
    }
    return EntryStatus{StatusOutcome::known, EntryType::other};
}

int entry_status(Directory* directory, const PathText& name, FsStatus* status) {
    FsNode* node = node_of(directory);
    if (node == nullptr)
        return errno;
    return file_system()->status(node, &name, FsFollow::no_follow, status);
}

// The entry was a regular file when listed, but may have been replaced since: the open does not
// wait (for a FIFO's writer, or a device), and anything but a regular file is not read.
EntryOpen open_entry(Directory* directory, const PathText& name) {
    FsNode* node = node_of(directory);
    if (node == nullptr)
        return EntryOpen{OpenOutcome::failed, nullptr, errno};
    RegularOpened opened = open_regular(node, name, FsOpenMode::read);
    if (opened.outcome == RegularOpen::failed && reclaimed_after(opened.error))
        opened = open_regular(node, name, FsOpenMode::read);
    if (opened.outcome == RegularOpen::opened)
        return EntryOpen{OpenOutcome::opened, new OpenFile{opened.node}, 0};
    if (opened.outcome == RegularOpen::not_regular)
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    return EntryOpen{OpenOutcome::failed, nullptr, opened.error};
}

ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity) {
    FsMoved read = read_some(file->node, buffer, capacity);
    return ChunkRead{buffer, read.count, read.error};
}

ChunkRead read_open_file(void* file, unsigned char* buffer, std::size_t capacity) {
    return read_chunk(static_cast<OpenFile*>(file), buffer, capacity);
}

void close_file(OpenFile* file) {
    static_cast<void>(file_system()->close(file->node));
    delete file;
}

int file_descriptor(const OpenFile* file) {
    return file_system()->descriptor(file->node);
}

bool directory_held(const Directory* directory) {
    return directory->node != nullptr;
}

int directory_descriptor(const Directory* directory) {
    return directory->node != nullptr ? file_system()->descriptor(directory->node) : -1;
}

bool on_pseudo_file_system(Directory* directory) {
    return where_of(directory) == FsWhere::pseudo;
}

bool opens_never_wait(Directory* directory) {
    return where_of(directory) == FsWhere::local;
}

void set_descriptor_reclaimer(bool (*reclaim)()) {
    descriptor_reclaimer = reclaim;
}

void set_held_directory_limit(std::size_t limit) {
    held_directory_limit = limit > 0 ? limit : 1;
    make_room(nullptr);
}
