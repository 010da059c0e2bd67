// The Windows file system through Win32 itself. A node is an extended-length path ("\\?\" and the
// absolute path, made once where a walk or DEST starts), so no depth of the tree meets MAX_PATH:
// a directory's ends in a backslash and its entries' names are appended to it; a file's node
// also holds its handle. The system's names are UTF-16: the wide build's text as it is, the 8-bit
// build's in the ANSI code page, converted only to call the system.
#include "platform/file_system.h"

#include "platform/filesystem_win32.h"

#include <cerrno>
#include <string>
#include <windows.h>

struct FsNode {
    std::wstring path; // a directory's ends in a backslash
    HANDLE handle;     // INVALID_HANDLE_VALUE for a directory of the walk, which keeps none
    bool directory;    // `information` was taken when it was opened
    bool overlapped;   // opened for the walk's reads, each at `offset` and waited for
    bool links_seen;   // opened on a reparse point itself, not on what it leads to
    long long offset;  // where the next overlapped read starts
    BY_HANDLE_FILE_INFORMATION information;
};

// A listing holds the first entry, which FindFirstFileExW gives with the handle, until it is
// read.
struct FsListing {
    HANDLE find; // INVALID_HANDLE_VALUE for a directory without a single entry
    WIN32_FIND_DATAW data;
    bool first_unread;
};

