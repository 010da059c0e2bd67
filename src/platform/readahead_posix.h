// What the POSIX read-ahead mechanisms share, and the one the chooser falls back on.
#pragma once

#include "platform/filesystem_posix.h"
#include "platform/readahead.h"

#include <cerrno>

// Opens each entry at once and asks the kernel to start reading its first chunk into the page
// cache; the walk's own read then finds it there.
extern const ReadAheadMechanism fadvise_mechanism;

// Why an open ahead that failed with `error` leaves the entry to its turn.
inline AheadSetback setback_of_open(int error) {
    return error == EMFILE || error == ENFILE ? AheadSetback::descriptors : AheadSetback::failed;
}
