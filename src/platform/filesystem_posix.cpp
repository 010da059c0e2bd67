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

bool is_link_leading_nowhere(const char* path, int status_error) {
    if (status_error != ENOENT && status_error != ENOTDIR && status_error != ELOOP)
        return false;
    struct stat link;
    return lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
}

EntryOpen open_failed(int error) {
    return EntryOpen{OpenOutcome::failed, nullptr, error};
}

} // namespace

std::FILE* open_stream(const PathText& path, const char* mode) {
    return std::fopen(system_path(path).c_str(), mode);
}

// The entry was a regular file when listed, but may have been replaced since: the open does not
// wait (for a FIFO's writer, or a device), and anything but a regular file is not read.
EntryOpen open_entry_stream(DirectoryListing* listing, const PathText& name) {
    int descriptor =
        openat(dirfd(as_dir(listing)), system_path(name).c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0)
        return open_failed(errno);
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        int error = errno;
        close(descriptor);
        return open_failed(error);
    }
    if (!S_ISREG(status.st_mode)) {
        close(descriptor);
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    }
    // Of the status flags only O_NONBLOCK was set, so clearing them all clears it.
    std::FILE* stream = fcntl(descriptor, F_SETFL, 0) == 0 ? fdopen(descriptor, "rb") : nullptr;
    if (stream == nullptr) {
        int error = errno;
        close(descriptor);
        return open_failed(error);
    }
    return EntryOpen{OpenOutcome::opened, stream, 0};
}

DirectoryListing* open_listing(const PathText& path) {
    return reinterpret_cast<DirectoryListing*>(opendir(system_path(path).c_str()));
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

bool listing_identity(DirectoryListing* listing, DirectoryIdentity* identity) {
    struct stat status;
    if (fstat(dirfd(as_dir(listing)), &status) != 0)
        return false;
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    return true;
}

void close_listing(DirectoryListing* listing) {
    closedir(as_dir(listing));
}

EntryStatus query_status(const PathText& path) {
    const std::string& bytes = system_path(path);
    struct stat result;
    if (stat(bytes.c_str(), &result) != 0) {
        bool nowhere = is_link_leading_nowhere(bytes.c_str(), errno);
        return EntryStatus{nowhere ? StatusOutcome::leads_nowhere : StatusOutcome::failed,
                           EntryType::unknown};
    }
    return EntryStatus{StatusOutcome::known, type_of_mode(result.st_mode)};
}
