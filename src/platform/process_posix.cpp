// POSIX signals and process end: sigaction on an alternate stack, and the raw system calls that
// a signal handler may make.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Large enough for the handler's few calls; static, since a stack overflow is one of the
// faults the handler must report.
alignas(16) char handler_stack[65536];

} // namespace

ClosedStandardStreams open_missing_standard_streams() {
    return ClosedStandardStreams{false, false, false};
}

void install_fatal_handler(void (*handler)(int)) {
    static const int fatal_signals[] = {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL};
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
    for (int number : fatal_signals)
        sigaction(number, &action, nullptr);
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

void signal_safe_close(int descriptor) {
    close(descriptor);
}

void signal_safe_exit(int status) {
    _exit(status);
}
