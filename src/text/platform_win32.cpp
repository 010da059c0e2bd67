// Windows implementation of the platform calls: the C runtime's streams, directory streams,
// status query and signals, in the build's width. Paths join with the backslash. Wide text goes
// to a console through the console's wide API, and everywhere else as UTF-8 bytes; 8-bit text
// is written as it is, in the process's code page.
#include "text.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const PathChar path_separator = PT('\\');

struct DirectoryListing {
    void* stream; // DIR* or _WDIR*, after the build's width
    PathText path;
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

[[maybe_unused]] void* open_directory(const char* path) {
    return opendir(path);
}

[[maybe_unused]] void* open_directory(const wchar_t* path) {
    return _wopendir(path);
}

// The next entry's name, or nullptr at the end of the listing. The overload is chosen by the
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
[[maybe_unused]] void close_directory(void* stream, [[maybe_unused]] const char* path) {
    closedir(static_cast<DIR*>(stream));
}

[[maybe_unused]] void close_directory(void* stream, [[maybe_unused]] const wchar_t* path) {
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

HANDLE console_of(std::FILE* stream) {
    // The runtime hands out the system's handle as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Wide text to a console goes through the console's wide API, so every name shows as it is.
// Returns false when the text is to be written as bytes instead.
[[maybe_unused]] bool write_console(std::FILE* stream, const wchar_t* text, std::size_t length,
                                    int* result) {
    HANDLE console = console_of(stream);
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

int write_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    int result;
    if (write_console(stream, text, length, &result))
        return result;
    return write_encoded(stream, text, length);
}

std::FILE* open_stream(const PathText& path, const char* mode) {
    return open_file(path.c_str(), mode);
}

DirectoryListing* open_listing(const PathText& path) {
    void* stream = open_directory(path.c_str());
    if (stream == nullptr)
        return nullptr;
    return new DirectoryListing{stream, path};
}

// The runtime's directory stream does not tell an entry's type, so every entry is queried.
bool next_entry(DirectoryListing* listing, PathText& name, unsigned* type_bits) {
    *type_bits = 0;
    return read_directory(listing->stream, name);
}

int listing_identity(DirectoryListing* listing, DirectoryIdentity* identity) {
    HANDLE handle = open_handle(listing->path.c_str());
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (!known)
        return -1;
    identity->device = information.dwVolumeSerialNumber;
    identity->inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                      information.nFileIndexLow;
    return 0;
}

void close_listing(DirectoryListing* listing) {
    close_directory(listing->stream, listing->path.c_str());
    delete listing;
}

std::FILE* open_entry_stream(DirectoryListing* listing, const PathText& name) {
    PathText path = listing->path;
    path += path_separator;
    path += name;
    return open_file(path.c_str(), "rb");
}

int query_status(const PathText& path, EntryStatus* status) {
    struct _stat64 result;
    if (status_of(path.c_str(), &result) != 0) {
        DWORD attributes = attributes_of(path.c_str());
        bool link = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return link ? 1 : -1;
    }
    status->type_bits = static_cast<unsigned>(result.st_mode) & 0xF000u;
    return 0;
}

void install_fatal_handler(void (*handler)(int)) {
    static const int fatal_signals[] = {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL};
    for (int number : fatal_signals)
        static_cast<void>(std::signal(number, handler)); // the previous handler is not needed
}

void make_unbuffered(std::FILE* stream) {
    static_cast<void>(
        std::setvbuf(stream, nullptr, _IONBF, 0)); // a stream that stays buffered still works
}

int stream_descriptor(std::FILE* stream) {
    return _fileno(stream);
}

void signal_safe_write_error(const char* bytes, std::size_t length) {
    _write(2, bytes, static_cast<unsigned>(length));
}

void signal_safe_close(int descriptor) {
    _close(descriptor);
}

void signal_safe_exit(int status) {
    _exit(status);
}
