// The directory walk: list a directory, digest and look up its regular files, collect its
// subdirectories, then walk each of them after the listing is closed.
#include "walk/walk.h"

#include "database/database.h"
#include "digest/digest.h"
#include "driver/driver.h"

#include <vector>

int match_count = 0;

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

void report_match(const PathText& path) {
    print_text(stdout, PT("MATCH: %s\n"), path.c_str());
    write_log(PT("%s\n"), path.c_str());
    ++match_count;
}

// Handles one entry by its type (`type_bits` from the listing, or 0 to query its status): a
// directory is collected, a regular file is digested and looked up, anything else is passed over.
void handle_entry(DirectoryListing* listing, const PathText& name, const PathText& path,
                  unsigned type_bits, std::vector<PathText>& pending_dirs) {
    EntryStatus status = {type_bits};
    int queried = type_bits != 0 ? 0 : query_status(path, &status);
    if (queried < 0)
        print_text(stderr, PT("Error getting status of '%s'.\n"), path.c_str());
    if (queried != 0)
        return;
    if (status.type_bits == 0x4000) {
        if (!is_dot_name(name))
            pending_dirs.push_back(path);
    } else if (status.type_bits == 0x8000) {
        if (find_digest(file_digest(listing, name, path)))
            report_match(path);
    }
}

// Handles every entry of the listing in its order and returns the subdirectories it gave. The
// composed path is built in one buffer, reused for every entry.
std::vector<PathText> list_entries(DirectoryListing* listing, const PathText& directory) {
    std::vector<PathText> pending_dirs;
    PathText path = directory;
    path += path_separator;
    const std::size_t prefix_length = path.size();
    PathText name;
    unsigned type_bits;
    while (next_entry(listing, name, &type_bits)) {
        path.resize(prefix_length);
        path += name;
        handle_entry(listing, name, path, type_bits, pending_dirs);
    }
    return pending_dirs;
}

} // namespace

void scan_directory(const PathText& directory) {
    DirectoryListing* listing = open_listing(directory);
    if (listing == nullptr) {
        print_text(stderr, PT("Error opening directory '%s'.\n"), directory.c_str());
        return;
    }
    DirectoryIdentity identity;
    bool identified = listing_identity(listing, &identity) == 0;
    if (identified && is_ancestor(identity)) {
        close_listing(listing);
        print_text(stderr, PT("Skipping directory loop '%s'.\n"), directory.c_str());
        return;
    }
    print_text(stderr, PT("Scanning: %s\n"), directory.c_str());
    std::vector<PathText> pending_dirs = list_entries(listing, directory);
    close_listing(listing);

    if (identified)
        walk_ancestors.push_back(identity);
    for (const PathText& subdirectory : pending_dirs)
        scan_directory(subdirectory);
    if (identified)
        walk_ancestors.pop_back();
}
