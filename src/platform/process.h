// Signals and the end of the process.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens each standard stream that the process was started without on the null device, so that
// no file opened later takes its place, and returns true when standard output was one of them
// (its text then reached nobody). On POSIX it also
// makes a write to a pipe without a reader, or beyond the file-size limit, fail like any other
// write instead of ending the process (SIGPIPE and SIGXFSZ ignored). Call it first, before
// anything else is opened or written.
bool open_missing_standard_streams();

// Installs `handler` for SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV and SIGILL, in that order,
// with all six blocked while it runs and on a stack of its own (so a stack overflow reaches it).
// On POSIX, a signal that is ignored when the process starts stays ignored.
void install_fatal_handler(void (*handler)(int));

// Holds the fatal signals back (POSIX: blocks the six; Windows: holds the output lock, which the
// console's control handler needs), so that the writes made until release_fatal_signals are all
// made or, when a signal ends the run before, none of them. A signal that came meanwhile is
// handled at the release.
void hold_fatal_signals();
void release_fatal_signals();

// The number the system knows this process by.
unsigned long process_number();

// The descriptor under `stream`, for signal_safe_close.
int stream_descriptor(std::FILE* stream);

// Async-signal-safe calls for a signal handler: write bytes to standard error, close a
// descriptor, and end the process at once with `status` (no exit processing).
void signal_safe_write_error(const char* bytes, std::size_t length);
void signal_safe_close(int descriptor);

struct FsNode;

// Removes the entry `name` (ASCII, NUL-ended) of the open folder `folder`, a link itself, never
// what it leads to; async-signal-safe, for a fatal-signal handler (POSIX: unlinkat on the
// folder's descriptor; Windows: DeleteFileW on its path, which removes an open file once its
// last handle is closed, at the latest when the process ends). A failure is not said.
void signal_safe_remove(const FsNode* folder, const char* name);
[[noreturn]] void signal_safe_exit(int status);
