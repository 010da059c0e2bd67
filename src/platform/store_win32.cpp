// The store on Windows. DEST is opened once, following a link there, and held open without
// delete sharing, so that it can be neither removed nor renamed while the run uses it; its
// final path (GetFinalPathNameByHandleW, extended-length) is the prefix of every entry, so a
// link in DEST's own path is not followed again. Entries are opened with
// FILE_FLAG_OPEN_REPARSE_POINT and checked, so a link inside DEST is never followed; new files
// are created with CREATE_NEW and named with MoveFileExW without MOVEFILE_REPLACE_EXISTING.
#include "platform/store.h"

#include "platform/filesystem_win32.h"

#include <cerrno>
#include <string>
#include <windows.h>

struct Store {
    HANDLE handle;
    std::wstring prefix; // "\\?\C:\...\dest\"
    DWORD volume;
    unsigned long long index;
};

struct StoreFile {
    HANDLE handle;
};

struct StoreReader {
    HANDLE handle;
};

namespace {

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const long long unix_epoch_in_filetime = 116444736000000000LL; // 1970 in 100 ns since 1601

// The runtime's errno for a system error, as the scanner's calls give it, but for the errors of
// a name that cannot be made, a full disk and a directory where a file was asked for, which these
// calls meet and say as such.
int errno_of_error(DWORD error) {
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

int last_errno() {
    return errno_of_error(GetLastError());
}

// The system's UTF-16 form of a name of the build's width, and back: the wide build's text as it
// is, the 8-bit build's in the ANSI code page.
[[maybe_unused]] const std::wstring& wide_of(const std::wstring& text) {
    return text;
}

[[maybe_unused]] std::wstring wide_of(const std::string& text) {
    int size = static_cast<int>(text.size());
    int length = size > 0 ? MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0) : 0;
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

[[maybe_unused]] void assign_wide(std::wstring& text, const std::wstring& wide) {
    text = wide;
}

[[maybe_unused]] void assign_wide(std::string& text, const std::wstring& wide) {
    int size = static_cast<int>(wide.size());
    int length =
        size > 0 ? WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)
                 : 0;
    text.assign(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
}

long long nanoseconds_of(const FILETIME& time) {
    long long ticks = static_cast<long long>(
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - unix_epoch_in_filetime) * 100;
}

FILETIME filetime_of(long long nanoseconds) {
    auto ticks = static_cast<unsigned long long>(nanoseconds / 100 + unix_epoch_in_filetime);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// Creates every folder of the absolute `path` that is missing, from the top down.
int make_folders(const std::wstring& path) {
    std::size_t start = path.compare(0, 2, L"\\\\") == 0 ? path.find(L'\\', path.find(L'\\', 2) + 1)
                                                         : path.find(L'\\');
    if (start == std::wstring::npos)
        return 0;
    for (std::size_t end = start + 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != L'\\' && path[end] != L'/')
            continue;
        std::wstring folder = path.substr(0, end);
        if (folder.empty() || folder.back() == L'\\')
            continue;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return last_errno();
    }
    return 0;
}

HANDLE open_no_follow(const std::wstring& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring entry(const Store* store, const PathText& name) {
    return store->prefix + wide_of(name);
}

} // namespace

StoreOpen open_store(const PathText& path, bool create) {
    std::wstring full = full_path(wide_of(path));
    if (full.empty())
        return StoreOpen{nullptr, last_errno()};
    if (create) {
        int error = make_folders(full);
        if (error != 0)
            return StoreOpen{nullptr, error};
    }
    HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return StoreOpen{nullptr, last_errno()};
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return StoreOpen{nullptr, ENOTDIR};
    }
    std::wstring final_path(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, final_path.data(),
                                             static_cast<DWORD>(final_path.size()), 0);
    if (length == 0 || length >= final_path.size()) {
        final_path = full.compare(0, 4, L"\\\\?\\") == 0 ? full : L"\\\\?\\" + full;
    } else {
        final_path.resize(length);
    }
    if (final_path.back() != L'\\')
        final_path += L'\\';
    auto* store = new Store{handle, final_path, information.dwVolumeSerialNumber,
                            (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                                information.nFileIndexLow};
    return StoreOpen{store, 0};
}

int close_store(Store* store) {
    CloseHandle(store->handle);
    delete store;
    return 0;
}

StoredEntry stored_entry(Store* store, const PathText& name) {
    HANDLE handle = open_no_follow(entry(store, name), FILE_READ_ATTRIBUTES, share_all);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return StoredEntry{StoredKind::absent, 0, 0, 0};
        return StoredEntry{StoredKind::failed, 0, 0, errno_of_error(error)};
    }
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    int error = known ? 0 : last_errno();
    CloseHandle(handle);
    if (!known)
        return StoredEntry{StoredKind::failed, 0, 0, error};
    const DWORD not_regular =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((information.dwFileAttributes & not_regular) != 0)
        return StoredEntry{StoredKind::other, 0, 0, 0};
    unsigned long long size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                              information.nFileSizeLow;
    return StoredEntry{StoredKind::regular, size, nanoseconds_of(information.ftLastWriteTime), 0};
}

bool stored_names(Store* store, const PathText& prefix, std::vector<PathText>* names) {
    WIN32_FIND_DATAW found;
    std::wstring pattern = store->prefix + wide_of(prefix) + L"*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        errno = errno_of_error(error);
        return false;
    }
    std::wstring start = wide_of(prefix);
    do {
        std::wstring name = found.cFileName;
        if (name.compare(0, start.size(), start) == 0) {
            names->emplace_back();
            assign_wide(names->back(), name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

StoreCreate create_stored_file(Store* store, const PathText& name) {
    HANDLE handle =
        CreateFileW(entry(store, name).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return StoreCreate{nullptr, last_errno()};
    return StoreCreate{new StoreFile{handle}, 0};
}

int write_stored_file(StoreFile* file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD part = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(file->handle, bytes, part, &written, nullptr))
            return last_errno();
        bytes += written;
        count -= written;
    }
    return 0;
}

int finish_stored_file(StoreFile* file, long long modified_ns) {
    int error = 0;
    if (!FlushFileBuffers(file->handle))
        error = last_errno();
    if (error == 0 && modified_ns >= 0) {
        FILETIME written = filetime_of(modified_ns);
        if (!SetFileTime(file->handle, nullptr, nullptr, &written))
            error = last_errno();
    }
    if (!CloseHandle(file->handle) && error == 0)
        error = last_errno();
    delete file;
    return error;
}

void abandon_stored_file(StoreFile* file) {
    CloseHandle(file->handle);
    delete file;
}

StorePlace place_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    if (MoveFileExW(entry(store, temporary).c_str(), entry(store, name).c_str(),
                    MOVEFILE_WRITE_THROUGH))
        return StorePlace{PlaceOutcome::placed, 0};
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return StorePlace{PlaceOutcome::taken, 0};
    return StorePlace{PlaceOutcome::failed, errno_of_error(error)};
}

int replace_stored_file(Store* store, const PathText& temporary, const PathText& name) {
    if (MoveFileExW(entry(store, temporary).c_str(), entry(store, name).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return last_errno();
}

int remove_stored_entry(Store* store, const PathText& name) {
    return DeleteFileW(entry(store, name).c_str()) ? 0 : last_errno();
}

StoreRead open_stored_file(Store* store, const PathText& name) {
    HANDLE handle = open_no_follow(entry(store, name), GENERIC_READ, FILE_SHARE_READ);
    if (handle == INVALID_HANDLE_VALUE)
        return StoreRead{nullptr, last_errno()};
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        information.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        bool link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(handle);
        return StoreRead{nullptr, link ? ELOOP : EISDIR};
    }
    return StoreRead{new StoreReader{handle}, 0};
}

ChunkRead read_stored_file(StoreReader* reader, unsigned char* buffer, std::size_t capacity) {
    DWORD part = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (!ReadFile(reader->handle, buffer, part, &count, nullptr)) {
        DWORD error = GetLastError();
        return ChunkRead{buffer, 0, error == ERROR_HANDLE_EOF ? 0 : errno_of_error(error)};
    }
    return ChunkRead{buffer, count, 0};
}

void close_stored_file(StoreReader* reader) {
    CloseHandle(reader->handle);
    delete reader;
}

SourceStatus source_status(const PathText& path) {
    HANDLE handle = CreateFileW(wide_of(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return SourceStatus{false, 0, 0, last_errno()};
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    int error = known ? 0 : last_errno();
    CloseHandle(handle);
    if (!known)
        return SourceStatus{false, 0, 0, error};
    unsigned long long size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                              information.nFileSizeLow;
    return SourceStatus{true, size, nanoseconds_of(information.ftLastWriteTime), 0};
}

bool is_store_folder(Store* store, const PathText& path) {
    HANDLE handle = CreateFileW(wide_of(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    return known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           information.dwVolumeSerialNumber == store->volume &&
           ((static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
            information.nFileIndexLow) == store->index;
}
