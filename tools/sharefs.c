/* sharefs: a passthrough FUSE file system over a source directory that behaves as shares seen in
 * use do: every lookup, getattr, open, read and directory read can wait a fixed delay (a network
 * file system, a remote disk), and the options below give the ways shares were seen to differ
 * from a local disk. The benchmark mounts it as its share with latency (bench/run --share) and
 * the end-to-end tests as their test share (tests/end_to_end/mounted_fixtures.h); it lives here,
 * beside neither, because both build it: the benchmark with the C compiler, the tests through
 * their CMake.
 *
 *   sharefs [--delay-us N] [--threads N] [-f] [--direct-io] [--short-reads N] [--fixed-times]
 *           [--unlisted-lookups-hang] [--statfs-hangs] [--read-log FILE] SOURCE MOUNTPOINT
 *
 *   --delay-us N             wait N microseconds before answering each lookup, getattr, open,
 *                            create, read and directory read (default 0: the cost of the
 *                            passthrough itself)
 *   --threads N              at most N requests served at once (default 256)
 *   -f                       stay in the foreground; without it sharefs detaches once mounted
 *   --direct-io              open every file with direct_io: the kernel keeps no page cache for
 *                            it and hands each read to the share as it is asked
 *   --short-reads N          answer every read of a file with at most N bytes (a read of a
 *                            direct_io file comes back that short to the reader)
 *   --fixed-times            report the same access, change and modification times for every
 *                            entry, whatever is written to it, as some shares do
 *   --unlisted-lookups-hang  never answer the lookup of a name that the source does not hold
 *                            (the reader waits until the share's process ends; each such lookup
 *                            keeps one of the --threads)
 *   --statfs-hangs           never answer statfs (the reader waits until the share's process
 *                            ends)
 *   --read-log FILE          append "PATH OFFSET BYTES" to FILE for every read the share has
 *                            answered (PATH as below the mount point, from "/"), so that a test
 *                            knows what a reader has been given
 *
 * Unmount with `fusermount3 -u MOUNTPOINT` (or end a foreground sharefs with Ctrl-C); a test that
 * runs it in the foreground holds its process and can end it (SIGKILL, then
 * `fusermount3 -u -z MOUNTPOINT`) whatever it is doing, a lookup that never answers included.
 * Many requests may wait at once: the loop is libfuse's multithreaded one, so a program that
 * keeps several requests in flight sees them served together, as from a real share. The
 * high-level API resolves paths itself: a lookup reaches getattr, so both are delayed once per
 * request; readdir gives each entry's type (from the source's listing), as disk file systems
 * do, so a walk needs no status query to tell files from directories. Files can be created,
 * written and truncated and directories made, without a delay but for the create (a scanner
 * writes its log into the tree it walks; a test makes its tree through the share); nothing else
 * changes the source.
 *
 *   cc -std=c11 -O2 -Wall -Wextra tools/sharefs.c $(pkg-config --cflags --libs fuse3) -o sharefs
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source_descriptor = -1;
static long delay_us = 0;
static int direct_io = 0;
static long short_reads = 0;
static int fixed_times = 0;
static int unlisted_lookups_hang = 0;
static int statfs_hangs = 0;
static int read_log = -1;

static void wait_delay(void) {
    if (delay_us <= 0)
        return;
    struct timespec left = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/* The path below SOURCE: "/" is the source itself. */
static const char* relative(const char* path) {
    while (*path == '/')
        ++path;
    return *path == '\0' ? "." : path;
}

static void* share_init(struct fuse_conn_info* connection, struct fuse_config* config) {
    config->use_ino = 1;
    /* Without this the kernel holds the directory's lock through each lookup, so lookups in one
       directory would wait for each other: a share serves them at once. */
    if (connection->capable & FUSE_CAP_PARALLEL_DIROPS)
        connection->want |= FUSE_CAP_PARALLEL_DIROPS;
    /* Reads ahead by the kernel go out as background requests: let as many wait as a reader
       keeps in flight. */
    connection->max_background = 128;
    connection->congestion_threshold = 96;
    return NULL;
}

static int share_getattr(const char* path, struct stat* status, struct fuse_file_info* file) {
    wait_delay();
    int result = file != NULL
                     ? fstat((int)file->fh, status)
                     : fstatat(source_descriptor, relative(path), status, AT_SYMLINK_NOFOLLOW);
    if (result != 0 && errno == ENOENT && unlisted_lookups_hang) {
        /* The request stays unanswered until the process ends. */
        for (;;)
            pause();
    }
    if (result != 0)
        return -errno;
    if (fixed_times) {
        const struct timespec fixed = {1000000000, 0};
        status->st_atim = fixed;
        status->st_mtim = fixed;
        status->st_ctim = fixed;
    }
    return 0;
}