namespace {

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const long long unix_epoch_in_filetime = 116444736000000000LL; // 1970 in 100 ns since 1601

// The runtime's errno for a system error, as the walk's calls give it, but for the errors of a
// name that cannot be made, a full disk and a directory where a file was asked for, which the
// calls of DEST meet and say as such.
int store_errno_of(DWORD error) {
    switch (error) {
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return errno_of(error);
    }
}

int last_store_errno() {
    return store_errno_of(GetLastError());
}

// The walk's opens say the runtime's errno as the scanner always did; DEST's say their own.
int open_errno_of(DWORD error, FsOpenMode mode) {
    bool walk = mode == FsOpenMode::directory || mode == FsOpenMode::read;
    return walk ? errno_of(error) : store_errno_of(error);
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

// The system's path of the entry `name` of `at`, or of `name` itself in the extended-length
// form with its components as they are (literal_extended_path). Empty when it cannot be made
// absolute.
std::wstring path_of(const FsNode* at, const PathText& name) {
    if (at != nullptr)
        return at->path + system_text(name);
    return literal_extended_path(system_text(name));
}

long long filetime_ticks(const FILETIME& time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime);
}

// A time before 1601, which a FILETIME cannot hold, is given as 1601; one past 30828 as the last
// a FILETIME holds.
FILETIME filetime_of(FsTime modified) {
    const long long seconds = modified.seconds;
    const long long ticks_per_second = 10000000LL;
    const long long first = -unix_epoch_in_filetime / ticks_per_second;
    const long long last = (0x7FFFFFFFFFFFFFFFLL - unix_epoch_in_filetime) / ticks_per_second - 1;
    long long signed_ticks = 0;
    if (seconds > first && seconds < last)
        signed_ticks =
            seconds * ticks_per_second + modified.nanoseconds / 100 + unix_epoch_in_filetime;
    else if (seconds >= last)
        signed_ticks = last * ticks_per_second + unix_epoch_in_filetime;
    auto ticks = static_cast<unsigned long long>(signed_ticks);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// A status from a handle's information; `on_disk` false for a device or a pipe, which is of
// another kind whatever its attributes say. A handle on what a reparse point leads to may still
// show the attribute (a cloud file's placeholder): only one opened on the reparse point itself,
// `links_seen`, is told as a link.
void fill_status(const BY_HANDLE_FILE_INFORMATION& information, bool on_disk, bool links_seen,
                 FsStatus* status) {
    DWORD attributes = information.dwFileAttributes;
    if (!on_disk || (attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        status->kind = FsKind::other;
    else if (links_seen && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        status->kind = FsKind::link;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        status->kind = FsKind::directory;
    else
        status->kind = FsKind::regular;
    status->size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                   information.nFileSizeLow;
    long long since_1970 = filetime_ticks(information.ftLastWriteTime) - unix_epoch_in_filetime;
    long long seconds = since_1970 / 10000000;
    long long rest = since_1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    status->modified_seconds = seconds;
    status->modified_nanoseconds = static_cast<long>(rest * 100);
    status->device = information.dwVolumeSerialNumber;
    status->inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow;
}

// The status of an open handle. Returns 0, or the errno.
int status_of_handle(HANDLE handle, bool links_seen, FsStatus* status) {
    bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return last_store_errno();
    fill_status(information, on_disk, links_seen, status);
    return 0;
}

FsOpened open_failed(int error) {
    return FsOpened{nullptr, error};
}

FsNode* new_node(std::wstring path, HANDLE handle) {
    return new FsNode{std::move(path), handle, false, false, false, 0, {}};
}

// Opens the directory at `path`, following a link, and takes its information. The walk's keeps
// no handle; DEST keeps one that shares no deletion, so that it can be neither removed nor
// renamed while the run uses it, and its entries are reached through its final path, so that a
// link in DEST's own path is not followed again.
FsOpened open_directory(const std::wstring& path, FsOpenMode mode) {
    bool kept = mode == FsOpenMode::kept_directory;
    HANDLE handle = kept ? CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                         : CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return open_failed(open_errno_of(GetLastError(), mode));
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    DWORD error = known ? ERROR_SUCCESS : GetLastError();
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !kept) {
        CloseHandle(handle);
        if (!known)
            return open_failed(kept ? ENOTDIR : errno_of(error));
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return open_failed(ENOTDIR);
        handle = INVALID_HANDLE_VALUE;
    }
    std::wstring prefix = path;
    if (kept) {
        std::wstring final_path(32768, L'\0');
        DWORD length = GetFinalPathNameByHandleW(handle, final_path.data(),
                                                 static_cast<DWORD>(final_path.size()), 0);
        if (length > 0 && length < final_path.size()) {
            final_path.resize(length);
            prefix = final_path;
        }
    }
    if (prefix.back() != L'\\')
        prefix += L'\\';
    FsNode* node = new_node(prefix, handle);
    node->directory = true;
    node->information = information;
    return FsOpened{node, 0};
}

bool is_directory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FsOpened open_node(FsNode* at, const PathText& name, FsOpenMode mode) {
    std::wstring path = path_of(at, name);
    if (path.empty())
        return open_failed(open_errno_of(GetLastError(), mode));
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (mode) {
    case FsOpenMode::directory:
    case FsOpenMode::kept_directory:
        return open_directory(path, mode);
    case FsOpenMode::read:
        // A directory, which CreateFileW does not open for reading, is told as such.
        handle = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED && is_directory(path))
                return open_failed(EISDIR);
            return open_failed(errno_of(error));
        }
        break;
    case FsOpenMode::read_no_link:
        handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        break;
    case FsOpenMode::create:
        // Shared for deletion only, so that the file can be renamed while it is open.
        handle = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return open_failed(last_store_errno());
    FsNode* node = new_node(path, handle);
    node->overlapped = mode == FsOpenMode::read;
    node->links_seen = mode != FsOpenMode::read;
    return FsOpened{node, 0};
}

int close_node(FsNode* node) {
    int error = 0;
    if (node->handle != INVALID_HANDLE_VALUE && !CloseHandle(node->handle))
        error = last_store_errno();
    delete node;
    return error;
}

// A followed status that cannot follow a reparse point (its target is missing or loops) tells
// the reparse point itself, for follow_or_link.
int status_of(FsNode* at, const PathText* name, FsFollow follow, FsStatus* status) {
    if (name == nullptr) {
        if (at->directory) {
            fill_status(at->information, true, false, status);
            return 0;
        }
        return status_of_handle(at->handle, at->links_seen, status);
    }
    std::wstring path = path_of(at, *name);
    if (path.empty())
        return last_store_errno();
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (follow == FsFollow::no_follow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        int error = last_store_errno();
        DWORD attributes =
            follow == FsFollow::follow_or_link ? GetFileAttributesW(path.c_str()) : 0;
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return error;
        *status = FsStatus{FsKind::link, 0, 0, 0, 0, 0};
        return 0;
    }
    int error = status_of_handle(handle, follow == FsFollow::no_follow, status);
    CloseHandle(handle);
    return error;
}

// The event that the walk's reads wait on, made once; without it (none could be made) a read
// waits on the file's handle, which has one read at a time.
HANDLE read_event() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// A read at the file's offset, waited for; the offset moves past the bytes read.
FsMoved read_at_offset(FsNode* file, unsigned char* buffer, DWORD wanted) {
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(static_cast<unsigned long long>(file->offset));
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(file->offset) >> 32);
    overlapped.hEvent = read_event();
    DWORD count = 0;
    BOOL done = ReadFile(file->handle, buffer, wanted, nullptr, &overlapped);
    if (done || GetLastError() == ERROR_IO_PENDING)
        done = GetOverlappedResult(file->handle, &overlapped, &count, TRUE);
    if (!done) {
        DWORD error = GetLastError();
        return FsMoved{0, error == ERROR_HANDLE_EOF ? 0 : errno_of(error)};
    }
    file->offset += count;
    return FsMoved{count, 0};
}

FsMoved read_node(FsNode* file, unsigned char* buffer, std::size_t capacity) {
    if (file->overlapped)
        return read_at_offset(file, buffer,
                              capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity));
    DWORD part = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (!ReadFile(file->handle, buffer, part, &count, nullptr)) {
        DWORD error = GetLastError();
        return FsMoved{0, error == ERROR_HANDLE_EOF ? 0 : store_errno_of(error)};
    }
    return FsMoved{count, 0};
}

FsMoved write_node(FsNode* file, const unsigned char* bytes, std::size_t count) {
    DWORD part = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(file->handle, bytes, part, &written, nullptr))
        return FsMoved{0, last_store_errno()};
    return FsMoved{written, 0};
}

