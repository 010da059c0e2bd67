// Signals and the end of the process.
#pragma once

#include <cstddef>
#include <cstdio>

// Which of the standard streams were closed when the process started.
struct ClosedStandardStreams {
    bool input;
    bool output;
    bool error;
};

// Opens each standard stream that the process was started without on the null device, so that
// no file opened later takes its place. Call it before anything else is opened.
ClosedStandardStreams open_missing_standard_streams();

// Installs `handler` for SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV and SIGILL, in that order,
// with all six blocked while it runs and on a stack of its own (so a stack overflow reaches it).
void install_fatal_handler(void (*handler)(int));

// The descriptor under `stream`, for signal_safe_close.
int stream_descriptor(std::FILE* stream);

// Async-signal-safe calls for a signal handler: write bytes to standard error, close a
// descriptor, and end the process at once with `status` (no exit processing).
void signal_safe_write_error(const char* bytes, std::size_t length);
void signal_safe_close(int descriptor);
[[noreturn]] void signal_safe_exit(int status);
