// The Windows console's echo, and the size of a volume from GetDiskFreeSpaceExW.
#include "platform/terminal.h"

#include <string>
#include <windows.h>

namespace {

// `path` without the backslash that ends it, if any.
std::wstring without_end_separator(std::wstring path) {
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

} // namespace

// A console echoes nothing at the end of the line on Ctrl+C.
const std::size_t echo_columns = 0;

// The root of a file system is the working directory when it is its own volume's path: a
// drive's root or a volume mounted on a folder.
FileSystemUse working_file_system_use() {
    const DWORD capacity = 32768; // the longest path Windows has
    std::wstring here(capacity, L'\0');
    DWORD length = GetCurrentDirectoryW(capacity, here.data());
    if (length == 0 || length >= capacity)
        return FileSystemUse{false, 0};
    here.resize(length);
    std::wstring volume(capacity, L'\0');
    if (!GetVolumePathNameW(here.c_str(), volume.data(), capacity))
        return FileSystemUse{false, 0};
    volume.resize(volume.find(L'\0'));
    if (without_end_separator(here) != without_end_separator(volume))
        return FileSystemUse{false, 0};
    ULARGE_INTEGER available = {};
    ULARGE_INTEGER total = {};
    ULARGE_INTEGER free_space = {};
    if (!GetDiskFreeSpaceExW(volume.c_str(), &available, &total, &free_space) ||
        total.QuadPart < free_space.QuadPart)
        return FileSystemUse{false, 0};
    return FileSystemUse{true, total.QuadPart - free_space.QuadPart};
}
