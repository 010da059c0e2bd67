// Files and directory listings, in the build's width.
#pragma once

#include "text/text.h"

#include <cstdio>

// What kind of entry a path or a listed name is.
enum class EntryType {
    unknown, // the listing did not say; the status query tells
    directory,
    regular_file,
    other, // a FIFO, socket, device or anything else that is not read
};

// Identity of an open directory, used to recognise a directory met again.
struct DirectoryIdentity {
    unsigned long long device;
    unsigned long long inode;
};

// What the status query found for a path.
enum class StatusOutcome {
    known,         // `type` is the entry's type
    leads_nowhere, // a symbolic link whose target is missing or loops
    failed,        // the query failed otherwise
};

struct EntryStatus {
    StatusOutcome outcome;
    EntryType type; // only when outcome is known
};

// What the next read of a listing gave.
enum class ListingStep {
    entry,  // a name, and its type where the listing tells it
    end,    // the listing is complete
    failed, // the listing could not be read any further
};

// What opening a listed entry for reading gave.
enum class OpenOutcome {
    opened,      // `stream` is open for reading bytes
    not_regular, // the entry is no longer a regular file (replaced since the listing): not read
    failed,      // the open failed with `error`
};

struct EntryOpen {
    OpenOutcome outcome;
    std::FILE* stream; // only when opened
    int error;         // errno, only when failed
};

struct DirectoryListing; // an open directory listing; opaque outside the platform files

// The character that joins a directory's path and an entry's name.
extern const PathChar path_separator;

// Opens the file at `path` with the stdio `mode` ("r", "rb" or "w"). Returns the stream, or
// nullptr with errno set.
std::FILE* open_stream(const PathText& path, const char* mode);

// Opens `path` for listing. Returns nullptr when it does not lead to a directory that can be
// listed.
DirectoryListing* open_listing(const PathText& path);

// Reads the next entry: its bare name into `name`, and into `type` what the listing tells for
// certain (a directory or a regular file, not a link to one), else EntryType::unknown, for
// which the status query gives the answer one system call later.
ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type);

// The identity of the listed directory. Returns false when it cannot be had.
bool listing_identity(DirectoryListing* listing, DirectoryIdentity* identity);

void close_listing(DirectoryListing* listing);

// Opens the entry `name` of an open listing for reading bytes, relative to the listed directory
// rather than by the whole path. The open never waits (for a FIFO's writer or a device).
EntryOpen open_entry_stream(DirectoryListing* listing, const PathText& name);

// Queries the status of `path`, following links.
EntryStatus query_status(const PathText& path);
