// The store on POSIX: one descriptor on the folder, and every entry reached relative to it with
// the *at calls, links never followed (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
#include "platform/store.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct Store {
    int descriptor;
    dev_t device;
    ino_t inode;
};

struct StoreFile {
    int descriptor;
};

struct StoreReader {
    int descriptor;
};

namespace {

std::string bytes_of(const PathText& text) {
    std::string bytes;
    append_system_text(bytes, text.data(), text.size());
    return bytes;
}

long long nanoseconds_of(const struct timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// Creates every folder of `path` that is missing, from the top down. Returns 0, or the errno of
// the first that could not be made.
int make_folders(const std::string& path) {
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

} // namespace

StoreOpen open_store(const PathText& path, bool create) {
    std::string bytes = bytes_of(path);
    if (create) {
        int error = make_folders(bytes);
        if (error != 0)
            return StoreOpen{nullptr, error};
    }
    int descriptor = open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return StoreOpen{nullptr, errno};
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        int error = errno;
        close(descriptor);
        return StoreOpen{nullptr, error};
    }
    return StoreOpen{new Store{descriptor, status.st_dev, status.st_ino}, 0};
}

int close_store(Store* store) {
    int error = fsync(store->descriptor) == 0 || errno == EINVAL ? 0 : errno;
    close(store->descriptor);
    delete store;
    return error;
}

StoredEntry stored_entry(Store* store, const PathText& name) {
    struct stat status;
    if (fstatat(store->descriptor, bytes_of(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return StoredEntry{StoredKind::absent, 0, 0, 0};
        return StoredEntry{StoredKind::failed, 0, 0, errno};
    }
    if (!S_ISREG(status.st_mode))
        return StoredEntry{StoredKind::other, 0, 0, 0};
    return StoredEntry{StoredKind::regular, static_cast<unsigned long long>(status.st_size),
                       nanoseconds_of(status.st_mtim), 0};
}

bool stored_names(Store* store, const PathText& prefix, std::vector<PathText>* names) {
    int descriptor = openat(store->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    DIR* listing = fdopendir(descriptor);
    if (listing == nullptr) {
        int error = errno;
        close(descriptor);
        errno = error;
        return false;
    }
    std::string start = bytes_of(prefix);
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated; this listing is the run's own.
    while (const struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.compare(0, start.size(), start) == 0) {
            PathText text;
            assign_system_text(text, name.data(), name.size());
            names->push_back(text);
        }
        errno = 0;
    }
    int error = errno;
    closedir(listing);
    errno = error;
    return error == 0;
}

StoreCreate create_stored_file(Store* store, const PathText& name) {
    int descriptor = openat(store->descriptor, bytes_of(name).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return StoreCreate{nullptr, errno};
    return StoreCreate{new StoreFile{descriptor}, 0};
}

int write_stored_file(StoreFile* file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(file->descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int finish_stored_file(StoreFile* file, long long modified_ns) {
    int error = 0;
    if (fsync(file->descriptor) != 0)
        error = errno;
    if (error == 0 && modified_ns >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modified_ns / 1000000000LL);
        times[1].tv_nsec = static_cast<long>(modified_ns % 1000000000LL);
        if (futimens(file->descriptor, times) != 0)
            error = errno;
    }
    if (close(file->descriptor) != 0 && error == 0)
        error = errno;
    delete file;
    return error;
}

void abandon_stored_file(StoreFile* file) {
    close(file->descriptor);
    delete file;
}

// renameat2 with RENAME_NOREPLACE where the file system has it; else a hard link and the
// removal of the temporary name, which also never replaces; a file system with neither (vfat
// before Linux 4.9 has no links) gets a rename after a check, the one step that is not atomic.
StorePlace place_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    std::string from = bytes_of(temporary);
    std::string to = bytes_of(name);
    if (renameat2(store->descriptor, from.c_str(), store->descriptor, to.c_str(),
                  RENAME_NOREPLACE) == 0)
        return StorePlace{PlaceOutcome::placed, 0};
    if (errno == EEXIST)
        return StorePlace{PlaceOutcome::taken, 0};
    if (errno != EINVAL && errno != ENOSYS)
        return StorePlace{PlaceOutcome::failed, errno};
    if (linkat(store->descriptor, from.c_str(), store->descriptor, to.c_str(), 0) == 0) {
        unlinkat(store->descriptor, from.c_str(), 0);
        return StorePlace{PlaceOutcome::placed, 0};
    }
    if (errno == EEXIST)
        return StorePlace{PlaceOutcome::taken, 0};
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
        return StorePlace{PlaceOutcome::failed, errno};
    struct stat status;
    if (fstatat(store->descriptor, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return StorePlace{PlaceOutcome::taken, 0};
    if (errno != ENOENT)
        return StorePlace{PlaceOutcome::failed, errno};
    if (renameat(store->descriptor, from.c_str(), store->descriptor, to.c_str()) != 0)
        return StorePlace{PlaceOutcome::failed, errno};
    return StorePlace{PlaceOutcome::placed, 0};
}

int replace_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    if (renameat(store->descriptor, bytes_of(temporary).c_str(), store->descriptor,
                 bytes_of(name).c_str()) != 0)
        return errno;
    return 0;
}

int remove_stored_entry(Store* store, const PathText& name) {
    return unlinkat(store->descriptor, bytes_of(name).c_str(), 0) == 0 ? 0 : errno;
}

StoreRead open_stored_file(Store* store, const PathText& name) {
    int descriptor = openat(store->descriptor, bytes_of(name).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return StoreRead{nullptr, errno};
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return StoreRead{nullptr, EISDIR};
    }
    return StoreRead{new StoreReader{descriptor}, 0};
}

ChunkRead read_stored_file(StoreReader* reader, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = read(reader->descriptor, buffer, capacity);
        if (count >= 0)
            return ChunkRead{buffer, static_cast<std::size_t>(count), 0};
        if (errno != EINTR)
            return ChunkRead{buffer, 0, errno};
    }
}

void close_stored_file(StoreReader* reader) {
    close(reader->descriptor);
    delete reader;
}

SourceStatus source_status(const PathText& path) {
    struct stat status;
    if (stat(bytes_of(path).c_str(), &status) != 0)
        return SourceStatus{false, 0, 0, errno};
    return SourceStatus{true, static_cast<unsigned long long>(status.st_size),
                        nanoseconds_of(status.st_mtim), 0};
}

bool is_store_folder(Store* store, const PathText& path) {
    struct stat status;
    return stat(bytes_of(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_dev == store->device && status.st_ino == store->inode;
}
