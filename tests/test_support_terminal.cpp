// The test terminal: find_status_terminal, terminal_width_changed, terminal_width and
// monotonic_milliseconds answered from what the test set, so that the library's own system file
// for them is never linked into the unit tests.
#include "test_support_terminal.h"

#include "platform/terminal.h"

namespace {

TerminalStreams streams = {nullptr, nullptr};
std::size_t columns = 0;
bool changed = true;
long long clock_ms = 1000000; // any start: the status line counts from the clock at its start

} // namespace

void use_test_terminal(std::FILE* terminal, std::FILE* same_output, std::size_t width) {
    streams = TerminalStreams{terminal, same_output};
    columns = width;
    changed = true;
}

void set_test_terminal_width(std::size_t width) {
    columns = width;
    changed = true;
}

void advance_test_clock(long long milliseconds) {
    clock_ms += milliseconds;
}

TerminalStreams find_status_terminal() {
    return streams;
}

bool terminal_width_changed() {
    bool was = changed;
    changed = false;
    return was;
}

std::size_t terminal_width() {
    return columns;
}

long long monotonic_milliseconds() {
    return clock_ms;
}
