// The terminal that standard error may be on, and the one status line kept at its bottom: drawn
// over itself with carriage returns and erased (a carriage return, spaces, a carriage return,
// no escape sequence) before any other text reaches that terminal. Also the clock and the size
// of the start directory's file system that the status line is made from.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdio>

// Finds out whether standard error is a terminal (POSIX: isatty; Windows: a console) and, if so,
// makes it the status terminal: from then on the status line may be shown, its width is
// followed (POSIX: SIGWINCH), and standard output counts as the same terminal when it is.
// Returns false, and changes nothing, when standard error is not a terminal. Call it once, after
// open_missing_standard_streams.
bool open_status_terminal();

// A status terminal made of streams, for tests.
struct StatusScreen {
    std::FILE* terminal;             // where the status line is drawn; nullptr: none
    std::FILE* same_terminal_output; // a stream that writes to the same screen, or nullptr
    std::size_t room;                // the status line's room
};

// For tests: makes `screen` the status terminal; a screen without a terminal gives the status
// terminal up again. Nothing is asked of the system.
void use_status_terminal(const StatusScreen& screen);

// The columns the status line may take now: the terminal's width less what it must leave free
// so that neither the line nor an echo after it wraps. 0 when no line can be shown (no status
// terminal, or a width the system does not tell).
std::size_t status_room();

// Shows `text`, which holds no line end or control character and takes `columns` columns (at
// most status_room()), as the status line, over the one shown before.
void show_status(const PathText& text, std::size_t columns);

// Erases the status line, when one is shown, before a text is written to `stream`: when that is
// the status terminal or the output on the same terminal. The console writers call it for every
// text, on Windows under the output lock.
void erase_status_before(std::FILE* stream);

// Erases the status line, when one is shown, from a signal handler: async-signal-safe (write(2)
// only on POSIX). The status line is not shown again.
void erase_status_signal_safe();

// A monotonic clock in milliseconds, cheap enough to be read between any two files; its
// resolution may be coarse (a few milliseconds).
long long monotonic_milliseconds();

// What the file system of the working directory holds in all, when the working directory is
// the root of that file system (a mount point, "/", a drive's root).
struct FileSystemUse {
    bool root;                     // false: no estimate of the whole can be made
    unsigned long long used_bytes; // only when root
};

FileSystemUse working_file_system_use();