static int share_readlink(const char* path, char* buffer, size_t size) {
    ssize_t length = readlinkat(source_descriptor, relative(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

static int share_opendir(const char* path, struct fuse_file_info* file) {
    int descriptor = openat(source_descriptor, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    DIR* stream = fdopendir(descriptor);
    if (stream == NULL) {
        int error = errno;
        close(descriptor);
        return -error;
    }
    file->fh = (uint64_t)(uintptr_t)stream;
    return 0;
}

/* The whole listing in one call (offsets of 0): the library keeps it and hands it out. */
static int share_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* file, enum fuse_readdir_flags flags) {
    (void)path;
    (void)offset;
    (void)flags;
    wait_delay();
    DIR* stream = (DIR*)(uintptr_t)file->fh;
    rewinddir(stream);
    for (;;) {
        errno = 0;
        /* readdir_r is deprecated; readdir is safe on a stream that one request reads. */
        // cppcheck-suppress readdirCalled
        struct dirent* entry = readdir(stream);
        if (entry == NULL)
            return errno == 0 ? 0 : -errno;
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &status, 0, 0) != 0)
            return 0;
    }
}

static int share_releasedir(const char* path, struct fuse_file_info* file) {
    (void)path;
    closedir((DIR*)(uintptr_t)file->fh);
    return 0;
}

static int opened(int descriptor, struct fuse_file_info* file) {
    if (descriptor < 0)
        return -errno;
    file->fh = (uint64_t)descriptor;
    file->direct_io = direct_io ? 1 : 0;
    return 0;
}

static int share_open(const char* path, struct fuse_file_info* file) {
    wait_delay();
    return opened(openat(source_descriptor, relative(path), file->flags | O_CLOEXEC), file);
}

static int share_create(const char* path, mode_t mode, struct fuse_file_info* file) {
    wait_delay();
    return opened(openat(source_descriptor, relative(path), file->flags | O_CLOEXEC, mode), file);
}

static int share_mkdir(const char* path, mode_t mode) {
    return mkdirat(source_descriptor, relative(path), mode) == 0 ? 0 : -errno;
}

static int share_write(const char* path, const char* buffer, size_t size, off_t offset,
                       struct fuse_file_info* file) {
    (void)path;
    ssize_t count = pwrite((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int share_truncate(const char* path, off_t size, struct fuse_file_info* file) {
    if (file != NULL)
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    int descriptor = openat(source_descriptor, relative(path), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    int result = ftruncate(descriptor, size) == 0 ? 0 : -errno;
    close(descriptor);
    return result;
}

static int share_read(const char* path, char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* file) {
    wait_delay();
    if (short_reads > 0 && size > (size_t)short_reads)
        size = (size_t)short_reads;
    ssize_t count = pread((int)file->fh, buffer, size, offset);
    if (count < 0)
        return -errno;
    if (read_log >= 0)
        dprintf(read_log, "%s %lld %zd\n", path, (long long)offset, count);
    return (int)count;
}

static int share_release(const char* path, struct fuse_file_info* file) {
    (void)path;
    close((int)file->fh);
    return 0;
}

static int share_statfs(const char* path, struct statvfs* status) {
    (void)path;
    while (statfs_hangs)
        pause();
    return fstatvfs(source_descriptor, status) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = share_init,
    .getattr = share_getattr,
    .readlink = share_readlink,
    .opendir = share_opendir,
    .readdir = share_readdir,
    .releasedir = share_releasedir,
    .open = share_open,
    .read = share_read,
    .create = share_create,
    .mkdir = share_mkdir,
    .write = share_write,
    .truncate = share_truncate,
    .release = share_release,
    .statfs = share_statfs,
};

static int usage(void) {
    fprintf(stderr, "usage: sharefs [--delay-us N] [--threads N] [-f] [--direct-io] "
                    "[--short-reads N] [--fixed-times] [--unlisted-lookups-hang] "
                    "[--statfs-hangs] [--read-log FILE] SOURCE MOUNTPOINT\n");
    return 2;
}

static int number(const char* text, long largest, long* value) {
    char* end = NULL;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < 0 || parsed > largest)
        return 0;
    *value = parsed;
    return 1;
}

int main(int argc, char** argv) {
    long threads = 256;
    int foreground = 0;
    const char* places[2] = {NULL, NULL};
    int place_count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "--delay-us") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 60000000, &delay_us))
                return usage();
        } else if (strcmp(word, "--threads") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 100000, &threads) || threads == 0)
                return usage();
        } else if (strcmp(word, "-f") == 0) {
            foreground = 1;
        } else if (strcmp(word, "--direct-io") == 0) {
            direct_io = 1;
        } else if (strcmp(word, "--short-reads") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 60000000, &short_reads))
                return usage();
        } else if (strcmp(word, "--fixed-times") == 0) {
            fixed_times = 1;
        } else if (strcmp(word, "--unlisted-lookups-hang") == 0) {
            unlisted_lookups_hang = 1;
        } else if (strcmp(word, "--statfs-hangs") == 0) {
            statfs_hangs = 1;
        } else if (strcmp(word, "--read-log") == 0 && i + 1 < argc) {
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
        fprintf(stderr, "sharefs: cannot open the directory '%s': %s\n", places[0],
                strerror(errno));
        return 1;
    }

    char options[256];
    snprintf(options, sizeof options,
             "fsname=sharefs,subtype=sharefs,max_threads=%ld,max_idle_threads=%ld", threads,
             threads);
    char* fuse_argv[6];
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = (char*)"-o";
    fuse_argv[fuse_argc++] = options;
    if (foreground)
        fuse_argv[fuse_argc++] = (char*)"-f";
    fuse_argv[fuse_argc++] = (char*)places[1];
    fuse_argv[fuse_argc] = NULL;
    return fuse_main(fuse_argc, fuse_argv, &operations, NULL);
}
