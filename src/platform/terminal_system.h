// What the status terminal needs of each system; shared by the platform's terminal files only.
#pragma once

#include <cstddef>
#include <cstdio>

// The columns after a status line that an echo of the terminal itself may take (POSIX: the
// "^C" of an interrupt), which an erase covers as well.
extern const std::size_t echo_columns;

// Whether `stream` is on a terminal (POSIX) or a console (Windows).
bool stream_on_terminal(std::FILE* stream);

// Whether `other`, a terminal, shows its text on the same screen as `terminal`.
bool same_terminal(std::FILE* terminal, std::FILE* other);

// Starts following the width of the terminal of `terminal`: on POSIX, a change of size sets the
// flag that terminal_width_changed reads.
void follow_terminal_width(std::FILE* terminal);

// Whether the width may have changed since the last call; async-signal-safe.
bool terminal_width_changed();

// The width of the terminal of `terminal` in columns, 0 when the system does not tell.
std::size_t terminal_width(std::FILE* terminal);

// Holds the terminal's output for a status line's draw, so that no other text and no signal
// handler's message comes between (Windows: the output lock); gives it back.
void hold_terminal_output();
void release_terminal_output();
