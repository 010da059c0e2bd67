// What the walk's platform layer does on POSIX beyond the file system's table: stdio streams, the
// results' log, and the descriptors left. Paths reach the system as bytes; the wide build encodes
// them first.
#include "platform/filesystem.h"

#include "platform/file_system_posix.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

const PathChar path_separator = PT('/');

namespace {

// The log on an opened descriptor, when it is a regular file: emptied, and blocking, as a log
// that must be written in full needs. Of the status flags only O_NONBLOCK can have been set, so
// clearing them all clears it.
std::FILE* log_stream_of(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    if (fcntl(descriptor, F_SETFL, 0) != 0 || ftruncate(descriptor, 0) != 0)
        return nullptr;
    return fdopen(descriptor, "w");
}

} // namespace

std::FILE* open_stream(const PathText& path, const char* mode) {
    return std::fopen(system_bytes(path).c_str(), mode);
}

// A symbolic link at `path` is not followed (O_NOFOLLOW), so the log never overwrites the file
// it leads to; the open does not wait for a FIFO's reader; and nothing is emptied or written
// unless the file is a regular one.
std::FILE* create_log_stream(const PathText& path) {
    int descriptor = open_without_waiting(AT_FDCWD, system_bytes(path).c_str(),
                                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::FILE* stream = log_stream_of(descriptor);
    if (stream == nullptr)
        close(descriptor);
    return stream;
}

// The descriptors open now are counted in /proc/self/fd where it is mounted, else by asking for
// each number below the limit.
std::size_t descriptors_available() {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    std::size_t allowed = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t open_now = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        // cppcheck-suppress readdirCalled ; a listing of this thread's own
        while (const struct dirent* entry = readdir(listing))
            open_now += entry->d_name[0] != '.' ? 1u : 0u;
        closedir(listing);
        open_now -= open_now > 0 ? 1u : 0u; // the listing's own descriptor
    } else {
        for (std::size_t number = 0; number < allowed && number < 65536; ++number)
            open_now += fcntl(static_cast<int>(number), F_GETFD) != -1 ? 1u : 0u;
    }
    return open_now < allowed ? allowed - open_now : 0;
}
