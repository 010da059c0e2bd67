// The POSIX file system: a node is a descriptor, and every name is reached relative to the node
// it is in with the *at calls, in the system's bytes (the wide build's text encoded first).
#include "platform/file_system_posix.h"
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

struct FsNode {
    int descriptor;
};

// A listing reads a descriptor of its own, so that closing it leaves the directory open.
struct FsListing {
    DIR* stream;
};

namespace {

int at_descriptor(const FsNode* at) {
    return at != nullptr ? at->descriptor : AT_FDCWD;
}

FsOpened open_node(FsNode* at, const PathText& name, FsOpenMode mode) {
    std::string bytes = system_bytes(name);
    int directory = at_descriptor(at);
    int descriptor = -1;
    switch (mode) {
    case FsOpenMode::directory:
    case FsOpenMode::kept_directory:
        descriptor = openat(directory, bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        break;
    case FsOpenMode::read:
        descriptor = open_without_waiting(directory, bytes.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case FsOpenMode::read_no_link:
        descriptor =
            openat(directory, bytes.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        break;
    case FsOpenMode::create:
        descriptor = openat(directory, bytes.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        break;
    }
    if (descriptor < 0)
        return FsOpened{nullptr, errno};
    return FsOpened{new FsNode{descriptor}, 0};
}

int close_node(FsNode* node) {
    int error = close(node->descriptor) == 0 ? 0 : errno;
    delete node;
    return error;
}

FsKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode))
        return FsKind::directory;
    if (S_ISREG(mode))
        return FsKind::regular;
    if (S_ISLNK(mode))
        return FsKind::link;
    return FsKind::other;
}

void fill_status(const struct stat& found, FsStatus* status) {
    status->kind = kind_of_mode(found.st_mode);
    status->size = static_cast<unsigned long long>(found.st_size);
    status->modified_seconds = static_cast<long long>(found.st_mtim.tv_sec);
    status->modified_nanoseconds = found.st_mtim.tv_nsec;
    status->device = found.st_dev;
    status->inode = found.st_ino;
}

// A followed status that fails as a link leading nowhere makes it (missing, a loop, a file in
// its way) asks for the link itself: only a link is then told, as such.
int status_of(FsNode* at, const PathText* name, FsFollow follow, FsStatus* status) {
    struct stat found;
    if (name == nullptr) {
        if (fstat(at->descriptor, &found) != 0)
            return errno;
        fill_status(found, status);
        return 0;
    }
    std::string bytes = system_bytes(*name);
    int directory = at_descriptor(at);
    int flags = follow == FsFollow::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(directory, bytes.c_str(), &found, flags) != 0) {
        int error = errno;
        if (follow != FsFollow::follow_or_link ||
            (error != ENOENT && error != ENOTDIR && error != ELOOP) ||
            fstatat(directory, bytes.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(found.st_mode))
            return error;
    }
    fill_status(found, status);
    return 0;
}

FsMoved read_node(FsNode* file, unsigned char* buffer, std::size_t capacity) {
    ssize_t count = read(file->descriptor, buffer, capacity);
    if (count < 0)
        return FsMoved{0, errno};
    return FsMoved{static_cast<std::size_t>(count), 0};
}

FsMoved write_node(FsNode* file, const unsigned char* bytes, std::size_t count) {
    ssize_t written = write(file->descriptor, bytes, count);
    if (written < 0)
        return FsMoved{0, errno};
    return FsMoved{static_cast<std::size_t>(written), 0};
}

int sync_node(FsNode* node) {
    return fsync(node->descriptor) == 0 ? 0 : errno;
}

int set_modified(FsNode* file, FsTime modified) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified.seconds);
    times[1].tv_nsec = modified.nanoseconds;
    return futimens(file->descriptor, times) == 0 ? 0 : errno;
}

int make_directory(FsNode* at, const PathText& name) {
    return mkdirat(at_descriptor(at), system_bytes(name).c_str(), 0777) == 0 ? 0 : errno;
}

