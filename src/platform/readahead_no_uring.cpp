// Built without liburing: io_uring is never available, and posix_fadvise reads ahead.
#include "platform/readahead_mechanism.h"

bool uring_set_up() {
    return false;
}

void uring_start(AheadRequest& /*request*/) {}

void uring_finish(AheadRequest& /*request*/) {}

void uring_submit() {}
