// A POSIX build without io_uring: posix_fadvise is the one mechanism.
#include "readahead/readahead.h"

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    return {&fadvise_mechanism};
}
