// What the status line needs of the system: the terminal that standard error may be on (whether
// it is one, its width, a write to it that no text hook sees), a clock, and the size of the
// start directory's file system. The status line itself is drawn and erased by its owner above.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdio>

// The standard streams that show on the terminal of standard error.
struct TerminalStreams {
    std::FILE* terminal; // standard error when it is a terminal (Windows: a console), else nullptr
    std::FILE* same_output; // standard output when it shows on that same terminal, else nullptr
};

// Finds out whether standard error is a terminal and whether standard output shows on the same
// one (also when either was opened through /dev/tty); when standard error is one, starts
// following its width (POSIX: SIGWINCH). Call it once, after open_missing_standard_streams.
TerminalStreams find_status_terminal();

// Whether the width of the terminal may have changed since the last call (the first call says
// yes); async-signal-safe.
bool terminal_width_changed();

// The width of the terminal of standard error in columns, 0 when the system does not tell.
std::size_t terminal_width();

// The program's monotonic clock (monotonic_microseconds) in milliseconds, for the status line;
// the unit tests' terminal replaces it with a clock they move themselves.
long long monotonic_milliseconds();

// The columns after a line that an echo of the terminal itself may take (POSIX: the "^C" of an
// interrupt).
extern const std::size_t echo_columns;

// Writes `length` characters of `text` to `terminal` as write_text would, under the output lock,
// but without calling the text hook. Returns 0, or -1 when the stream did not take all of it.
int write_to_terminal(std::FILE* terminal, const PathChar* text, std::size_t length);

// Holds the output, so that no other text and no signal handler's message comes between what is
// done meanwhile (Windows: the output lock, which the same thread may take again); gives it back.
void hold_terminal_output();
void release_terminal_output();

// What the file system of the working directory holds in all, when the working directory is
// the root of that file system (a mount point, "/", a drive's root).
struct FileSystemUse {
    bool root;                     // false: no estimate of the whole can be made
    unsigned long long used_bytes; // only when root
};

FileSystemUse working_file_system_use();
