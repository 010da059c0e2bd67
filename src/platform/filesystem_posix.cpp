// POSIX files and listings: stdio streams, dirent listings and stat. Paths reach the system as
// bytes; the wide build encodes them first.
#include "platform/filesystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

const PathChar path_separator = PT('/');

// An open directory is its descriptor: entries and subdirectories are opened relative to it, so
// no system call is handed more than one name, however deep the directory lies. A directory can
// give its descriptor back while the walk is deeper down (see held_directories) and keeps what
// it needs to take one again: its parent, its name there (or the path it was opened by) and the
// identity it had when first opened.
struct Directory {
    int descriptor;    // -1 while given back
    Directory* parent; // nullptr for a directory opened by path
    std::string name;  // the system's bytes of its name in `parent`, or of its path
    DirectoryIdentity identity;
    bool identified; // false keeps the descriptor: without an identity no re-open can be checked
    unsigned long long last_use;
    long file_system_type; // statfs's f_type once asked, 0 before or where statfs is not answered
    bool file_system_asked;
};

// An open file is its descriptor, read with read(2) straight into the caller's buffer.
struct OpenFile {
    int descriptor;
};

// A listing reads a descriptor of its own, so that closing it leaves the directory open.
struct DirectoryListing {
    DIR* stream;
};

namespace {

// The directories that hold a descriptor, at most held_directory_limit of them (and beyond it
// only the one in use). Opening one more first gives back the descriptor of the one least
// recently used that is not the one the open is made from: in a walk,
// the highest of the ancestors still holding one, which is not needed again until the walk comes
// back up to it. A directory without an identity is not among them and keeps its descriptor.
std::size_t held_directory_limit = 32;
std::vector<Directory*> held_directories;
unsigned long long use_clock = 0;

const int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The system's bytes of a path: the 8-bit build's text itself, the wide build's text encoded
// into a string that the caller owns.
[[maybe_unused]] const std::string& system_path(const std::string& path) {
    return path;
}

template <typename Char> std::string system_path(const std::basic_string<Char>& path) {
    std::string encoded;
    append_system_text(encoded, path.data(), path.size());
    return encoded;
}

EntryType type_of_mode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryType::directory;
    if (S_ISREG(mode))
        return EntryType::regular_file;
    return EntryType::other;
}

bool is_link_leading_nowhere(int directory, const char* name, int status_error) {
    if (status_error != ENOENT && status_error != ENOTDIR && status_error != ELOOP)
        return false;
    struct stat link;
    return fstatat(directory, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
}

EntryOpen open_failed(int error) {
    return EntryOpen{OpenOutcome::failed, nullptr, error};
}

// Opens `name` in `directory` with `flags` and O_NONBLOCK, so that the open never waits for a
// FIFO's other end or a device. A regular file under another process's lease (a file server
// takes them) refuses that open with EAGAIN; it is opened again without O_NONBLOCK, waiting for
// the lease to be broken as any open would, and O_NONBLOCK is set afterwards. Only a lease makes
// such an open fail so; a FIFO never does. Returns the descriptor, or -1 with errno set.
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

// The file on an opened descriptor, ready to be read, when it is a regular file; otherwise the
// descriptor is closed. The descriptor stays non-blocking: files of disk file systems ignore that,
// and a file of a special file system whose read would wait for data (/proc/kmsg) fails the read
// instead of hanging the run.
EntryOpen regular_file_of(int descriptor) {
    struct stat status;
    EntryOpen opened{OpenOutcome::not_regular, nullptr, 0};
    if (fstat(descriptor, &status) != 0)
        opened = open_failed(errno);
    else if (S_ISREG(status.st_mode))
        return EntryOpen{OpenOutcome::opened, new OpenFile{descriptor}, 0};
    close(descriptor);
    return opened;
}

ChunkRead waiting_read(int descriptor, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = read(descriptor, buffer, capacity);
        if (count >= 0)
            return ChunkRead{buffer, static_cast<std::size_t>(count), 0};
        if (errno != EINTR)
            return ChunkRead{buffer, 0, errno};
    }
}

bool identity_of(int descriptor, DirectoryIdentity* identity) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    return true;
}

bool has_identity(int descriptor, const DirectoryIdentity& expected) {
    DirectoryIdentity found{0, 0};
    return identity_of(descriptor, &found) && found.device == expected.device &&
           found.inode == expected.inode;
}

void mark_used(Directory* directory) {
    directory->last_use = ++use_clock;
}

void stop_holding(const Directory* directory) {
    for (auto at = held_directories.begin(); at != held_directories.end(); ++at) {
        if (*at == directory) {
            held_directories.erase(at);
            return;
        }
    }
}

// Closes the directory's descriptor, if it has one.
void give_back(Directory* directory) {
    if (directory->descriptor < 0)
        return;
    close(directory->descriptor);
    directory->descriptor = -1;
    stop_holding(directory);
}

