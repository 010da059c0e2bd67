// The walk's one traversal: the tree below a start directory handed out one event at a time in
// the walk's order (a directory's progress, its regular files in listing order, then each of its
// subdirectories with its whole tree), with a look further down the same stream for the
// read-ahead window.
#pragma once

#include "platform/filesystem.h"

// What the traversal met.
enum class WalkStep {
    entered,        // the directory at `path` was opened and listed: its files come next
    regular_file,   // the file at `path`, to be opened as `name` of `directory`
    status_failed,  // the status of the entry at `path` could not be had
    listing_failed, // the listing of the directory at `path` broke off; what it gave came already
    not_opened,     // the directory at `path` cannot be opened or listed
    loop,           // the directory at `path` is one of its own ancestors: not walked again
    end,            // the walk is complete
    left,           // (never handed out) the traversal is done with `directory`, which it closes
};

struct WalkEvent {
    WalkStep step;
    PathText path;        // as the walk shows it: the start directory, then a separator and a name
    Directory* directory; // regular_file: the directory it is listed in, open till the next event
    PathText name;        // regular_file, status_failed: the entry's name in its directory
    bool may_read_ahead;  // regular_file: the listing said it is a regular file, on a disk's file
                          // system, so it may be read before its turn
    bool read_ahead;      // regular_file: started in the read-ahead window, to be taken from it
};

// Starts the traversal at the directory `start`, and sets the bounds of the descriptors that the
// walk holds and of the read-ahead from the descriptors the process has left.
void start_traversal(const PathText& start);

// The next event in the walk's order; the first is `entered` or `not_opened` for the start
// directory, and after the last comes `end`. The event stays valid until the next call. When
// the read-ahead window runs, the traversal also moves further ahead and starts there the files
// it meets.
const WalkEvent& next_event();

// Ends the traversal: drops what was read ahead and closes every directory still open.
void end_traversal();
