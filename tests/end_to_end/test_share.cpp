// test_share: a passthrough FUSE file system over a source directory that behaves as shares
// seen in use do, for the end-to-end tests of reading from a share. It always stays in the
// foreground, so that the test that starts it holds its process and can end it (SIGKILL, then
// `fusermount3 -u -z MOUNTPOINT`) whatever it is doing, a lookup that never answers included.
//
//   test_share [--delay-us N] [--direct-io] [--short-reads N] [--fixed-times]
//              [--unlisted-lookups-hang] [--statfs-hangs] [--read-log FILE] SOURCE MOUNTPOINT
//
//   --delay-us N             wait N microseconds before answering each lookup, open and read
//   --direct-io              open every file with direct_io: the kernel keeps no page cache for
//                            it and hands each read to the share as it is asked
//   --short-reads N          answer every read of a file with at most N bytes (a read of a
//                            direct_io file comes back that short to the reader)
//   --fixed-times            report the same access, change and modification times for every
//                            entry, whatever is written to it, as some shares do
//   --unlisted-lookups-hang  never answer the lookup of a name that the source does not hold
//                            (the reader waits until the share's process ends)
//   --statfs-hangs           never answer statfs (the reader waits until the share's process
//                            ends)
//   --read-log FILE          append "PATH OFFSET BYTES" to FILE for every read the share has
//                            answered (PATH as below the mount point, from "/"), so that a test
//                            knows what a reader has been given
//
// The high-level API resolves paths itself: a lookup reaches getattr. Files can be created and
// written and directories made (a scanner writes its log into the tree it walks; a test makes
// its tree through the share).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

int source_descriptor = -1;
long delay_us = 0;
bool direct_io = false;
long short_reads = 0;
bool fixed_times = false;
bool unlisted_lookups_hang = false;
bool statfs_hangs = false;
int read_log = -1;

