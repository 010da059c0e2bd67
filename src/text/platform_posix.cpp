// POSIX implementation of the platform calls: stdio streams, dirent listings, stat and
// sigaction. Paths reach the system as bytes; the wide build encodes them first.
#include "text.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const PathChar path_separator = PT('/');

namespace {

[[maybe_unused]] const char* system_path(const std::string& path) {
    return path.c_str();
}

// The wide build's paths are encoded into one buffer that each call reuses.
template <typename Char> const char* system_path(const std::basic_string<Char>& path) {
    static std::string encoded;
    encoded.clear();
    append_system_text(encoded, path.data(), path.size());
    return encoded.c_str();
}

DIR* as_dir(DirectoryListing* listing) {
    return reinterpret_cast<DIR*>(listing);
}

bool is_link_leading_nowhere(const char* path, int status_error) {
    if (status_error != ENOENT && status_error != ENOTDIR && status_error != ELOOP)
        return false;
    struct stat link;
    return lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
}

// Large enough for the handler's few calls; static, since a stack overflow is one of the
// faults the handler must report.
alignas(16) char handler_stack[65536];

} // namespace

int write_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    return write_encoded(stream, text, length);
}

std::FILE* open_stream(const PathText& path, const char* mode) {
    return std::fopen(system_path(path), mode);
}

// The entry was a regular file when listed, but may have been replaced since: the open does not
// wait (for a FIFO's writer, or a device), and anything but a regular file is not read.
std::FILE* open_entry_stream(DirectoryListing* listing, const PathText& name) {
    int descriptor = openat(dirfd(as_dir(listing)), system_path(name), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    // errno 0 tells the caller the entry is passed over, not that the open failed. Of the status
    // flags only O_NONBLOCK was set, so clearing them all clears it.
    struct stat status;
    int error = 0;
    if (fstat(descriptor, &status) != 0 ||
        (S_ISREG(status.st_mode) && fcntl(descriptor, F_SETFL, 0) != 0))
        error = errno;
    std::FILE* stream = nullptr;
    if (error == 0 && S_ISREG(status.st_mode)) {
        stream = fdopen(descriptor, "rb");
        if (stream == nullptr)
            error = errno;
    }
    if (stream == nullptr) {
        close(descriptor);
        errno = error;
    }
    return stream;
}

DirectoryListing* open_listing(const PathText& path) {
    return reinterpret_cast<DirectoryListing*>(opendir(system_path(path)));
}

bool next_entry(DirectoryListing* listing, PathText& name, unsigned* type_bits) {
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and readdir is safe on a stream
    // that no other thread reads.
    const struct dirent* entry = readdir(as_dir(listing));
    if (entry == nullptr)
        return false;
    *type_bits = entry->d_type == DT_REG ? 0x8000u : entry->d_type == DT_DIR ? 0x4000u : 0u;
    assign_system_text(name, entry->d_name, std::char_traits<char>::length(entry->d_name));
    return true;
}

int listing_identity(DirectoryListing* listing, DirectoryIdentity* identity) {
    struct stat status;
    if (fstat(dirfd(as_dir(listing)), &status) != 0)
        return -1;
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    return 0;
}

void close_listing(DirectoryListing* listing) {
    closedir(as_dir(listing));
}

int query_status(const PathText& path, EntryStatus* status) {
    const char* bytes = system_path(path);
    struct stat result;
    if (stat(bytes, &result) != 0)
        return is_link_leading_nowhere(bytes, errno) ? 1 : -1;
    status->type_bits = result.st_mode & 0xF000u;
    return 0;
}

void install_fatal_handler(void (*handler)(int)) {
    static const int fatal_signals[] = {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL};
    stack_t alternate = {};
    alternate.ss_sp = handler_stack;
    alternate.ss_size = sizeof handler_stack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int number : fatal_signals)
        sigaddset(&action.sa_mask, number);
    for (int number : fatal_signals)
        sigaction(number, &action, nullptr);
}

// When setvbuf fails the stream stays buffered: print_text flushes after every text anyway, and
// a file being digested is then only read through one more copy.
void make_unbuffered(std::FILE* stream) {
    static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
}

int stream_descriptor(std::FILE* stream) {
    return fileno(stream);
}

void signal_safe_write_error(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void signal_safe_close(int descriptor) {
    close(descriptor);
}

void signal_safe_exit(int status) {
    _exit(status);
}
