// The walk's one traversal: the tree below a start directory handed out one event at a time in
// the walk's order (a directory's progress, its regular files in listing order, then each of its
// subdirectories with its whole tree). Each file's contents come from the build's file source,
// which asks the traversal for the files ahead as far as it wants them.
#pragma once

#include "platform/filesystem.h"
#include "source/file_source.h"

// What the traversal met.
enum class WalkStep {
    entered,        // the directory at `path` was opened and listed: its files come next
    regular_file,   // the file at `path`, listed as a regular file: its contents from event_file
    status_failed,  // the status of the entry at `path` could not be had
    listing_failed, // the listing of the directory at `path` broke off; what it gave came already
    not_opened,     // the directory at `path` cannot be opened or listed
    loop,           // the directory at `path` is one of its own ancestors: not walked again
    end,            // the walk is complete
};

struct WalkEvent {
    WalkStep step;
    PathText path; // as the walk shows it: the start directory, then a separator and a name
};

// A traversal's whole state, held by its caller from start_traversal to end_traversal.
struct Traversal;

// Starts a traversal at the directory `start`, and sets how many directory descriptors the walk
// holds from the descriptors the process has left.
Traversal* start_traversal(const PathText& start);

// The next event in the walk's order; the first is `entered` or `not_opened` for the start
// directory, and after the last comes `end`. The event stays valid until the next call.
const WalkEvent& next_event(Traversal* traversal);

// The contents of the file of the regular_file event just handed out (see file_at_turn);
// event_file_done once they have been digested.
FileContents event_file(Traversal* traversal);
void event_file_done(const FileContents& contents);

// Ends the traversal: drops the files offered and not taken, closes every directory still open
// and lets go of the traversal.
void end_traversal(Traversal* traversal);