int rename_noreplace(FsNode* at, const PathText& from, const PathText& to) {
    int directory = at_descriptor(at);
    return renameat2(directory, system_bytes(from).c_str(), directory, system_bytes(to).c_str(),
                     RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

int rename_node(FsNode* at, const PathText& from, const PathText& to) {
    int directory = at_descriptor(at);
    return renameat(directory, system_bytes(from).c_str(), directory, system_bytes(to).c_str()) == 0
               ? 0
               : errno;
}

int link_node(FsNode* at, const PathText& from, const PathText& to) {
    int directory = at_descriptor(at);
    return linkat(directory, system_bytes(from).c_str(), directory, system_bytes(to).c_str(), 0) ==
                   0
               ? 0
               : errno;
}

int sync_all(FsNode* directory) {
    return syncfs(directory->descriptor) == 0 ? 0 : errno;
}

FsOpened open_locked(FsNode* at, const PathText& name) {
    int descriptor = openat(at_descriptor(at), system_bytes(name).c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return FsOpened{nullptr, errno};
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EAGAIN ? EWOULDBLOCK : errno;
        close(descriptor);
        return FsOpened{nullptr, error};
    }
    return FsOpened{new FsNode{descriptor}, 0};
}

int remove_node(FsNode* at, const PathText& name) {
    return unlinkat(at_descriptor(at), system_bytes(name).c_str(), 0) == 0 ? 0 : errno;
}

FsListing* open_listing(FsNode* directory, int* error) {
    int descriptor = fcntl(directory->descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        *error = errno;
        close(descriptor);
        return nullptr;
    }
    // The duplicate shares the position of the directory's descriptor, where an earlier listing
    // ended: this one starts from the first entry.
    rewinddir(stream);
    auto* listing = new FsListing{stream};
    // cppcheck-suppress resourceLeak ; the listing owns the stream, closed by close_listing.
    return listing;
}

FsListed next_entry(FsListing* listing, PathText& name, EntryType* type) {
    // readdir gives no entry both at the end and on a failure; only errno tells them apart.
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and readdir is safe on a stream
    // that no other thread reads.
    const struct dirent* entry = readdir(listing->stream);
    if (entry == nullptr)
        return errno == 0 ? FsListed{ListingStep::end, 0} : FsListed{ListingStep::failed, errno};
    *type = entry->d_type == DT_REG   ? EntryType::regular_file
            : entry->d_type == DT_DIR ? EntryType::directory
                                      : EntryType::unknown;
    assign_system_text(name, entry->d_name, std::char_traits<char>::length(entry->d_name));
    return FsListed{ListingStep::entry, 0};
}

void close_listing(FsListing* listing) {
    closedir(listing->stream);
    delete listing;
}

bool has_type(long type, const long* types, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (types[i] == type)
            return true;
    }
    return false;
}

bool has_name(const char* name, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(names[i], name) == 0)
            return true;
    }
    return false;
}

// What the kernel's table of mounts says the file system of the device `device` is, without
// asking the file system anything (a share's server may never answer statfs): false where the
// table has no mount of that device (a btrfs subvolume's device is not its mount's).
bool where_by_mount_table(dev_t device, FsWhere* where) {
    static const char* const pseudo[] = {
        "proc",     "sysfs",   "debugfs", "tracefs",     "cgroup",     "cgroup2", "securityfs",
        "devpts",   "bpf",     "pstore",  "efivarfs",    "selinuxfs",  "smackfs", "nsfs",
        "configfs", "fusectl", "mqueue",  "binfmt_misc", "rpc_pipefs", "autofs",
    };
    static const char* const local[] = {
        "ext2", "ext3",  "ext4",  "xfs",      "btrfs",   "f2fs",    "tmpfs", "ramfs", "devtmpfs",
        "vfat", "msdos", "exfat", "squashfs", "overlay", "iso9660", "udf",   "erofs", "jfs",
    };
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
        const char* field = line; // the third field: MAJOR:MINOR of the mount's device
        for (int skipped = 0; skipped < 2 && field != nullptr; ++skipped) {
            field = std::strchr(field, ' ');
            field = field != nullptr ? field + 1 : nullptr;
        }
        if (field == nullptr)
            continue;
        char* end = nullptr;
        unsigned long major_number = std::strtoul(field, &end, 10);
        if (*end != ':')
            continue;
        unsigned long minor_number = std::strtoul(end + 1, &end, 10);
        if (*end != ' ' || makedev(static_cast<unsigned>(major_number),
                                   static_cast<unsigned>(minor_number)) != device)
            continue;
        const char* after = std::strstr(line, " - ");
        char type[64] = {};
        if (after == nullptr || std::sscanf(after + 3, "%63s", type) != 1)
            continue;
        found = true;
        if (has_name(type, pseudo, sizeof pseudo / sizeof *pseudo))
            *where = FsWhere::pseudo;
        else if (has_name(type, local, sizeof local / sizeof *local))
            *where = FsWhere::local;
        else
            *where = FsWhere::share; // FUSE, NFS, SMB and whatever does not say what it is
    }
    static_cast<void>(std::fclose(table));
    return found;
}

