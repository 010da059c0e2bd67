// The Windows status terminal as the system tells it: a console, its window's width read from
// the screen buffer at each look (a console has no signal for a change of size), and the tick
// count. The unit tests link a double of this file instead (tests/test_support_terminal.cpp).
#include "platform/clock.h"
#include "platform/console_win32.h"
#include "platform/terminal.h"

// A process has one console: every console handle it writes to shows on the same screen.
TerminalStreams find_status_terminal() {
    if (console_handle(stderr) == nullptr)
        return TerminalStreams{nullptr, nullptr};
    return TerminalStreams{stderr, console_handle(stdout) != nullptr ? stdout : nullptr};
}

// The width is read again at every look.
bool terminal_width_changed() {
    return true;
}

std::size_t terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO buffer = {};
    HANDLE console = console_handle(stderr);
    if (console == nullptr || !GetConsoleScreenBufferInfo(console, &buffer))
        return 0;
    int width = buffer.srWindow.Right - buffer.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

long long monotonic_milliseconds() {
    return monotonic_microseconds() / 1000;
}
