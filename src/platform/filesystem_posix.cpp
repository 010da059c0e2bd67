// POSIX files and listings: stdio streams, dirent listings and stat. Paths reach the system as
// bytes; the wide build encodes them first.
#include "platform/filesystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const PathChar path_separator = PT('/');

// An open directory is its descriptor: entries and subdirectories are opened relative to it.
struct Directory {
    int descriptor;
};

// An open file is its descriptor, read with read(2) straight into the caller's buffer.
struct OpenFile {
    int descriptor;
};

namespace {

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

DIR* as_dir(DirectoryListing* listing) {
    return reinterpret_cast<DIR*>(listing);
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

// The file on an opened descriptor, ready to be read, when it is a regular file. The descriptor
// stays non-blocking: files of disk file systems ignore that, and a file of a special file
// system whose read would wait for data (/proc/kmsg) fails the read instead of hanging the run.
EntryOpen regular_file_of(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return open_failed(errno);
    if (!S_ISREG(status.st_mode))
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    return EntryOpen{OpenOutcome::opened, new OpenFile{descriptor}, 0};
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

Directory* directory_of(int descriptor) {
    return descriptor < 0 ? nullptr : new Directory{descriptor};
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
    return directory_of(open(system_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Directory* open_subdirectory(Directory* parent, const PathText& name) {
    return directory_of(
        openat(parent->descriptor, system_path(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void close_directory(Directory* directory) {
    close(directory->descriptor);
    delete directory;
}

bool directory_identity(Directory* directory, DirectoryIdentity* identity) {
    struct stat status;
    if (fstat(directory->descriptor, &status) != 0)
        return false;
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    return true;
}

// The listing reads a descriptor of its own, so that closing it leaves the directory open.
DirectoryListing* open_listing(Directory* directory) {
    int descriptor = fcntl(directory->descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return nullptr;
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr)
        close(descriptor);
    return reinterpret_cast<DirectoryListing*>(stream);
}

ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type) {
    // readdir gives no entry both at the end and on a failure; only errno tells them apart.
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and readdir is safe on a stream
    // that no other thread reads.
    const struct dirent* entry = readdir(as_dir(listing));
    if (entry == nullptr)
        return errno == 0 ? ListingStep::end : ListingStep::failed;
    *type = entry->d_type == DT_REG   ? EntryType::regular_file
            : entry->d_type == DT_DIR ? EntryType::directory
                                      : EntryType::unknown;
    assign_system_text(name, entry->d_name, std::char_traits<char>::length(entry->d_name));
    return ListingStep::entry;
}

void close_listing(DirectoryListing* listing) {
    closedir(as_dir(listing));
}

EntryStatus query_status(Directory* directory, const PathText& name) {
    const std::string& bytes = system_path(name);
    struct stat result;
    if (fstatat(directory->descriptor, bytes.c_str(), &result, 0) != 0) {
        bool nowhere = is_link_leading_nowhere(directory->descriptor, bytes.c_str(), errno);
        return EntryStatus{nowhere ? StatusOutcome::leads_nowhere : StatusOutcome::failed,
                           EntryType::unknown};
    }
    return EntryStatus{StatusOutcome::known, type_of_mode(result.st_mode)};
}

// The entry was a regular file when listed, but may have been replaced since: the open does not
// wait (for a FIFO's writer, or a device), and anything but a regular file is not read.
EntryOpen open_entry(Directory* directory, const PathText& name) {
    int descriptor = open_without_waiting(directory->descriptor, system_path(name).c_str(),
                                          O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return open_failed(errno);
    EntryOpen opened = regular_file_of(descriptor);
    if (opened.outcome != OpenOutcome::opened)
        close(descriptor);
    return opened;
}

ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = read(file->descriptor, buffer, capacity);
        if (count >= 0)
            return ChunkRead{static_cast<std::size_t>(count), 0};
        if (errno != EINTR)
            return ChunkRead{0, errno};
    }
}

void close_file(OpenFile* file) {
    close(file->descriptor);
    delete file;
}
