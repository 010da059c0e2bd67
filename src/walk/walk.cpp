// The directory walk: list a directory, digest and look up its regular files, collect its
// subdirectories, then walk each of them after the listing is closed.
#include "walk/walk.h"

#include "database/database.h"
#include "digest/digest.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "results/results.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The directories being walked, from the start directory down to the one being listed.
std::vector<DirectoryIdentity> walk_ancestors;

bool is_ancestor(const DirectoryIdentity& identity) {
    for (const DirectoryIdentity& ancestor : walk_ancestors) {
        if (ancestor.device == identity.device && ancestor.inode == identity.inode)
            return true;
    }
    return false;
}

bool is_dot_name(const PathText& name) {
    return name == PT(".") || name == PT("..");
}

// The path on standard error, then the system's error text on standard output.
void report_unreadable(const PathChar* format, const PathText& path, int error) {
    print_text(stderr, format, path.c_str());
    // A failed write to standard output is found by its error flag at the end of the run.
    static_cast<void>(std::printf("Error: %d: %s\n", error, std::strerror(error)));
    static_cast<void>(std::fflush(stdout));
}

// Digests a regular file and reports it when the database lists it.
void handle_file(Directory* directory, const PathText& name, const PathText& path) {
    FileDigest digest = file_digest(directory, name);
    switch (digest.outcome) {
    case DigestOutcome::digested:
        if (find_digest(digest.text))
            report_match(path);
        break;
    case DigestOutcome::open_failed:
        report_unreadable(PT("Error opening file '%s'.\n"), path, digest.error);
        break;
    case DigestOutcome::read_failed:
        report_unreadable(PT("Error reading file '%s'.\n"), path, digest.error);
        break;
    case DigestOutcome::not_regular:
    case DigestOutcome::no_digest:
        break;
    }
}

// The entry's type: the listing's, or else the status query's. Returns false when the entry is
// passed over for want of one.
bool find_type(Directory* directory, const PathText& name, const PathText& path, EntryType* type) {
    if (*type != EntryType::unknown)
        return true;
    EntryStatus status = query_status(directory, name);
    if (status.outcome == StatusOutcome::failed)
        print_text(stderr, PT("Error getting status of '%s'.\n"), path.c_str());
    *type = status.type;
    return status.outcome == StatusOutcome::known;
}

// Handles one entry by its type: a directory's name is collected, a regular file is digested
// and looked up, anything else is passed over.
void handle_entry(Directory* directory, const PathText& name, const PathText& path, EntryType type,
                  std::vector<PathText>& pending_dirs) {
    if (!find_type(directory, name, path, &type))
        return;
    if (type == EntryType::directory) {
        if (!is_dot_name(name))
            pending_dirs.push_back(name);
    } else if (type == EntryType::regular_file) {
        handle_file(directory, name, path);
    }
}

// `directory`'s path, the separator and `name`.
PathText entry_path(const PathText& directory, const PathText& name) {
    PathText path = directory;
    path += path_separator;
    path += name;
    return path;
}

// Handles every entry of the listing in its order and returns the names of the subdirectories
// it gave. The composed path is built in one buffer, reused for every entry. A listing that
// fails part-way ends like a complete one.
std::vector<PathText> list_entries(Directory* directory, DirectoryListing* listing,
                                   const PathText& directory_path) {
    std::vector<PathText> pending_dirs;
    PathText path = entry_path(directory_path, PathText());
    const std::size_t prefix_length = path.size();
    PathText name;
    EntryType type;
    while (next_entry(listing, name, &type) == ListingStep::entry) {
        path.resize(prefix_length);
        path += name;
        handle_entry(directory, name, path, type, pending_dirs);
    }
    return pending_dirs;
}

bool walk_directory(Directory* directory, const PathText& path);

// Opens the subdirectory `name` of `parent`, walks it and closes it.
void walk_subdirectory(Directory* parent, const PathText& name, const PathText& path) {
    Directory* directory = open_subdirectory(parent, name);
    if (directory == nullptr) {
        print_text(stderr, PT("Error opening directory '%s'.\n"), path.c_str());
        return;
    }
    walk_directory(directory, path);
    close_directory(directory);
}

// Lists the open directory at `path`, handles its entries, then walks its subdirectories.
// Returns false when it could not be listed.
bool walk_directory(Directory* directory, const PathText& path) {
    DirectoryIdentity identity;
    bool identified = directory_identity(directory, &identity);
    if (identified && is_ancestor(identity)) {
        print_text(stderr, PT("Skipping directory loop '%s'.\n"), path.c_str());
        return true;
    }
    DirectoryListing* listing = open_listing(directory);
    if (listing == nullptr) {
        print_text(stderr, PT("Error opening directory '%s'.\n"), path.c_str());
        return false;
    }
    print_text(stderr, PT("Scanning: %s\n"), path.c_str());
    std::vector<PathText> pending_dirs = list_entries(directory, listing, path);
    close_listing(listing);

    if (identified)
        walk_ancestors.push_back(identity);
    for (const PathText& name : pending_dirs)
        walk_subdirectory(directory, name, entry_path(path, name));
    if (identified)
        walk_ancestors.pop_back();
    return true;
}

} // namespace

bool scan_directory(const PathText& directory) {
    Directory* start = open_directory(directory);
    if (start == nullptr) {
        print_text(stderr, PT("Error opening directory '%s'.\n"), directory.c_str());
        return false;
    }
    bool listed = walk_directory(start, directory);
    close_directory(start);
    return listed;
}
