// POSIX output: every stream takes the system's bytes, and no lock is needed (one thread; the
// signal handler writes with write(2) only).
#include "platform/console_writers.h"

int write_system_text(std::FILE* stream, const PathChar* text, std::size_t length) {
    return write_encoded(stream, text, length);
}

void hold_output() {}

void release_output() {}
