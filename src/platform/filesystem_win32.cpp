// Windows files and listings through Win32 itself. Every call gets an extended-length path
// ("\\?\" and the absolute path, made once from the directory a walk starts in), so no depth of
// the tree meets MAX_PATH. The system's names are UTF-16: the wide build's text as it is, the
// 8-bit build's in the ANSI code page, converted only to call the system.
#include "platform/filesystem_win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

const PathChar path_separator = PT('\\');

// An open directory: the extended-length path that its entries' names are appended to, ending
// in a backslash, and its identity, taken when it was opened.
struct Directory {
    std::wstring prefix;
    DirectoryIdentity identity;
};

// A listing holds the first entry, which FindFirstFileExW gives with the handle, until it is
// read.
struct DirectoryListing {
    HANDLE find; // INVALID_HANDLE_VALUE for a directory without a single entry
    WIN32_FIND_DATAW data;
    bool first_unread;
};

namespace {

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's UTF-16 form of a name or path of the build's width.
[[maybe_unused]] const std::wstring& system_text(const std::wstring& text) {
    return text;
}

[[maybe_unused]] std::wstring system_text(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// Replaces `name` with a name the system listed. Returns false when the build's text cannot
// hold it exactly: in the 8-bit build, a character outside the ANSI code page, which is then
// given as '?' (never as a look-alike, so no other file is opened in its place).
[[maybe_unused]] bool assign_listed_name(std::wstring& name, const wchar_t* listed) {
    name.assign(listed);
    return true;
}

[[maybe_unused]] bool assign_listed_name(std::string& name, const wchar_t* listed) {
    int size = static_cast<int>(std::char_traits<wchar_t>::length(listed));
    name.clear();
    if (size == 0)
        return true;
    // UTF-8 as the ANSI code page takes no default character; it fails on a lone surrogate.
    bool utf8 = GetACP() == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const char* replacement = utf8 ? nullptr : "?";
    BOOL used_default = FALSE;
    BOOL* lossy = utf8 ? nullptr : &used_default;
    int length = WideCharToMultiByte(CP_ACP, flags, listed, size, nullptr, 0, replacement, lossy);
    if (length <= 0) {
        name.assign(static_cast<std::size_t>(size), '?');
        return false;
    }
    name.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, listed, size, name.data(), length, replacement, lossy);
    return !used_default;
}

} // namespace

std::wstring full_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    return full;
}

namespace {

// The extended-length form of `path` made absolute ("\\?\C:\dir", "\\?\UNC\server\share\dir"),
// on which the system applies no MAX_PATH limit. Empty when it cannot be made absolute.
std::wstring extended_path(const std::wstring& path) {
    std::wstring full = full_path(path);
    if (full.empty())
        return full;
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        return full;
    if (full.compare(0, 4, L"\\\\.\\") == 0)
        return L"\\\\?\\" + full.substr(4);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring entry_path(const Directory* directory, const PathText& name) {
    return directory->prefix + system_text(name);
}

HANDLE open_for_attributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Directory* no_directory(int error) {
    errno = error;
    return nullptr;
}

// Opens the directory at the extended-length `path`, following a link, and takes its identity.
// `path` ends in a backslash only at the root of a volume or share. Returns nullptr with errno
// set when that is not a directory that can be opened.
Directory* directory_at(const std::wstring& path) {
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return no_directory(errno_of(GetLastError()));
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    DWORD error = known ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    if (!known)
        return no_directory(errno_of(error));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return no_directory(ENOTDIR);
    DirectoryIdentity identity{information.dwVolumeSerialNumber,
                               (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                                   information.nFileIndexLow};
    std::wstring prefix = path;
    if (prefix.back() != L'\\')
        prefix += L'\\';
    return new Directory{prefix, identity};
}

// The type that a listing's attributes tell for certain. A reparse point (a junction, a
// symbolic link, a placeholder of a cloud file) is for the status query, which follows it.
EntryType type_of_attributes(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryType::unknown;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryType::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return EntryType::other;
    return EntryType::regular_file;
}

bool is_directory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The entry's type by an open handle, which followed any link: what is not on a disk (a
// device, a pipe) is of another kind.
EntryType type_of_handle(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return EntryType::other;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return EntryType::unknown;
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::directory
                                                                          : EntryType::regular_file;
}

// Makes the open handle on MATCH.log an empty file written in text mode, as fopen's "w" does,
// when it is a plain file: not a reparse point, a directory or a device. Like fopen's "w",
// which creates with CREATE_ALWAYS, it refuses a hidden or system file. Closes the handle and
// returns nullptr otherwise.
std::FILE* log_stream_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & refused) != 0 || !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    // The runtime hands the system's handle over as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "w");
    if (stream == nullptr)
        _close(descriptor);
    return stream;
}

// The runtime's open of each width, chosen by overloading on the character type.
[[maybe_unused]] std::FILE* open_file(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

[[maybe_unused]] std::FILE* open_file(const wchar_t* path, const char* mode) {
    wchar_t wide_mode[8] = {};
    for (std::size_t i = 0; mode[i] != 0 && i + 1 < sizeof wide_mode / sizeof *wide_mode; ++i)
        wide_mode[i] = static_cast<wchar_t>(mode[i]);
    return _wfopen(path, wide_mode);
}

// The event that the walk's reads wait on, made once; without it (none
// could be made) a read waits on the file's handle, which has one read at a time.
HANDLE read_event() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// A read at the file's offset, waited for; the offset moves past the bytes read.
ChunkRead read_at_offset(FileHandle* file, unsigned char* buffer, DWORD wanted) {
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(static_cast<unsigned long long>(file->offset));
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(file->offset) >> 32);
    overlapped.hEvent = read_event();
    DWORD count = 0;
    BOOL done = ReadFile(file->handle, buffer, wanted, nullptr, &overlapped);
    if (done || GetLastError() == ERROR_IO_PENDING)
        done = GetOverlappedResult(file->handle, &overlapped, &count, TRUE);
    if (!done)
        return failed_read(GetLastError());
    file->offset += count;
    return ChunkRead{buffer, count, 0};
}

} // namespace

