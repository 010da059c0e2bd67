// POSIX output: every stream takes the system's bytes, and no lock is needed (one thread; the
// signal handler writes with write(2) only).
#include "platform/console_writers.h"

#include <sys/stat.h>
#include <unistd.h>

int write_system_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    return write_encoded(stream, text, length);
}

void hold_output() {}

void release_output() {}

bool stream_file_length(std::FILE* stream, long long* length) {
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *length = status.st_size;
    return true;
}

bool cut_stream_file(std::FILE* stream, long long length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}
