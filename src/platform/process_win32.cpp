// Windows signals and process end. Ctrl+C, Ctrl+Break and the closing of the console window
// reach a console control handler, which the system runs on a thread of its own; the other
// signals come through the C runtime's signal(). Either way the handler runs under the output
// lock, which it never gives back, so the line being written is completed first and nothing is
// written after the handler's message.
#include "platform/process.h"

#include "platform/fatal_signals.h"
#include "platform/filesystem_win32.h"
#include "platform/output_lock_win32.h"

#include <csignal>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

namespace {

void (*fatal_handler)(int) = nullptr;

void run_fatal_handler(int signal_number) {
    lock_output();
    fatal_handler(signal_number);
}

// The runtime's numbers: Ctrl+C is SIGINT; Ctrl+Break and the closing of the window are
// SIGBREAK, as the runtime itself reports every console event but Ctrl+C. Other events (log
// off, shut down) get the system's default handling.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        run_fatal_handler(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        run_fatal_handler(SIGBREAK);
        return TRUE;
    default:
        return FALSE;
    }
}

// The standard handle that descriptor `descriptor` (0, 1 or 2) stands for.
DWORD standard_handle_id(int descriptor) {
    static const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return ids[descriptor];
}

// The runtime gives -1 for a descriptor that is not open and -2 for one that the process was
// started without.
bool is_usable(HANDLE handle) {
    auto value = reinterpret_cast<intptr_t>(handle);
    if (value == 0 || value == -1 || value == -2)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// The runtime hands out the system's handle as an integer.
HANDLE handle_of_descriptor(int descriptor) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Puts the null device under the runtime's descriptor `descriptor` and behind its standard
// handle. Returns false when the null device cannot be opened there.
bool open_null_device(int descriptor) {
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE)
        return false;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null), _O_TEXT);
    if (opened < 0) {
        CloseHandle(null);
        return false;
    }
    bool placed = opened == descriptor || _dup2(opened, descriptor) == 0;
    if (opened != descriptor)
        _close(opened);
    if (placed)
        SetStdHandle(standard_handle_id(descriptor), handle_of_descriptor(descriptor));
    return placed;
}

// True when descriptor `descriptor` or its standard handle was missing; both lead to the null
// device then.
bool replace_missing(int descriptor) {
    bool descriptor_usable = is_usable(handle_of_descriptor(descriptor));
    bool handle_usable = is_usable(GetStdHandle(standard_handle_id(descriptor)));
    if (descriptor_usable && handle_usable)
        return false;
    if (!descriptor_usable)
        static_cast<void>(open_null_device(descriptor)); // the stream fails its writes instead
    else
        SetStdHandle(standard_handle_id(descriptor), handle_of_descriptor(descriptor));
    return true;
}

} // namespace

bool open_missing_standard_streams() {
    static_cast<void>(replace_missing(0));
    bool output_missing = replace_missing(1);
    static_cast<void>(replace_missing(2));
    return output_missing;
}

// SIGINT comes through the console's control handler; the others through the runtime.
void install_fatal_handler(void (*handler)(int)) {
    fatal_handler = handler;
    for (int number : fatal_signals) {
        if (number == SIGINT)
            static_cast<void>(SetConsoleCtrlHandler(on_console_event, TRUE));
        else
            static_cast<void>(std::signal(number, run_fatal_handler)); // the previous one: unused
    }
}

void hold_fatal_signals() {
    lock_output();
}

void release_fatal_signals() {
    unlock_output();
}

int stream_descriptor(std::FILE* stream) {
    return _fileno(stream);
}

void signal_safe_write_error(const char* bytes, std::size_t length) {
    _write(2, bytes, static_cast<unsigned>(length));
}

unsigned long process_number() {
    return GetCurrentProcessId();
}

void signal_safe_close(int descriptor) {
    _close(descriptor);
}

// The path is put together in a buffer of its own: the handlers run one at a time, under the
// output lock, and nothing is allocated.
void signal_safe_remove(const FsNode* folder, const char* name) {
    static wchar_t path[32768];
    const std::size_t capacity = sizeof path / sizeof *path;
    const wchar_t* prefix = node_path(folder);
    std::size_t length = 0;
    for (; prefix[length] != 0 && length + 1 < capacity; ++length)
        path[length] = prefix[length];
    for (std::size_t i = 0; name[i] != 0 && length + 1 < capacity; ++i)
        path[length++] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    path[length] = 0;
    static_cast<void>(DeleteFileW(path));
}

// TerminateProcess runs no code of the process: ExitProcess, under _exit, would run the DLLs'
// detach code, which can wait for a runtime lock that the interrupted main thread holds.
void signal_safe_exit(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    _exit(status); // not reached: the process ends with its threads, this one among them
}