// The file systems of the kernel's own state, whose files are made as they are read, for the
// reader that reads them; those of local disks and of memory, whose open of a file asks no
// server. Told by the kernel's table of mounts where it lists the directory's device, else by
// statfs: every pseudo file system answers statfs; one that does not (FUSE may leave it
// unanswered) is taken for a share.
FsWhere where(FsNode* directory) {
    struct stat identity;
    FsWhere by_table = FsWhere::share;
    if (fstat(directory->descriptor, &identity) == 0 &&
        where_by_mount_table(identity.st_dev, &by_table))
        return by_table;
    static const long pseudo[] = {
        PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC,    TRACEFS_MAGIC,
        CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC, DEVPTS_SUPER_MAGIC,
        BPF_FS_MAGIC,       PSTOREFS_MAGIC,      EFIVARFS_MAGIC,   SELINUX_MAGIC,
        SMACK_MAGIC,        NSFS_MAGIC,
    };
    static const long local[] = {
        EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
        TMPFS_MAGIC,      RAMFS_MAGIC,           MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
        SQUASHFS_MAGIC,   OVERLAYFS_SUPER_MAGIC,
    };
    struct statfs status;
    if (fstatfs(directory->descriptor, &status) != 0)
        return FsWhere::share;
    long type = static_cast<long>(status.f_type);
    if (has_type(type, pseudo, sizeof pseudo / sizeof *pseudo))
        return FsWhere::pseudo;
    if (has_type(type, local, sizeof local / sizeof *local))
        return FsWhere::local;
    return FsWhere::share;
}

int descriptor_of(const FsNode* node) {
    return node->descriptor;
}

int descriptor_status(int descriptor, FsStatus* status) {
    struct stat found;
    if (fstat(descriptor, &found) != 0)
        return errno;
    fill_status(found, status);
    return 0;
}

} // namespace

// The open is made with O_NONBLOCK, so that it never waits for a FIFO's other end or a device. A
// regular file under another process's lease (a file server
// takes them) refuses that open with EAGAIN; it is opened again without O_NONBLOCK, waiting for
// the lease to be broken as any open would, and O_NONBLOCK is set afterwards. Only a lease makes
// such an open fail so; a FIFO never does. Returns the descriptor, or -1 with errno set. The
// descriptor stays non-blocking: files of disk file systems ignore that, and a file of a special
// file system whose read would wait for data (/proc/kmsg) fails the read instead of hanging.
int open_without_waiting(int directory, const char* name, int flags) {
    int descriptor = openat(directory, name, flags | O_NONBLOCK, 0666);
    if (descriptor >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return descriptor;
    descriptor = openat(directory, name, flags, 0666);
    if (descriptor >= 0 && fcntl(descriptor, F_SETFL, O_NONBLOCK) != 0) {
        int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

const FileSystem system_file_system = {
    open_node, close_node,    status_of,         read_node,        write_node,
    sync_node, set_modified,  make_directory,    rename_noreplace, rename_node,
    link_node, remove_node,   open_listing,      next_entry,       close_listing,
    where,     descriptor_of, descriptor_status, sync_all,         open_locked,
};
