// Windows files and listings: the C runtime's streams, directory streams and status query, in
// the build's width. Paths join with the backslash.
#include "platform/filesystem.h"

#include <cerrno>
#include <dirent.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const PathChar path_separator = PT('\\');

// An open directory is its path: the runtime opens everything by path.
struct Directory {
    PathText path;
};

struct DirectoryListing {
    void* stream; // DIR* or _WDIR*, after the build's width
    PathText path;
};

// An open file is the runtime's stream on it.
struct OpenFile {
    std::FILE* stream;
};

namespace {

// The runtime's calls of each width, chosen by overloading on the character type.
[[maybe_unused]] std::FILE* open_file(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

[[maybe_unused]] std::FILE* open_file(const wchar_t* path, const char* mode) {
    wchar_t wide_mode[8] = {};
    for (std::size_t i = 0; mode[i] != 0 && i + 1 < sizeof wide_mode / sizeof *wide_mode; ++i)
        wide_mode[i] = static_cast<wchar_t>(mode[i]);
    return _wfopen(path, wide_mode);
}

[[maybe_unused]] void* open_runtime_listing(const char* path) {
    return opendir(path);
}

[[maybe_unused]] void* open_runtime_listing(const wchar_t* path) {
    return _wopendir(path);
}

// Reads the next entry's name; false at the end of the listing. The overload is chosen by the
// type of `name`, the build's text.
[[maybe_unused]] bool read_directory(void* stream, std::string& name) {
    const struct dirent* entry = readdir(static_cast<DIR*>(stream));
    if (entry == nullptr)
        return false;
    name.assign(entry->d_name);
    return true;
}

[[maybe_unused]] bool read_directory(void* stream, std::wstring& name) {
    const struct _wdirent* entry = _wreaddir(static_cast<_WDIR*>(stream));
    if (entry == nullptr)
        return false;
    name.assign(entry->d_name);
    return true;
}

// The second argument, a path of the build's width, only chooses the overload.
[[maybe_unused]] void close_runtime_listing(void* stream, [[maybe_unused]] const char* path) {
    closedir(static_cast<DIR*>(stream));
}

[[maybe_unused]] void close_runtime_listing(void* stream, [[maybe_unused]] const wchar_t* path) {
    _wclosedir(static_cast<_WDIR*>(stream));
}

[[maybe_unused]] int status_of(const char* path, struct _stat64* status) {
    return _stat64(path, status);
}

[[maybe_unused]] int status_of(const wchar_t* path, struct _stat64* status) {
    return _wstat64(path, status);
}

[[maybe_unused]] DWORD attributes_of(const char* path) {
    return GetFileAttributesA(path);
}

[[maybe_unused]] DWORD attributes_of(const wchar_t* path) {
    return GetFileAttributesW(path);
}

[[maybe_unused]] HANDLE open_handle(const char* path) {
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

[[maybe_unused]] HANDLE open_handle(const wchar_t* path) {
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

namespace {

PathText joined(const Directory* directory, const PathText& name) {
    PathText path = directory->path;
    path += path_separator;
    path += name;
    return path;
}

bool is_directory(const PathText& path) {
    struct _stat64 status;
    return status_of(path.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

} // namespace

std::FILE* open_stream(const PathText& path, const char* mode) {
    return open_file(path.c_str(), mode);
}

std::FILE* create_log_stream(const PathText& path) {
    return open_file(path.c_str(), "w");
}

Directory* open_directory(const PathText& path) {
    return is_directory(path) ? new Directory{path} : nullptr;
}

Directory* open_subdirectory(Directory* parent, const PathText& name) {
    return open_directory(joined(parent, name));
}

void close_directory(Directory* directory) {
    delete directory;
}

bool directory_identity(Directory* directory, DirectoryIdentity* identity) {
    HANDLE handle = open_handle(directory->path.c_str());
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (!known)
        return false;
    identity->device = information.dwVolumeSerialNumber;
    identity->inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                      information.nFileIndexLow;
    return true;
}

DirectoryListing* open_listing(Directory* directory) {
    void* stream = open_runtime_listing(directory->path.c_str());
    if (stream == nullptr)
        return nullptr;
    return new DirectoryListing{stream, directory->path};
}

// The runtime's directory stream does not tell an entry's type, so every entry is queried.
ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type) {
    *type = EntryType::unknown;
    errno = 0;
    if (read_directory(listing->stream, name))
        return ListingStep::entry;
    return errno == 0 || errno == ENOENT ? ListingStep::end : ListingStep::failed;
}

void close_listing(DirectoryListing* listing) {
    close_runtime_listing(listing->stream, listing->path.c_str());
    delete listing;
}

// The runtime's directory streams cannot be made to fail on purpose.
bool fail_next_listing_after(int /*entries*/) {
    return false;
}

// The entry was a regular file when its status was queried, but may have been replaced since:
// a directory (which the runtime refuses to open) or a device is passed over, not read.
EntryOpen open_entry(Directory* directory, const PathText& name) {
    PathText path = joined(directory, name);
    std::FILE* stream = open_file(path.c_str(), "rb");
    if (stream == nullptr) {
        int error = errno;
        return is_directory(path) ? EntryOpen{OpenOutcome::not_regular, nullptr, 0}
                                  : EntryOpen{OpenOutcome::failed, nullptr, error};
    }
    struct _stat64 status;
    if (_fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) != _S_IFREG) {
        static_cast<void>(std::fclose(stream)); // nothing was read from it
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    }
    // Without a stdio buffer each read goes straight into the caller's buffer.
    static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
    return EntryOpen{OpenOutcome::opened, new OpenFile{stream}, 0};
}

ChunkRead read_chunk(OpenFile* file, unsigned char* buffer, std::size_t capacity) {
    std::size_t count = std::fread(buffer, 1, capacity, file->stream);
    if (count == 0 && std::ferror(file->stream))
        return ChunkRead{0, errno != 0 ? errno : EIO};
    return ChunkRead{count, 0};
}

void close_file(OpenFile* file) {
    static_cast<void>(std::fclose(file->stream)); // the file was only read
    delete file;
}

EntryStatus query_status(Directory* directory, const PathText& name) {
    PathText path = joined(directory, name);
    struct _stat64 result;
    if (status_of(path.c_str(), &result) != 0) {
        DWORD attributes = attributes_of(path.c_str());
        bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return EntryStatus{link ? StatusOutcome::leads_nowhere : StatusOutcome::failed,
                           EntryType::unknown};
    }
    unsigned type = static_cast<unsigned>(result.st_mode) & _S_IFMT;
    return EntryStatus{StatusOutcome::known, type == _S_IFDIR   ? EntryType::directory
                                             : type == _S_IFREG ? EntryType::regular_file
                                                                : EntryType::other};
}