// Keeps the number of held descriptors below the limit, so that one more can be opened from
// `in_use` (nullptr when none is), which keeps its own: when only it is left, the limit is passed
// by what it holds.
void make_room(const Directory* in_use) {
    while (held_directories.size() >= held_directory_limit) {
        Directory* oldest = nullptr;
        for (Directory* held : held_directories) {
            if (held != in_use && (oldest == nullptr || held->last_use < oldest->last_use))
                oldest = held;
        }
        if (oldest == nullptr)
            return;
        give_back(oldest);
    }
}

void hold(Directory* directory, int descriptor) {
    directory->descriptor = descriptor;
    mark_used(directory);
    if (!directory->identified)
        return;
    make_room(nullptr);
    held_directories.push_back(directory);
}

// Opens `directory`'s name in its parent, which holds its descriptor (or, for a directory opened
// by path, that path), and keeps the descriptor when it leads to the directory first opened there.
bool reopen_in_parent(Directory* directory) {
    Directory* parent = directory->parent;
    make_room(parent);
    int descriptor = openat(parent != nullptr ? parent->descriptor : AT_FDCWD,
                            directory->name.c_str(), directory_flags);
    if (descriptor < 0)
        return false;
    if (!has_identity(descriptor, directory->identity)) {
        close(descriptor);
        errno = ENOENT; // the directory first opened is no longer at that name
        return false;
    }
    hold(directory, descriptor);
    return true;
}

// Takes a descriptor again for a directory that gave its own back, from its nearest ancestor
// that holds one (or from the path of the directory the walk started at), name by name, each
// directory on the way checked to be the one first opened.
bool reopen(Directory* directory) {
    std::vector<Directory*> way_down;
    for (Directory* ancestor = directory; ancestor != nullptr && ancestor->descriptor < 0;
         ancestor = ancestor->parent)
        way_down.push_back(ancestor);
    for (auto at = way_down.rbegin(); at != way_down.rend(); ++at) {
        if (!reopen_in_parent(*at))
            return false;
    }
    return true;
}

// The directory's descriptor, taken again if it was given back; -1 with errno set when that
// fails.
int descriptor_of(Directory* directory) {
    if (directory->descriptor < 0 && !reopen(directory))
        return -1;
    mark_used(directory);
    return directory->descriptor;
}

