/* libc_fault_shim: loaded with LD_PRELOAD into a program under test, it makes the program's
 * reads, writes and syncs of regular files fail or fall short as a busy system or a failing disk
 * makes them, as its environment says:
 *
 *   IMGRECOVER_SHIM_READ_EINTR_EVERY=N    every Nth read fails with EINTR, having read nothing
 *   IMGRECOVER_SHIM_READ_HALF_EVERY=N     every Nth read asks for half the bytes it was given
 *   IMGRECOVER_SHIM_WRITE_EINTR_EVERY=N   every Nth write fails with EINTR, having written nothing
 *   IMGRECOVER_SHIM_WRITE_HALF_EVERY=N    every Nth write writes half the bytes it was given
 *   IMGRECOVER_SHIM_FSYNC_EIO_EVERY=N     every Nth fsync, fdatasync or syncfs fails with EIO
 *   IMGRECOVER_SHIM_WRITE_ENOSPC_AFTER=B  the disk is full once B bytes have been written: the
 *                                         write that reaches B writes what fits, every later one
 *                                         fails with ENOSPC
 *   IMGRECOVER_SHIM_REPORT=FILE           a line is appended to FILE for every fault made
 *                                         ("read EINTR", "read half", "write EINTR", "write half",
 *                                         "fsync EIO", "write ENOSPC"), so that a test knows the
 *                                         faults reached the program
 *
 * Only calls on a descriptor of a regular file are counted and faulted: the standard streams are
 * pipes or terminals for the harness, which reads them whole, and a directory's fsync is left
 * alone; syncfs, which syncs every file of a file system through any descriptor on it, is always
 * counted. "Every Nth" counts the calls of one kind (reads: read and pread; writes: write and
 * pwrite; syncs: fsync, fdatasync and syncfs) on regular files across the whole process, from its start;
 * a call that is both the Nth for EINTR and for half fails with EINTR. A half of one byte is that
 * byte, so a read never returns 0 before the end of its file. N of EINTR is at least 2, so that
 * the call tried again goes through.
 *
 * Only what the program asks of libc by these names passes here: libc's own stdio (fread,
 * fwrite, the logs) calls the system directly and is never faulted, nor are reads that io_uring
 * makes in the kernel. readv, writev and preadv2 are left alone: the programs move no data with
 * them (preadv2 only asks whether a page is cached).
 */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*read_call)(int, void*, size_t);
typedef ssize_t (*write_call)(int, const void*, size_t);
typedef ssize_t (*pread_call)(int, void*, size_t, off_t);
typedef ssize_t (*pwrite_call)(int, const void*, size_t, off_t);
typedef int (*sync_call)(int);

static read_call real_read;
static write_call real_write;
static pread_call real_pread;
static pread_call real_pread64;
static pwrite_call real_pwrite;
static pwrite_call real_pwrite64;
static sync_call real_fsync;
static sync_call real_fdatasync;
static sync_call real_syncfs;

/* The rules of one kind of transfer, reads or writes, and its count of calls. */
struct Transfers {
    atomic_long calls;
    long eintr_every;
    long half_every;
    const char* interrupted; /* as reported */
    const char* halved;
};

static struct Transfers reads = {.interrupted = "read EINTR", .halved = "read half"};
static struct Transfers writes = {.interrupted = "write EINTR", .halved = "write half"};
static long fsync_eio_every;
static long long write_enospc_after = -1;
static const char* report_path;

static atomic_long syncs;
static atomic_llong written;

/* The number in the variable `name`, 0 where it is not set; a value that is not a number of at
   least `least` ends the program, so that a mistyped case cannot pass unfaulted. */
static long long setting(const char* name, long long least) {
    const char* text = getenv(name);
    if (text == NULL)
        return 0;
    char* end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < least) {
        fprintf(stderr, "libc_fault_shim: %s=%s is not a number of at least %lld\n", name, text,
                least);
        _exit(125);
    }
    return value;
}

/* Sets the function pointer at `call` to the next definition of `name` after the shim's (libc's),
   copied as POSIX allows a dlsym result to be. */
static void find(void* call, const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        fprintf(stderr, "libc_fault_shim: no %s after the shim\n", name);
        _exit(125);
    }
    memcpy(call, &symbol, sizeof symbol);
}

/* Called by the loader, and by the first call that comes before it did (another library's
   constructor). */
__attribute__((constructor)) static void set_up(void) {
    if (real_read != NULL)
        return;
    find(&real_write, "write");
    find(&real_pread, "pread");
    find(&real_pread64, "pread64");
    find(&real_pwrite, "pwrite");
    find(&real_pwrite64, "pwrite64");
    find(&real_fsync, "fsync");
    find(&real_fdatasync, "fdatasync");
    find(&real_syncfs, "syncfs");
    reads.eintr_every = (long)setting("IMGRECOVER_SHIM_READ_EINTR_EVERY", 2);
    reads.half_every = (long)setting("IMGRECOVER_SHIM_READ_HALF_EVERY", 1);
    writes.eintr_every = (long)setting("IMGRECOVER_SHIM_WRITE_EINTR_EVERY", 2);
    writes.half_every = (long)setting("IMGRECOVER_SHIM_WRITE_HALF_EVERY", 1);
    fsync_eio_every = (long)setting("IMGRECOVER_SHIM_FSYNC_EIO_EVERY", 1);
    if (getenv("IMGRECOVER_SHIM_WRITE_ENOSPC_AFTER") != NULL)
        write_enospc_after = setting("IMGRECOVER_SHIM_WRITE_ENOSPC_AFTER", 0);
    report_path = getenv("IMGRECOVER_SHIM_REPORT");
    find(&real_read, "read"); /* last: it says the rest are set */
}