void wait_delay() {
    if (delay_us <= 0)
        return;
    timespec left = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The path below SOURCE: "/" is the source itself.
const char* relative(const char* path) {
    while (*path == '/')
        ++path;
    return *path == '\0' ? "." : path;
}

void* share_init(fuse_conn_info* connection, fuse_config* config) {
    config->use_ino = 1;
    if (connection->capable & FUSE_CAP_PARALLEL_DIROPS)
        connection->want |= FUSE_CAP_PARALLEL_DIROPS;
    return nullptr;
}

int share_getattr(const char* path, struct stat* status, fuse_file_info* file) {
    wait_delay();
    int result = file != nullptr
                     ? fstat(static_cast<int>(file->fh), status)
                     : fstatat(source_descriptor, relative(path), status, AT_SYMLINK_NOFOLLOW);
    if (result != 0 && errno == ENOENT && unlisted_lookups_hang) {
        // The request stays unanswered until the process ends.
        for (;;)
            pause();
    }
    if (result != 0)
        return -errno;
    if (fixed_times) {
        const timespec fixed = {1000000000, 0};
        status->st_atim = fixed;
        status->st_mtim = fixed;
        status->st_ctim = fixed;
    }
    return 0;
}

int share_readlink(const char* path, char* buffer, size_t size) {
    ssize_t length = readlinkat(source_descriptor, relative(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int share_opendir(const char* path, fuse_file_info* file) {
    int descriptor = openat(source_descriptor, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        int error = errno;
        close(descriptor);
        return -error;
    }
    file->fh = reinterpret_cast<uintptr_t>(stream);
    return 0;
}

// The whole listing in one call (offsets of 0): the library keeps it and hands it out.
int share_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
                  fuse_readdir_flags) {
    wait_delay();
    DIR* stream = reinterpret_cast<DIR*>(static_cast<uintptr_t>(file->fh));
    rewinddir(stream);
    for (;;) {
        errno = 0;
        // cppcheck-suppress readdirCalled ; one request reads the stream at a time
        dirent* entry = readdir(stream);
        if (entry == nullptr)
            return errno == 0 ? 0 : -errno;
        struct stat status = {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return 0;
    }
}

int share_releasedir(const char*, fuse_file_info* file) {
    closedir(reinterpret_cast<DIR*>(static_cast<uintptr_t>(file->fh)));
    return 0;
}

int opened(int descriptor, fuse_file_info* file) {
    if (descriptor < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    file->direct_io = direct_io ? 1 : 0;
    return 0;
}

int share_open(const char* path, fuse_file_info* file) {
    wait_delay();
    return opened(openat(source_descriptor, relative(path), file->flags | O_CLOEXEC), file);
}

int share_create(const char* path, mode_t mode, fuse_file_info* file) {
    return opened(openat(source_descriptor, relative(path), file->flags | O_CLOEXEC, mode), file);
}

int share_mkdir(const char* path, mode_t mode) {
    return mkdirat(source_descriptor, relative(path), mode) == 0 ? 0 : -errno;
}

int share_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    ssize_t count = pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int share_truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr)
        return ftruncate(static_cast<int>(file->fh), size) == 0 ? 0 : -errno;
    int descriptor = openat(source_descriptor, relative(path), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    int result = ftruncate(descriptor, size) == 0 ? 0 : -errno;
    close(descriptor);
    return result;
}

int share_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    wait_delay();
    if (short_reads > 0 && size > static_cast<size_t>(short_reads))
        size = static_cast<size_t>(short_reads);
    ssize_t count = pread(static_cast<int>(file->fh), buffer, size, offset);
    if (count < 0)
        return -errno;
    if (read_log >= 0)
        dprintf(read_log, "%s %lld %zd\n", path, static_cast<long long>(offset), count);
    return static_cast<int>(count);
}

int share_release(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int share_statfs(const char*, struct statvfs* status) {
    while (statfs_hangs)
        pause();
    return fstatvfs(source_descriptor, status) == 0 ? 0 : -errno;
}

int usage() {
    std::fprintf(stderr, "usage: test_share [--delay-us N] [--direct-io] [--short-reads N] "
                         "[--fixed-times] [--unlisted-lookups-hang] [--statfs-hangs] "
                         "[--read-log FILE] SOURCE "
                         "MOUNTPOINT\n");
    return 2;
}

bool number(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < 0 || parsed > 60000000)
        return false;
    *value = parsed;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* places[2] = {nullptr, nullptr};
    int place_count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--delay-us") == 0 && i + 1 < argc) {
            if (!number(argv[++i], &delay_us))
                return usage();
        } else if (std::strcmp(word, "--short-reads") == 0 && i + 1 < argc) {
            if (!number(argv[++i], &short_reads))
                return usage();
        } else if (std::strcmp(word, "--direct-io") == 0) {
            direct_io = true;
        } else if (std::strcmp(word, "--fixed-times") == 0) {
            fixed_times = true;
        } else if (std::strcmp(word, "--unlisted-lookups-hang") == 0) {
            unlisted_lookups_hang = true;
        } else if (std::strcmp(word, "--statfs-hangs") == 0) {
            statfs_hangs = true;
        } else if (std::strcmp(word, "--read-log") == 0 && i + 1 < argc) {
            read_log = open(argv[++i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (read_log < 0)
                return usage();
        } else if (word[0] != '-' && place_count < 2) {
            places[place_count++] = word;
        } else {
            return usage();
        }
    }
    if (place_count != 2)
        return usage();
    source_descriptor = open(places[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_descriptor < 0) {
        std::fprintf(stderr, "test_share: cannot open '%s': %s\n", places[0], std::strerror(errno));
        return 1;
    }

    fuse_operations operations = {};
    operations.init = share_init;
    operations.getattr = share_getattr;
    operations.readlink = share_readlink;
    operations.opendir = share_opendir;
    operations.readdir = share_readdir;
    operations.releasedir = share_releasedir;
    operations.open = share_open;
    operations.read = share_read;
    operations.create = share_create;
    operations.mkdir = share_mkdir;
    operations.write = share_write;
    operations.truncate = share_truncate;
    operations.release = share_release;
    operations.statfs = share_statfs;

    // Lookups that never answer each keep a thread: enough threads that the rest are served.
    char options[] = "fsname=test_share,subtype=test_share,max_threads=1000,max_idle_threads=1000";
    char dash_o[] = "-o";
    char foreground[] = "-f";
    char* fuse_argv[] = {argv[0], dash_o, options, foreground, const_cast<char*>(places[1]),
                         nullptr};
    return fuse_main(5, fuse_argv, &operations, nullptr);
}