// When `directory` holds a descriptor and its parent gave its own back, a descriptor for the
// parent through "..": one call, where re-opening by names takes one per level from the nearest
// open ancestor. -1 when there is none. A directory reached through a link has another "..",
// which the check of identity turns down; the parent is then re-opened by names when used.
int parent_descriptor_through_dot_dot(const Directory* directory) {
    const Directory* parent = directory->parent;
    if (directory->descriptor < 0 || parent == nullptr || parent->descriptor >= 0)
        return -1;
    int descriptor = openat(directory->descriptor, "..", directory_flags);
    if (descriptor >= 0 && !has_identity(descriptor, parent->identity)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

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

Directory* new_directory(int descriptor, Directory* parent, std::string name) {
    if (descriptor < 0)
        return nullptr;
    auto* directory = new Directory{-1, parent, std::move(name), {0, 0}, false, 0, 0, false};
    directory->identified = identity_of(descriptor, &directory->identity);
    hold(directory, descriptor);
    return directory;
}

} // namespace

std::FILE* open_stream(const PathText& path, const char* mode) {
    return std::fopen(system_path(path).c_str(), mode);
}

// A symbolic link at `path` is not followed (O_NOFOLLOW), so the log never overwrites the file
// it leads to; the open does not wait for a FIFO's reader; and nothing is emptied or written
// unless the file is a regular one.
std::FILE* create_log_stream(const PathText& path) {
    int descriptor = open_without_waiting(AT_FDCWD, system_path(path).c_str(),
                                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::FILE* stream = log_stream_of(descriptor);
    if (stream == nullptr)
        close(descriptor);
    return stream;
}

Directory* open_directory(const PathText& path) {
    std::string bytes = system_path(path);
    return new_directory(open(bytes.c_str(), directory_flags), nullptr, bytes);
}

Directory* open_subdirectory(Directory* parent, const PathText& name) {
    int parent_descriptor = descriptor_of(parent);
    if (parent_descriptor < 0)
        return nullptr;
    make_room(parent);
    std::string bytes = system_path(name);
    return new_directory(openat(parent_descriptor, bytes.c_str(), directory_flags), parent, bytes);
}

// A walk closes a directory on its way back up to the parent, whose descriptor it needs next:
// a parent that gave its own back takes one through this directory first.
void close_directory(Directory* directory) {
    int parent_descriptor = parent_descriptor_through_dot_dot(directory);
    give_back(directory);
    if (parent_descriptor >= 0)
        hold(directory->parent, parent_descriptor);
    delete directory;
}

bool directory_identity(Directory* directory, DirectoryIdentity* identity) {
    *identity = directory->identity;
    return directory->identified;
}

DirectoryListing* open_listing(Directory* directory) {
    int directory_descriptor = descriptor_of(directory);
    if (directory_descriptor < 0)
        return nullptr;
    int descriptor = fcntl(directory_descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return nullptr;
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) {
        int error = errno;
        close(descriptor);
        errno = error;
        return nullptr;
    }
    // The duplicate shares the position of the directory's descriptor, where an earlier listing
    // ended: this one starts from the first entry.
    rewinddir(stream);
    auto* listing = new DirectoryListing{stream};
    // cppcheck-suppress resourceLeak ; the listing owns the stream, closed by close_listing.
    return listing;
}

ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type) {
    // readdir gives no entry both at the end and on a failure; only errno tells them apart.
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and readdir is safe on a stream
    // that no other thread reads.
    const struct dirent* entry = readdir(listing->stream);
    if (entry == nullptr)
        return errno == 0 ? ListingStep::end : ListingStep::failed;
    *type = entry->d_type == DT_REG   ? EntryType::regular_file
            : entry->d_type == DT_DIR ? EntryType::directory
                                      : EntryType::unknown;
    assign_system_text(name, entry->d_name, std::char_traits<char>::length(entry->d_name));
    return ListingStep::entry;
}

void close_listing(DirectoryListing* listing) {
    closedir(listing->stream);
    delete listing;
}

EntryStatus query_status(Directory* directory, const PathText& name) {
    const int parent = descriptor_of(directory);
    if (parent < 0)
        return EntryStatus{StatusOutcome::failed, EntryType::unknown};
    const std::string& bytes = system_path(name);
    struct stat result;
    if (fstatat(parent, bytes.c_str(), &result, 0) != 0) {
        bool nowhere = is_link_leading_nowhere(parent, bytes.c_str(), errno);
        return EntryStatus{nowhere ? StatusOutcome::leads_nowhere : StatusOutcome::failed,
                           EntryType::unknown};
    }
    return EntryStatus{StatusOutcome::known, type_of_mode(result.st_mode)};
}

// The entry was a regular file when listed, but may have been replaced since: the open does not
// wait (for a FIFO's writer, or a device), and anything but a regular file is not read.
EntryOpen open_entry(Directory* directory, const PathText& name) {
    const int parent = descriptor_of(directory);
    if (parent < 0)
        return open_failed(errno);
    int descriptor = open_without_waiting(parent, system_path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return open_failed(errno);
    return regular_file_of(descriptor);
}

ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity) {
    return waiting_read(file->descriptor, buffer, capacity);
}

void close_file(OpenFile* file) {
    close(file->descriptor);
    delete file;
}

int file_descriptor(const OpenFile* file) {
    return file->descriptor;
}

bool directory_held(const Directory* directory) {
    return directory->descriptor >= 0;
}

int directory_descriptor(const Directory* directory) {
    return directory->descriptor;
}

// The type of the directory's file system, asked once. Every pseudo file system answers statfs;
// one that does not (FUSE may leave it unanswered) gives 0, as a share's.
long file_system_type(Directory* directory) {
    if (!directory->file_system_asked) {
        int descriptor = descriptor_of(directory);
        struct statfs status;
        if (descriptor < 0)
            return 0;
        directory->file_system_asked = true;
        if (fstatfs(descriptor, &status) == 0)
            directory->file_system_type = static_cast<long>(status.f_type);
    }
    return directory->file_system_type;
}

bool has_type(Directory* directory, const long* types, std::size_t count) {
    long type = file_system_type(directory);
    for (std::size_t i = 0; i < count; ++i) {
        if (types[i] == type)
            return true;
    }
    return false;
}

// The file systems of the kernel's own state, whose files are made as they are read, for the
// reader that reads them.
bool on_pseudo_file_system(Directory* directory) {
    static const long pseudo[] = {
        PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC,    TRACEFS_MAGIC,
        CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC, DEVPTS_SUPER_MAGIC,
        BPF_FS_MAGIC,       PSTOREFS_MAGIC,      EFIVARFS_MAGIC,   SELINUX_MAGIC,
        SMACK_MAGIC,        NSFS_MAGIC,
    };
    return has_type(directory, pseudo, sizeof pseudo / sizeof *pseudo);
}

// The file systems of local disks and of memory, whose open of a file asks no server.
bool opens_never_wait(Directory* directory) {
    static const long local[] = {
        EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
        TMPFS_MAGIC,      RAMFS_MAGIC,           MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
        SQUASHFS_MAGIC,   OVERLAYFS_SUPER_MAGIC,
    };
    return has_type(directory, local, sizeof local / sizeof *local);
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

void set_held_directory_limit(std::size_t limit) {
    held_directory_limit = limit > 0 ? limit : 1;
    make_room(nullptr);
}
