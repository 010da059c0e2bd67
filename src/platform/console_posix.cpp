// POSIX output: every stream takes the system's bytes.
#include "platform/console.h"
#include "platform/console_writers.h"
#include "platform/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

int write_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    erase_status_before(stream);
    return write_encoded(stream, text, length);
}

int write_bytes(std::FILE* stream, const char* bytes, std::size_t length) {
    erase_status_before(stream);
    return put_bytes(stream, bytes, length);
}

// When setvbuf fails the stream stays buffered: print_text flushes after every text anyway, and
// a file being digested is then only read through one more copy.
void make_unbuffered(std::FILE* stream) {
    static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
}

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
