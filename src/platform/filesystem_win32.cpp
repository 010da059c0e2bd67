// What the walk's platform layer does on Windows beyond the file system's table: stdio streams,
// the results' log and the handles left. The log is created through its extended-length path.
#include "platform/filesystem.h"

#include "platform/filesystem_win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

const PathChar path_separator = PT('\\');

namespace {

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

} // namespace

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

// Windows bounds handles only by memory, far above what a walk opens.
std::size_t descriptors_available() {
    return std::size_t{1} << 20;
}