// A folder's entries need no sync: its renames are written through (MOVEFILE_WRITE_THROUGH).
int sync_node(FsNode* node) {
    if (node->directory)
        return 0;
    return FlushFileBuffers(node->handle) ? 0 : last_store_errno();
}

int set_modified(FsNode* file, FsTime modified) {
    FILETIME written = filetime_of(modified);
    return SetFileTime(file->handle, nullptr, nullptr, &written) ? 0 : last_store_errno();
}

int make_directory(FsNode* at, const PathText& name) {
    std::wstring path = path_of(at, name);
    if (path.empty())
        return last_store_errno();
    return CreateDirectoryW(path.c_str(), nullptr) ? 0 : last_store_errno();
}

int move(FsNode* at, const PathText& from, const PathText& to, DWORD flags) {
    return MoveFileExW(path_of(at, from).c_str(), path_of(at, to).c_str(), flags)
               ? 0
               : last_store_errno();
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces, on every file system.
int rename_noreplace(FsNode* at, const PathText& from, const PathText& to) {
    return move(at, from, to, MOVEFILE_WRITE_THROUGH);
}

int rename_node(FsNode* at, const PathText& from, const PathText& to) {
    return move(at, from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

int link_node(FsNode* at, const PathText& from, const PathText& to) {
    return CreateHardLinkW(path_of(at, to).c_str(), path_of(at, from).c_str(), nullptr)
               ? 0
               : last_store_errno();
}

// Windows syncs one file at a time (FlushFileBuffers).
int sync_all(FsNode* /*directory*/) {
    return ENOSYS;
}

// A file opened with no sharing is the lock: a second open fails with a sharing violation until
// the handle is closed, which Windows does when the process ends.
FsOpened open_locked(FsNode* at, const PathText& name) {
    std::wstring path = path_of(at, name);
    if (path.empty())
        return open_failed(last_store_errno());
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return open_failed(error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : store_errno_of(error));
    }
    FsNode* node = new_node(path, handle);
    node->links_seen = true;
    return FsOpened{node, 0};
}

int remove_node(FsNode* at, const PathText& name) {
    return DeleteFileW(path_of(at, name).c_str()) ? 0 : last_store_errno();
}

// An empty directory has not even the dot entries at the root of a volume; its listing ends at
// once.
FsListing* open_listing(FsNode* directory, int* error) {
    auto* listing = new FsListing{};
    std::wstring pattern = directory->path + L"*";
    listing->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    DWORD failure = listing->find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (listing->find == INVALID_HANDLE_VALUE && failure != ERROR_FILE_NOT_FOUND) {
        delete listing;
        *error = errno_of(failure);
        return nullptr;
    }
    listing->first_unread = listing->find != INVALID_HANDLE_VALUE;
    return listing;
}

// A listed type tells for certain only what is not a reparse point (a junction, a symbolic link,
// a placeholder of a cloud file), which is for the status query, which follows it. A name that
// the 8-bit build cannot hold is given with '?' in place of the characters it lacks, and without
// a type, so that the status query, which cannot find it, reports it.
FsListed next_entry(FsListing* listing, PathText& name, EntryType* type) {
    if (listing->find == INVALID_HANDLE_VALUE)
        return FsListed{ListingStep::end, 0};
    if (!listing->first_unread && !FindNextFileW(listing->find, &listing->data)) {
        DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES)
            return FsListed{ListingStep::end, 0};
        return FsListed{ListingStep::failed, errno_of(error)};
    }
    listing->first_unread = false;
    bool exact = assign_listed_name(name, listing->data.cFileName);
    DWORD attributes = listing->data.dwFileAttributes;
    if (!exact || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        *type = EntryType::unknown;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        *type = EntryType::directory;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        *type = EntryType::other;
    else
        *type = EntryType::regular_file;
    return FsListed{ListingStep::entry, 0};
}

void close_listing(FsListing* listing) {
    if (listing->find != INVALID_HANDLE_VALUE)
        FindClose(listing->find);
    delete listing;
}

// Not asked on Windows, whose walk reads every file at its turn.
FsWhere where(FsNode* /*directory*/) {
    return FsWhere::share;
}

int descriptor_of(const FsNode* /*node*/) {
    return -1;
}

int descriptor_status(int /*descriptor*/, FsStatus* /*status*/) {
    return EBADF;
}

} // namespace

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

// The extended-length form of an absolute path as the system gives it.
std::wstring extended_of_full(const std::wstring& full) {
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

bool is_separator(wchar_t character) {
    return character == L'\\' || character == L'/';
}

// The working directory as the process keeps it, which no component's name changes.
std::wstring working_directory() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring directory(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, directory.data());
    if (length == 0 || length >= size)
        return std::wstring();
    directory.resize(length);
    return directory;
}

} // namespace

