// The posix_fadvise look-ahead: the entry is opened at once, and the kernel is asked to start
// reading its first chunk into the page cache, so that the walk's own read finds it there.
#include "platform/readahead_mechanism.h"

#include <cerrno>
#include <fcntl.h>

void fadvise_start(AheadRequest& request) {
    request.done = true;
    int descriptor =
        openat(request.directory_descriptor, request.system_name.c_str(), entry_open_flags);
    if (descriptor < 0) {
        request.open_error = errno;
        return;
    }
    long long size = 0;
    request.opened = entry_of_descriptor(descriptor, &size);
    if (request.opened.outcome != OpenOutcome::opened)
        return;
    // The advice is counted like a chunk read into a buffer of the window's own, so that the
    // window never asks for more than its bytes at once. Its failure changes nothing: the
    // walk's read waits for the data as it would have anyway.
    request.capacity = reserve_first_chunk(size);
    if (request.capacity > 0)
        static_cast<void>(posix_fadvise(descriptor, 0, static_cast<off_t>(request.capacity),
                                        POSIX_FADV_WILLNEED));
}
