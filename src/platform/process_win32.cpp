// Windows signals and process end, through the C runtime.
#include "platform/process.h"

#include <csignal>
#include <io.h>
#include <stdlib.h>

ClosedStandardStreams open_missing_standard_streams() {
    return ClosedStandardStreams{false, false, false};
}

void install_fatal_handler(void (*handler)(int)) {
    static const int fatal_signals[] = {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL};
    for (int number : fatal_signals)
        static_cast<void>(std::signal(number, handler)); // the previous handler is not needed
}

int stream_descriptor(std::FILE* stream) {
    return _fileno(stream);
}

void signal_safe_write_error(const char* bytes, std::size_t length) {
    _write(2, bytes, static_cast<unsigned>(length));
}

void signal_safe_close(int descriptor) {
    _close(descriptor);
}

void signal_safe_exit(int status) {
    _exit(status);
}
