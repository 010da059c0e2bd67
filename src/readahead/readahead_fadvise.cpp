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

struct Done {
    AheadCompletion completion;
    bool opened; // an open's, whose descriptor is the window's once taken
};

Done done_list[most_done];
std::size_t first_done = 0;
std::size_t done_count = 0;
std::size_t passed = 0; // the first of them that enter has passed on, which next then gives

// There is room: the callers see to it before they make the operation.
void complete(AheadFile* file, int result, bool opened) {
    done_list[(first_done + done_count++) % most_done] = Done{{file, result}, opened};
}

bool set_up(bool /*on_share*/) {
    first_done = 0;
    done_count = 0;
    passed = 0;
    return true;
}

// The descriptors of opens whose completions were never taken are closed.
void tear_down() {
    passed = 0;
    for (; done_count > 0; --done_count, first_done = (first_done + 1) % most_done) {
        const Done& done = done_list[first_done];
        if (done.opened && done.completion.result >= 0)
            close(done.completion.result);
    }
}

bool open(AheadFile* file) {
    if (done_count == most_done)
        return false;
    int descriptor =
        openat(file->directory, file->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    complete(file, descriptor >= 0 ? descriptor : -errno, true);
    // cppcheck-suppress resourceLeak ; the completion holds the descriptor until the window takes
    // it, or tear_down closes it.
    return true;
}

// The advice's failure changes nothing: the walk's read at the file's turn waits for the data as
// it would have anyway.
bool read(AheadFile* file) {
    if (done_count == most_done)
        return false;
    static_cast<void>(posix_fadvise(file->descriptor, 0, static_cast<off_t>(file->capacity),
                                    POSIX_FADV_WILLNEED));
    close(file->descriptor);
    complete(file, 0, false);
    return true;
}

// The operations were made as they were queued; they complete as a call into the system would
// pass them on.
int enter(bool /*wait*/) {
    passed = done_count;
    return 0;
}

bool next(AheadCompletion* done) {
    if (passed == 0)
        return false;
    *done = done_list[first_done].completion;
    first_done = (first_done + 1) % most_done;
    --done_count;
    --passed;
    return true;
}

} // namespace

const ReadAheadMechanism fadvise_mechanism = {"posix_fadvise", true, set_up, tear_down, open, read,
                                              enter,           next};
