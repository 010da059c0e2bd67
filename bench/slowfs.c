/* slowfs: a passthrough file system that answers every lookup, getattr, open, read and
 * directory read after a fixed delay, to stand for a share with latency (a network file
 * system, a remote disk). Files can be created, written and truncated (a scanner writes its
 * log into the tree it walks) without a delay; nothing else changes the source. Many requests may
 * wait at once: the loop is libfuse's multithreaded one, with as many threads as --threads allows,
 * so a program that keeps several requests in flight sees them served together, as from a real
 * share.
 *
 *   slowfs [--delay-us N] [--threads N] [-f] SOURCE MOUNTPOINT
 *
 *   --delay-us N  wait N microseconds before answering each request (default 0: the cost of
 *                 the passthrough itself)
 *   --threads N   at most N requests served at once (default 256)
 *   -f            stay in the foreground; without it slowfs detaches once mounted
 *
 * Unmount with `fusermount3 -u MOUNTPOINT` (or end a foreground slowfs with Ctrl-C). The
 * high-level API resolves paths itself: a lookup reaches getattr, so both are delayed once per
 * request; readdir gives each entry's type (from the source's listing), as disk file systems
 * do, so a walk needs no status query to tell files from directories.
 *
 *   cc -O2 -Wall -Wextra bench/slowfs.c $(pkg-config --cflags --libs fuse3) -o slowfs
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source_descriptor = -1;
static long delay_us = 0;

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

static void* slow_init(struct fuse_conn_info* connection, struct fuse_config* config) {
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

static int slow_getattr(const char* path, struct stat* status, struct fuse_file_info* file) {
    wait_delay();
    int result = file != NULL
                     ? fstat((int)file->fh, status)
                     : fstatat(source_descriptor, relative(path), status, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : -errno;
}

static int slow_readlink(const char* path, char* buffer, size_t size) {
    ssize_t length = readlinkat(source_descriptor, relative(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

static int slow_opendir(const char* path, struct fuse_file_info* file) {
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
static int slow_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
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

static int slow_releasedir(const char* path, struct fuse_file_info* file) {
    (void)path;
    closedir((DIR*)(uintptr_t)file->fh);
    return 0;
}

static int slow_open(const char* path, struct fuse_file_info* file) {
    wait_delay();
    int descriptor = openat(source_descriptor, relative(path), file->flags | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int slow_create(const char* path, mode_t mode, struct fuse_file_info* file) {
    wait_delay();
    int descriptor = openat(source_descriptor, relative(path), file->flags | O_CLOEXEC, mode);
    if (descriptor < 0)
        return -errno;
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int slow_write(const char* path, const char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* file) {
    (void)path;
    ssize_t count = pwrite((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int slow_truncate(const char* path, off_t size, struct fuse_file_info* file) {
    if (file != NULL)
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    int descriptor = openat(source_descriptor, relative(path), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -errno;
    int result = ftruncate(descriptor, size) == 0 ? 0 : -errno;
    close(descriptor);
    return result;
}

static int slow_read(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* file) {
    (void)path;
    wait_delay();
    ssize_t count = pread((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int slow_release(const char* path, struct fuse_file_info* file) {
    (void)path;
    close((int)file->fh);
    return 0;
}

static int slow_statfs(const char* path, struct statvfs* status) {
    (void)path;
    return fstatvfs(source_descriptor, status) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .readlink = slow_readlink,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .open = slow_open,
    .read = slow_read,
    .create = slow_create,
    .write = slow_write,
    .truncate = slow_truncate,
    .release = slow_release,
    .statfs = slow_statfs,
};

static int usage(void) {
    fprintf(stderr, "usage: slowfs [--delay-us N] [--threads N] [-f] SOURCE MOUNTPOINT\n");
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
    const char* places[2];
    int place_count = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 60000000, &delay_us))
                return usage();
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 100000, &threads) || threads == 0)
                return usage();
        } else if (strcmp(argv[i], "-f") == 0) {
            foreground = 1;
        } else if (argv[i][0] != '-' && place_count < 2) {
            places[place_count++] = argv[i];
        } else {
            return usage();
        }
    }
    if (place_count != 2)
        return usage();
    source_descriptor = open(places[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_descriptor < 0) {
        fprintf(stderr, "slowfs: cannot open the directory '%s': %s\n", places[0], strerror(errno));
        return 1;
    }

    char options[256];
    snprintf(options, sizeof options,
             "fsname=slowfs,subtype=slowfs,max_threads=%ld,max_idle_threads=%ld", threads, threads);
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
