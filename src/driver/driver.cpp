// The run driver. Every text is written and flushed as a whole, so the fatal-signal handler,
// which ends the process without flushing anything, leaves only complete lines behind.
#include "driver/driver.h"

#include "database/database.h"
#include "walk/walk.h"

#include <csignal>

std::FILE* results_log = nullptr;

// clang-format off
const PathChar banner_text[] =
    PT("Quarrow Image Recovery Program v0.4\n")
    PT("Copyright (C) 2026 the imgrecover developers.\n")
    PT("Released under the MIT License; see the LICENSE file or\n")
    PT("https://opensource.org/licenses/MIT\n")
    PT("\n");
// clang-format on

namespace {

// The log's descriptor while it is open, for the signal handler; -1 otherwise.
volatile std::sig_atomic_t log_descriptor = -1;

bool log_write_failed = false;

void note_log_failure() {
    if (log_write_failed)
        return;
    log_write_failed = true;
    print_text(stderr, PT("Error: Could not write to MATCH.log.\n"));
}

int open_log() {
    results_log = open_stream(PT("MATCH.log"), "w");
    if (results_log == nullptr) {
        print_text(stderr, PT("Error: Could not open MATCH.log for writing.\n"));
        return -1;
    }
    make_unbuffered(results_log);
    log_descriptor = stream_descriptor(results_log);
    return 0;
}

void close_log() {
    std::FILE* log = results_log;
    log_descriptor = -1;
    results_log = nullptr;
    if (std::fclose(log) != 0)
        note_log_failure();
}

void write_summary() {
    const PathChar* format = PT("\nSearch completed. %d matching file%s found.\n");
    print_text(stderr, format, match_count, match_count == 1 ? PT("") : PT("s"));
    write_log(format, match_count, match_count == 1 ? PT("") : PT("s"));
}

// Checked once, at the end: match lines that never reached standard output fail the run.
bool standard_output_failed() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return false;
    print_text(stderr, PT("Error: Could not write to standard output.\n"));
    return true;
}

// Formats "Signal %d received. Shutting down.\n" without the allocating, locking stdio calls.
std::size_t compose_signal_message(char* message, int signal_number) {
    const char head[] = "Signal ";
    const char tail[] = " received. Shutting down.\n";
    std::size_t length = 0;
    for (const char* at = head; *at != 0; ++at)
        message[length++] = *at;
    unsigned value = signal_number < 0 ? 0u - static_cast<unsigned>(signal_number)
                                       : static_cast<unsigned>(signal_number);
    if (signal_number < 0)
        message[length++] = '-';
    char digits[12];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        message[length++] = digits[--count];
    for (const char* at = tail; *at != 0; ++at)
        message[length++] = *at;
    return length;
}

} // namespace

void write_log(const PathChar* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    if (print_text_v(results_log, format, arguments) != 0)
        note_log_failure();
    va_end(arguments);
}

void on_fatal_signal(int signal_number) {
    char message[64];
    signal_safe_write_error(message, compose_signal_message(message, signal_number));
    int descriptor = log_descriptor;
    if (descriptor >= 0)
        signal_safe_close(descriptor);
    signal_safe_exit(signal_number);
}

int run_main() {
    make_unbuffered(stdout);
    print_text(stderr, banner_text);
    install_fatal_handler(on_fatal_signal);
    int status = load_database();
    if (status != 0)
        return status;
    if (open_log() != 0)
        return -1;
    write_log(log_mark);
    write_log(banner_text);
    print_text(stderr, PT("Matching files will be written to MATCH.log.\n"));
    print_text(stderr, PT("Recursively scanning the current directory for matches...\n\n"));
    write_log(PT("List of files matching the Quarrow wiki database:\n\n"));

    scan_directory(PT("."));

    write_summary();
    close_log();
    bool output_failed = standard_output_failed();
    return log_write_failed || output_failed ? -1 : 0;
}
