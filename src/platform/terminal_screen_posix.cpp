// The POSIX status terminal as the system tells it: isatty, the controlling terminal, the width
// from TIOCGWINSZ, read again after a SIGWINCH, and the coarse monotonic clock. The unit tests
// link a double of this file instead (tests/test_support_terminal.cpp).
#include "platform/clock.h"
#include "platform/terminal.h"

#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Set by SIGWINCH, and at start so that the first look reads the width.
volatile std::sig_atomic_t width_changed = 1;

void on_window_change(int /*signal_number*/) {
    width_changed = 1;
}

// Whether `descriptor` is on this process's controlling terminal: directly, or through
// /dev/tty, whose own device number names no terminal.
bool on_controlling_terminal(int descriptor) {
    pid_t session = tcgetsid(descriptor);
    return session != -1 && session == getsid(0);
}

// Whether `other`, a terminal, shows its text on the same screen as standard error.
bool same_terminal_as_error(int other) {
    struct stat one = {};
    struct stat two = {};
    if (fstat(STDERR_FILENO, &one) == 0 && fstat(other, &two) == 0 && one.st_rdev == two.st_rdev)
        return true;
    return on_controlling_terminal(STDERR_FILENO) && on_controlling_terminal(other);
}

} // namespace

// SA_RESTART: a system call that the change of size interrupts goes on as if nothing happened.
TerminalStreams find_status_terminal() {
    if (isatty(STDERR_FILENO) != 1)
        return TerminalStreams{nullptr, nullptr};
    struct sigaction action = {};
    action.sa_handler = on_window_change;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    static_cast<void>(sigaction(SIGWINCH, &action, nullptr));
    bool shared = isatty(STDOUT_FILENO) == 1 && same_terminal_as_error(STDOUT_FILENO);
    return TerminalStreams{stderr, shared ? stdout : nullptr};
}

bool terminal_width_changed() {
    if (width_changed == 0)
        return false;
    width_changed = 0;
    return true;
}

std::size_t terminal_width() {
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

long long monotonic_milliseconds() {
    return monotonic_microseconds() / 1000;
}
