// The directory walk: list a directory, digest and look up its regular files, collect its
// subdirectories, then walk each of them after the listing is closed. The listings and the
// opens come from the cursor (lookahead.cpp), which may have read them ahead.
#include "walk/walk.h"

#include "database/database.h"
#include "digest/digest.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "progress/progress.h"
#include "results/results.h"
#include "walk/lookahead.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The directories being walked, from the start directory down to the one being listed.
std::vector<DirectoryIdentity> walk_ancestors;

bool is_ancestor(const DirectoryIdentity& identity) {
    for (const DirectoryIdentity& ancestor : walk_ancestors) {
        if (same_directory(ancestor, identity))
            return true;
    }
    return false;
}

// The path on standard error, then the system's error text on standard output.
void report_unreadable(const PathChar* format, const PathText& path, int error) {
    print_text(stderr, format, path.c_str());
    std::string line = "Error: " + std::to_string(error) + ": " + std::strerror(error) + "\n";
    // A failed write to standard output is found by its error flag at the end of the run.
    static_cast<void>(write_bytes(stdout, line.data(), line.size()));
}

// Digests the regular file at `path`, the entry `name` of `directory`, and reports it when the
// database lists it.
void handle_file(const PathText& path, Directory* directory, const PathText& name) {
    FileDigest digest = opened_digest(take_entry_open(directory, name));
    switch (digest.outcome) {
    case DigestOutcome::digested:
        progress_file_digested();
        if (find_digest(digest.text)) {
            report_match(path);
            progress_match();
        }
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

// Whether the entry at `path` has a type: the listing's, or else the status query's. Returns
// false when the entry is passed over for want of one.
bool has_type(const PathText& path, const ListedEntry& entry) {
    if (entry.status == StatusOutcome::failed)
        print_text(stderr, PT("Error getting status of '%s'.\n"), path.c_str());
    return entry.status == StatusOutcome::known;
}

// Handles the entry at `path`, listed in `directory`, by its type: a regular file is digested
// and looked up; a directory waits for the listing's end; anything else is passed over.
void handle_entry(const PathText& path, Directory* directory, const ListedEntry& entry) {
    if (has_type(path, entry) && entry.type == EntryType::regular_file)
        handle_file(path, directory, entry.name);
}

// `directory`'s path, the separator and `name`.
PathText entry_path(const PathText& directory, const PathText& name) {
    return directory + path_separator + name;
}

// Handles every entry of the listing in its order. The composed path is built in one buffer,
// reused for every entry. A listing that fails part-way is reported; what it gave until then is
// kept.
void handle_entries(Directory* directory, const Listing& listing, const PathText& directory_path) {
    PathText path = entry_path(directory_path, PathText());
    const std::size_t prefix_length = path.size();
    for (const ListedEntry& entry : listing.entries) {
        path.resize(prefix_length);
        path += entry.name;
        handle_entry(path, directory, entry);
    }
    if (listing.last == ListingStep::failed)
        print_text(stderr, PT("Error reading directory '%s'.\n"), directory_path.c_str());
}

bool walk_directory(Directory* directory, const PathText& path);

// Opens the subdirectory at `path`, `name` in `parent`, walks it and closes it.
void walk_subdirectory(const PathText& path, Directory* parent, const PathText& name) {
    Directory* directory = take_subdirectory(parent, name);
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
    const Listing& listing = take_listing(directory);
    if (!listing.opened) {
        print_text(stderr, PT("Error opening directory '%s'.\n"), path.c_str());
        return false;
    }
    print_text(stderr, PT("Scanning: %s\n"), path.c_str());
    progress_directory(path);
    handle_entries(directory, listing, path);
    // Copied: the listing lasts only until the first subdirectory is taken.
    const std::vector<PathText> pending_dirs = walked_subdirectories(listing);

    if (identified)
        walk_ancestors.push_back(identity);
    for (const PathText& name : pending_dirs)
        walk_subdirectory(entry_path(path, name), directory, name);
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
    start_cursor(start);
    bool listed = walk_directory(start, directory);
    end_cursor();
    close_directory(start);
    return listed;
}