const wchar_t* node_path(const FsNode* node) {
    return node->path.c_str();
}

std::wstring extended_path(const std::wstring& path) {
    return extended_of_full(full_path(path));
}

std::wstring literal_extended_path(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    std::wstring joined;
    std::size_t rest = 0;
    bool drive = path.size() >= 3 && path[1] == L':' && is_separator(path[2]);
    if (drive) {
        joined = L"\\\\?\\" + path.substr(0, 2);
        rest = 3;
    } else if (path.compare(0, 4, L"\\\\.\\") == 0) {
        joined = L"\\\\?"; // a device path's components follow as they are
        rest = 4;
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        joined = L"\\\\?\\UNC";
        rest = 2;
    } else if ((!path.empty() && is_separator(path[0])) || (path.size() >= 2 && path[1] == L':')) {
        return extended_path(path); // the current drive's root, or a drive's own folder
    } else {
        joined = extended_of_full(working_directory());
        if (joined.empty())
            return joined;
        if (is_separator(joined.back()))
            joined.pop_back();
    }
    std::size_t start = rest;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        std::wstring component = path.substr(start, end - start);
        if (component == L"..")
            return extended_path(path); // only the system knows where ".." leads
        if (!component.empty() && component != L".")
            joined += L"\\" + component;
        start = end + 1;
    }
    if (joined.back() == L':')
        joined += L'\\'; // a drive's root keeps its backslash
    return joined;
}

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

const FileSystem system_file_system = {
    open_node, close_node,    status_of,         read_node,        write_node,
    sync_node, set_modified,  make_directory,    rename_noreplace, rename_node,
    link_node, remove_node,   open_listing,      next_entry,       close_listing,
    where,     descriptor_of, descriptor_status, sync_all,         open_locked,
};
