// POSIX files and listings: stdio streams, dirent listings and stat. Paths reach the system as
// bytes; the wide build encodes them first.
#include "platform/filesystem.h"

#include "platform/filesystem_posix.h"
#include "platform/readahead_watch.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

const PathChar path_separator = PT('/');

// An open directory is its descriptor: entries and subdirectories are opened relative to it.
struct Directory {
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

// The file on an opened descriptor, ready to be read, when it is a regular file.
EntryOpen regular_file_of(int descriptor, long long* size) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return open_failed(errno);
    if (!S_ISREG(status.st_mode))
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    // Of the status flags only O_NONBLOCK was set, so clearing them all clears it.
    if (fcntl(descriptor, F_SETFL, 0) != 0)
        return open_failed(errno);
    *size = status.st_size;
    return EntryOpen{OpenOutcome::opened,
                     new OpenFile{descriptor, watching_reads(), nullptr, ChunkRead{0, 0}, false},
                     0};
}

ChunkRead chunk_of(ssize_t count) {
    return ChunkRead{static_cast<std::size_t>(count), 0};
}

long long monotonic_microseconds() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Reads at least this long were not served from memory.
const long long device_read_microseconds = 15;

// A first read that finds out whether its data had to come from the device. It asks for cached
// data only; when the system says it would have to wait (which it also says of cached data due
// for the kernel's own read-ahead), the read is made again, waiting, and timed. A file system
// that cannot tell counts as cached.
ChunkRead watched_first_read(int descriptor, unsigned char* buffer, std::size_t capacity) {
    struct iovec vector = {buffer, capacity};
    ssize_t count = preadv2(descriptor, &vector, 1, -1, RWF_NOWAIT);
    if (count >= 0 || errno != EAGAIN) {
        note_first_read(false);
        return count >= 0 ? chunk_of(count) : ChunkRead{0, EAGAIN};
    }
    long long started = monotonic_microseconds();
    do
        count = read(descriptor, buffer, capacity);
    while (count < 0 && errno == EINTR);
    note_first_read(monotonic_microseconds() - started >= device_read_microseconds);
    return count >= 0 ? chunk_of(count) : ChunkRead{0, errno};
}

Directory* directory_of(int descriptor) {
    return descriptor < 0 ? nullptr : new Directory{descriptor};
}

} // namespace

int duplicate_directory_descriptor(Directory* directory) {
    return fcntl(directory->descriptor, F_DUPFD_CLOEXEC, 0);
}

std::string system_name(const PathText& name) {
    return system_path(name);
}

EntryOpen entry_of_descriptor(int descriptor, long long* size) {
    EntryOpen opened = regular_file_of(descriptor, size);
    if (opened.outcome != OpenOutcome::opened)
        close(descriptor);
    return opened;
}

std::FILE* open_stream(const PathText& path, const char* mode) {
    return std::fopen(system_path(path).c_str(), mode);
}

std::FILE* create_log_stream(const PathText& path) {
    return std::fopen(system_path(path).c_str(), "w");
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
    int descriptor =
        openat(directory->descriptor, system_path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return open_failed(errno);
    long long size = 0;
    return entry_of_descriptor(descriptor, &size);
}

ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity) {
    if (file->watch_first_read) {
        file->watch_first_read = false;
        ChunkRead watched = watched_first_read(file->descriptor, buffer, capacity);
        if (watched.error != EAGAIN)
            return watched;
    }
    for (;;) {
        ssize_t count = read(file->descriptor, buffer, capacity);
        if (count >= 0)
            return chunk_of(count);
        if (errno != EINTR)
            return ChunkRead{0, errno};
    }
}

void close_file(OpenFile* file) {
    close(file->descriptor);
    delete[] file->early_bytes;
    delete file;
}