// The entries of the runtime's table of DOS errors that opening and reading a file can meet, so
// that "Error: %d: %s" reads as it did when the runtime opened the files.
int errno_of(DWORD error) {
    struct Mapping {
        DWORD error;
        int errno_value;
    };
    static const Mapping mappings[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},       {ERROR_NO_MORE_FILES, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},         {ERROR_BAD_NET_NAME, ENOENT},
        {ERROR_BAD_PATHNAME, ENOENT},        {ERROR_FILENAME_EXCED_RANGE, ENOENT},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_CURRENT_DIRECTORY, EACCES},   {ERROR_NETWORK_ACCESS_DENIED, EACCES},
        {ERROR_CANNOT_MAKE, EACCES},         {ERROR_FAIL_I24, EACCES},
        {ERROR_DRIVE_LOCKED, EACCES},        {ERROR_SEEK_ON_DEVICE, EACCES},
        {ERROR_NOT_LOCKED, EACCES},          {ERROR_LOCK_FAILED, EACCES},
        {ERROR_INVALID_HANDLE, EBADF},       {ERROR_INVALID_TARGET_HANDLE, EBADF},
        {ERROR_DIRECT_ACCESS_HANDLE, EBADF}, {ERROR_ARENA_TRASHED, ENOMEM},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_INVALID_BLOCK, ENOMEM},
        {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},    {ERROR_BAD_ENVIRONMENT, E2BIG},
        {ERROR_BAD_FORMAT, ENOEXEC},         {ERROR_NOT_SAME_DEVICE, EXDEV},
        {ERROR_FILE_EXISTS, EEXIST},         {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_BROKEN_PIPE, EPIPE},          {ERROR_DISK_FULL, ENOSPC},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    };
    for (const Mapping& mapping : mappings) {
        if (mapping.error == error)
            return mapping.errno_value;
    }
    // The runtime's ranges: write-protect to sharing-buffer errors (sharing and lock violations
    // among them) deny access; every other error is an invalid argument.
    if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED)
        return EACCES;
    return EINVAL;
}

ChunkRead failed_read(DWORD error) {
    return ChunkRead{nullptr, 0, error == ERROR_HANDLE_EOF ? 0 : errno_of(error)};
}

std::FILE* open_stream(const PathText& path, const char* mode) {
    return open_file(path.c_str(), mode);
}

