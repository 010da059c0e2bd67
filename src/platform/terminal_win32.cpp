// The Windows status terminal: a console, its window's width read from the screen buffer at
// each look (a console has no signal for a change of size), the output lock around each draw,
// and the size of a volume from GetDiskFreeSpaceExW.
#include "platform/output_lock_win32.h"
#include "platform/terminal.h"
#include "platform/terminal_system.h"

#include <io.h>
#include <string>
#include <windows.h>

namespace {

HANDLE handle_of(std::FILE* stream) {
    // The runtime hands out the system's handle as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// `path` without the backslash that ends it, if any.
std::wstring without_end_separator(std::wstring path) {
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

} // namespace

// A console echoes nothing at the end of the line on Ctrl+C.
const std::size_t echo_columns = 0;

bool stream_on_terminal(std::FILE* stream) {
    HANDLE handle = handle_of(stream);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A process has one console: every console handle it writes to shows on the same screen.
bool same_terminal(std::FILE* /*terminal*/, std::FILE* /*other*/) {
    return true;
}

void follow_terminal_width(std::FILE* /*terminal*/) {}

// The width is read again at every look.
bool terminal_width_changed() {
    return true;
}

std::size_t terminal_width(std::FILE* terminal) {
    CONSOLE_SCREEN_BUFFER_INFO buffer = {};
    if (!GetConsoleScreenBufferInfo(handle_of(terminal), &buffer))
        return 0;
    int width = buffer.srWindow.Right - buffer.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

void hold_terminal_output() {
    lock_output();
}

void release_terminal_output() {
    unlock_output();
}

long long monotonic_milliseconds() {
    return static_cast<long long>(GetTickCount64());
}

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
