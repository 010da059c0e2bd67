// The POSIX status terminal: isatty, the width from TIOCGWINSZ, read again after a SIGWINCH, and
// the size of a mounted file system from statvfs.
#include "platform/terminal.h"
#include "platform/terminal_system.h"

#include <csignal>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Set by SIGWINCH, and at start so that the first look reads the width.
volatile std::sig_atomic_t width_changed = 1;

void on_window_change(int /*signal_number*/) {
    width_changed = 1;
}

} // namespace

// A terminal in its usual mode echoes an interrupt as "^C" where the cursor stands, at the end of
// the status line.
const std::size_t echo_columns = 2;

bool stream_on_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

bool same_terminal(std::FILE* terminal, std::FILE* other) {
    struct stat one = {};
    struct stat two = {};
    return fstat(fileno(terminal), &one) == 0 && fstat(fileno(other), &two) == 0 &&
           one.st_rdev == two.st_rdev;
}

// SA_RESTART: a system call that the change of size interrupts goes on as if nothing happened.
void follow_terminal_width(std::FILE* /*terminal*/) {
    struct sigaction action = {};
    action.sa_handler = on_window_change;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    static_cast<void>(sigaction(SIGWINCH, &action, nullptr));
}

bool terminal_width_changed() {
    if (width_changed == 0)
        return false;
    width_changed = 0;
    return true;
}

std::size_t terminal_width(std::FILE* terminal) {
    struct winsize size = {};
    if (ioctl(fileno(terminal), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void hold_terminal_output() {}

void release_terminal_output() {}

// The coarse clock is read without a system call and is as fine as a tick of the scheduler.
long long monotonic_milliseconds() {
    struct timespec now = {0, 0};
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The root of a file system is a directory on another device than its parent, or its own parent
// ("/").
FileSystemUse working_file_system_use() {
    struct stat here = {};
    struct stat parent = {};
    if (stat(".", &here) != 0 || stat("..", &parent) != 0)
        return FileSystemUse{false, 0};
    bool root = here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
    struct statvfs volume = {};
    if (!root || statvfs(".", &volume) != 0 || volume.f_blocks < volume.f_bfree)
        return FileSystemUse{false, 0};
    unsigned long long used =
        static_cast<unsigned long long>(volume.f_blocks - volume.f_bfree) * volume.f_frsize;
    return FileSystemUse{true, used};
}