// Opened without following a reparse point, and without truncating, until it is known to be a
// plain file.
std::FILE* create_log_stream(const PathText& path) {
    std::wstring extended = extended_path(system_text(path));
    if (extended.empty())
        return nullptr;
    HANDLE handle =
        CreateFileW(extended.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return log_stream_of(handle);
}

Directory* open_directory(const PathText& path) {
    std::wstring extended = extended_path(system_text(path));
    return extended.empty() ? no_directory(errno_of(GetLastError())) : directory_at(extended);
}

Directory* open_subdirectory(Directory* parent, const PathText& name) {
    return directory_at(entry_path(parent, name));
}

void close_directory(Directory* directory) {
    delete directory;
}

bool directory_identity(Directory* directory, DirectoryIdentity* identity) {
    *identity = directory->identity;
    return true;
}

// An empty directory has not even the dot entries at the root of a volume; its listing ends at
// once.
DirectoryListing* open_listing(Directory* directory) {
    auto* listing = new DirectoryListing{};
    std::wstring pattern = directory->prefix + L"*";
    listing->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    DWORD error = listing->find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (listing->find == INVALID_HANDLE_VALUE && error != ERROR_FILE_NOT_FOUND) {
        delete listing;
        errno = errno_of(error);
        return nullptr;
    }
    listing->first_unread = listing->find != INVALID_HANDLE_VALUE;
    return listing;
}

// A name that the 8-bit build cannot hold is given with '?' in place of the characters it
// lacks, and without a type, so that the status query, which cannot find it, reports it.
ListingStep next_entry(DirectoryListing* listing, PathText& name, EntryType* type) {
    if (listing->find == INVALID_HANDLE_VALUE)
        return ListingStep::end;
    if (!listing->first_unread && !FindNextFileW(listing->find, &listing->data)) {
        DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES)
            return ListingStep::end;
        errno = errno_of(error);
        return ListingStep::failed;
    }
    listing->first_unread = false;
    bool exact = assign_listed_name(name, listing->data.cFileName);
    *type = exact ? type_of_attributes(listing->data.dwFileAttributes) : EntryType::unknown;
    return ListingStep::entry;
}

void close_listing(DirectoryListing* listing) {
    if (listing->find != INVALID_HANDLE_VALUE)
        FindClose(listing->find);
    delete listing;
}

EntryStatus query_status(Directory* directory, const PathText& name) {
    std::wstring path = entry_path(directory, name);
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE) {
        // A reparse point that cannot be followed leads nowhere: its target is missing or loops.
        DWORD attributes = GetFileAttributesW(path.c_str());
        bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return EntryStatus{link ? StatusOutcome::leads_nowhere : StatusOutcome::failed,
                           EntryType::unknown};
    }
    EntryType type = type_of_handle(handle);
    CloseHandle(handle);
    return type == EntryType::unknown ? EntryStatus{StatusOutcome::failed, EntryType::unknown}
                                      : EntryStatus{StatusOutcome::known, type};
}

// The entry was a regular file when listed, but may have been replaced since: a directory
// (which CreateFileW does not open for reading) or a device is passed over, not read.
EntryOpen open_entry(Directory* directory, const PathText& name) {
    std::wstring path = entry_path(directory, name);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && is_directory(path))
            return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
        return EntryOpen{OpenOutcome::failed, nullptr, errno_of(error)};
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle); // nothing was read from it
        return EntryOpen{OpenOutcome::not_regular, nullptr, 0};
    }
    return EntryOpen{OpenOutcome::opened, new FileHandle{handle, 0}, 0};
}

ChunkRead read_chunk(FileHandle* file, unsigned char* buffer, std::size_t capacity) {
    DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    return read_at_offset(file, buffer, wanted);
}

void close_file(FileHandle* file) {
    CloseHandle(file->handle); // the file was only read
    delete file;
}

// Windows files and directories have no descriptors; a directory is its path, always usable.
int file_descriptor(const FileHandle* /*file*/) {
    return -1;
}

bool directory_held(const Directory* /*directory*/) {
    return true;
}

int directory_descriptor(const Directory* /*directory*/) {
    return -1;
}

bool on_pseudo_file_system(Directory* /*directory*/) {
    return false;
}

// Not asked on Windows, whose walk reads every file at its turn.
bool opens_never_wait(Directory* /*directory*/) {
    return false;
}

// Windows bounds handles only by memory, far above what a walk opens.
std::size_t descriptors_available() {
    return std::size_t{1} << 20;
}

void set_held_directory_limit(std::size_t /*limit*/) {}
