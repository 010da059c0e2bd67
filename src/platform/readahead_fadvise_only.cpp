// A POSIX build without io_uring: posix_fadvise is the one way of reading ahead.
#include "platform/readahead.h"
#include "platform/readahead_posix.h"

const ReadAheadMechanism* read_ahead_mechanism() {
    return &fadvise_mechanism;
}

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    return {&fadvise_mechanism};
}