static int is_regular_file(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

/* Appends `what` to the report, leaving errno as it was. */
static void report(const char* what) {
    if (report_path == NULL)
        return;
    int saved = errno;
    int descriptor = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
        char line[32];
        int length = snprintf(line, sizeof line, "%s\n", what);
        if (length > 0)
            (void)real_write(descriptor, line, (size_t)length);
        close(descriptor);
    }
    errno = saved;
}

/* The bytes a transfer of `size` asks for, the next call of the kind `transfers`, or -1 with
   errno EINTR where it is to fail. */
static ssize_t transfer_size(struct Transfers* transfers, size_t size) {
    long count = atomic_fetch_add(&transfers->calls, 1) + 1;
    if (transfers->eintr_every > 0 && count % transfers->eintr_every == 0) {
        report(transfers->interrupted);
        errno = EINTR;
        return -1;
    }
    if (transfers->half_every > 0 && count % transfers->half_every == 0 && size > 1) {
        report(transfers->halved);
        return (ssize_t)(size / 2);
    }
    return (ssize_t)size;
}

/* The bytes a read of `size` on `descriptor` asks for, or -1 with errno EINTR where it is to
   fail. */
static ssize_t read_size(int descriptor, size_t size) {
    return is_regular_file(descriptor) ? transfer_size(&reads, size) : (ssize_t)size;
}

/* The bytes a write of `size` on `descriptor` writes, or -1 with errno EINTR or ENOSPC where it
   is to fail. */
static ssize_t write_size(int descriptor, size_t size) {
    if (!is_regular_file(descriptor))
        return (ssize_t)size;
    ssize_t asked = transfer_size(&writes, size);
    if (asked <= 0 || write_enospc_after < 0)
        return asked;
    long long room = write_enospc_after - atomic_load(&written);
    if (room <= 0) {
        report("write ENOSPC");
        errno = ENOSPC;
        return -1;
    }
    return (long long)asked > room ? (ssize_t)room : asked;
}

/* `count`, the result of a write on `descriptor`, counted towards a full disk. */
static ssize_t counted(int descriptor, ssize_t count) {
    if (count > 0 && is_regular_file(descriptor))
        atomic_fetch_add(&written, (long long)count);
    return count;
}

static int sync_fails(int descriptor, int any_file) {
    if ((!any_file && !is_regular_file(descriptor)) || fsync_eio_every == 0 ||
        (atomic_fetch_add(&syncs, 1) + 1) % fsync_eio_every != 0)
        return 0;
    report("fsync EIO");
    errno = EIO;
    return 1;
}

ssize_t read(int descriptor, void* buffer, size_t size) {
    set_up();
    ssize_t asked = read_size(descriptor, size);
    return asked < 0 ? -1 : real_read(descriptor, buffer, (size_t)asked);
}

ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
    set_up();
    ssize_t asked = read_size(descriptor, size);
    return asked < 0 ? -1 : real_pread(descriptor, buffer, (size_t)asked, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t size, off_t offset) {
    set_up();
    ssize_t asked = read_size(descriptor, size);
    return asked < 0 ? -1 : real_pread64(descriptor, buffer, (size_t)asked, offset);
}

ssize_t write(int descriptor, const void* buffer, size_t size) {
    set_up();
    ssize_t asked = write_size(descriptor, size);
    return asked < 0 ? -1 : counted(descriptor, real_write(descriptor, buffer, (size_t)asked));
}

ssize_t pwrite(int descriptor, const void* buffer, size_t size, off_t offset) {
    set_up();
    ssize_t asked = write_size(descriptor, size);
    return asked < 0 ? -1
                     : counted(descriptor, real_pwrite(descriptor, buffer, (size_t)asked, offset));
}

ssize_t pwrite64(int descriptor, const void* buffer, size_t size, off_t offset) {
    set_up();
    ssize_t asked = write_size(descriptor, size);
    return asked < 0
               ? -1
               : counted(descriptor, real_pwrite64(descriptor, buffer, (size_t)asked, offset));
}

int fsync(int descriptor) {
    set_up();
    return sync_fails(descriptor, 0) ? -1 : real_fsync(descriptor);
}

int fdatasync(int descriptor) {
    set_up();
    return sync_fails(descriptor, 0) ? -1 : real_fdatasync(descriptor);
}

int syncfs(int descriptor) {
    set_up();
    return sync_fails(descriptor, 1) ? -1 : real_syncfs(descriptor);
}
