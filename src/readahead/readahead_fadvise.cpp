// The posix_fadvise mechanism, where io_uring cannot be set up (a container's seccomp filter, an
// old kernel, a build without liburing): each file is opened at once on the walk's thread and the
// kernel is asked to start reading its first bytes into the page cache; nothing is read into the
// window's buffer, so every file but an empty one is read at its turn, from the cache.
#include "readahead/readahead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The completions made and not yet taken: at most an open and a read of every file of a window.
const std::size_t most_done = 512;

AheadCompletion done_list[most_done];
std::size_t first_done = 0;
std::size_t done_count = 0;

bool complete(AheadFile* file, int result) {
    if (done_count == most_done)
        return false;
    done_list[(first_done + done_count++) % most_done] = AheadCompletion{file, result};
    return true;
}

bool set_up() {
    first_done = 0;
    done_count = 0;
    return true;
}

void tear_down() {}

bool open(AheadFile* file) {
    if (done_count == most_done)
        return false;
    int descriptor =
        openat(file->directory, file->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    return complete(file, descriptor >= 0 ? descriptor : -errno);
}

// The advice's failure changes nothing: the walk's read at the file's turn waits for the data as
// it would have anyway.
bool read(AheadFile* file) {
    if (done_count == most_done)
        return false;
    static_cast<void>(posix_fadvise(file->descriptor, 0, static_cast<off_t>(file->capacity),
                                    POSIX_FADV_WILLNEED));
    close(file->descriptor);
    return complete(file, 0);
}

int enter(bool /*wait*/) {
    return 0;
}

bool next(AheadCompletion* done) {
    if (done_count == 0)
        return false;
    *done = done_list[first_done];
    first_done = (first_done + 1) % most_done;
    --done_count;
    return true;
}

} // namespace

const ReadAheadMechanism fadvise_mechanism = {"posix_fadvise", set_up, tear_down, open, read,
                                              enter,           next};
