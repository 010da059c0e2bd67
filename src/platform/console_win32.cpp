// Windows output: wide text goes to a console through the console's wide API, and everywhere
// else as UTF-8 bytes; 8-bit text is written as it is, in the process's code page. Each text is
// written under the output lock.
#include "platform/console_win32.h"
#include "platform/console_writers.h"
#include "platform/output_lock_win32.h"

#include <io.h>

namespace {

// Never deleted: the fatal-signal handler holds it while the process ends.
CRITICAL_SECTION* output_lock_section() {
    static CRITICAL_SECTION* const section = [] {
        auto* made = new CRITICAL_SECTION;
        InitializeCriticalSection(made);
        return made;
    }();
    return section;
}

// Wide text to a console goes through the console's wide API, so every name shows as it is.
// Returns false when the text is to be written as bytes instead.
[[maybe_unused]] bool write_console(std::FILE* stream, const wchar_t* text, std::size_t length,
                                    int* result) {
    HANDLE console = console_handle(stream);
    if (console == nullptr)
        return false;
    // Whatever the runtime holds for the stream goes out first; a failure shows in the writes.
    static_cast<void>(std::fflush(stream));
    *result = 0;
    while (length > 0) {
        DWORD part = length > 16384 ? 16384 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteConsoleW(console, text, part, &written, nullptr) || written == 0) {
            *result = -1;
            break;
        }
        text += written;
        length -= written;
    }
    return true;
}

// 8-bit text keeps the runtime's own behaviour on a console too.
[[maybe_unused]] bool write_console([[maybe_unused]] std::FILE* stream,
                                    [[maybe_unused]] const char* text,
                                    [[maybe_unused]] std::size_t length,
                                    [[maybe_unused]] int* result) {
    return false;
}

} // namespace

HANDLE handle_of(std::FILE* stream) {
    // The runtime hands out the system's handle as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

HANDLE console_handle(std::FILE* stream) {
    HANDLE handle = handle_of(stream);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void lock_output() {
    EnterCriticalSection(output_lock_section());
}

void unlock_output() {
    LeaveCriticalSection(output_lock_section());
}

void hold_output() {
    lock_output();
}

void release_output() {
    unlock_output();
}

int write_system_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    int result;
    if (!write_console(stream, text, length, &result))
        result = write_encoded(stream, text, length);
    return result;
}

// Both hold the output lock, under which the console's control handler closes the log.
bool stream_file_length(std::FILE* stream, long long* length) {
    lock_output();
    HANDLE file = handle_of(stream);
    LARGE_INTEGER size;
    bool known = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileSizeEx(file, &size);
    unlock_output();
    if (known)
        *length = size.QuadPart;
    return known;
}

bool cut_stream_file(std::FILE* stream, long long length) {
    lock_output();
    HANDLE file = handle_of(stream);
    LARGE_INTEGER end;
    end.QuadPart = length;
    bool cut = file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
               SetEndOfFile(file);
    unlock_output();
    return cut;
}
