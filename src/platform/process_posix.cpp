// POSIX standard streams, signals and process end: the null device for a missing standard
// stream, sigaction on an alternate stack, and the raw system calls that a signal handler may
// make.
#include "platform/process.h"

#include "platform/fatal_signals.h"
#include "platform/file_system.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Large enough for the handler's few calls; static, since a stack overflow is one of the
// faults the handler must report.
alignas(16) char handler_stack[65536];

// Opens the null device on the standard `descriptor` when the process was started without it:
// for reading on standard input, for writing on the others. Called for 0, 1 and 2 in turn, so
// that the lower ones are open and the open gives `descriptor` itself. Returns true when it was
// missing.
bool fill_missing_descriptor(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
        return false;
    int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
        dup2(opened, descriptor);
        close(opened);
    }
    return true;
}

bool is_ignored(int number) {
    struct sigaction current = {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

// A write to a pipe whose reader has gone, or beyond the file-size limit (ulimit -f), then fails
// with EPIPE or EFBIG like any other failed write, instead of ending the process.
bool open_missing_standard_streams() {
    static_cast<void>(fill_missing_descriptor(STDIN_FILENO));
    bool output_missing = fill_missing_descriptor(STDOUT_FILENO);
    static_cast<void>(fill_missing_descriptor(STDERR_FILENO));
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    return output_missing;
}

// A signal ignored at start (SIGINT in a background job of a script) is left as it is: whoever
// started the process chose that it should not end it.
void install_fatal_handler(void (*handler)(int)) {
    stack_t alternate = {};
    alternate.ss_sp = handler_stack;
    alternate.ss_size = sizeof handler_stack;
    sigaltstack(&alternate, nullptr);

    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int number : fatal_signals)
        sigaddset(&action.sa_mask, number);
    for (int number : fatal_signals) {
        if (!is_ignored(number))
            sigaction(number, &action, nullptr);
    }
}

namespace {

sigset_t held_signals;
sigset_t signals_before_hold;

} // namespace

void hold_fatal_signals() {
    static const bool made = [] {
        sigemptyset(&held_signals);
        for (int number : fatal_signals)
            sigaddset(&held_signals, number);
        return true;
    }();
    static_cast<void>(made);
    sigprocmask(SIG_BLOCK, &held_signals, &signals_before_hold);
}

void release_fatal_signals() {
    sigprocmask(SIG_SETMASK, &signals_before_hold, nullptr);
}

int stream_descriptor(std::FILE* stream) {
    return fileno(stream);
}

void signal_safe_write_error(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

unsigned long process_number() {
    return static_cast<unsigned long>(getpid());
}

void signal_safe_close(int descriptor) {
    close(descriptor);
}

void signal_safe_remove(const FsNode* folder, const char* name) {
    int saved = errno;
    static_cast<void>(unlinkat(file_system()->descriptor(folder), name, 0));
    errno = saved;
}

void signal_safe_exit(int status) {
    _exit(status);
}
