// A terminal for the unit tests, linked in place of the system's (terminal_screen_*.cpp): the
// streams that stand for standard error on a terminal and standard output on the same one, the
// width the terminal tells, and a clock that moves only when a test moves it.
#pragma once

#include <cstddef>
#include <cstdio>

// Makes `terminal` (nullptr: none) the terminal that find_status_terminal finds, with
// `same_output` (or nullptr) the standard output on it, `width` columns wide.
void use_test_terminal(std::FILE* terminal, std::FILE* same_output, std::size_t width);

// The terminal's width becomes `width` (0: the system no longer tells it), as after a resize.
void set_test_terminal_width(std::size_t width);

// Moves the clock that monotonic_milliseconds reads on by `milliseconds`.
void advance_test_clock(long long milliseconds);
