// The run driver. Every text is written and flushed as a whole, so the fatal-signal handler,
// which ends the process without flushing anything, leaves only complete lines behind.
#include "driver/driver.h"

#include "database/database.h"
#include "platform/console.h"
#include "platform/process.h"
#include "progress/progress.h"
#include "results/results.h"
#include "walk/walk.h"

#include <cstdio>

namespace {

// The exit status of a run that could not use its database or MATCH.log, could not list its
// start directory, or failed to write its results.
const int failed_run_status = -1;

// The four lines and the empty line written first on standard error and at the top of the log.
// clang-format off
const PathChar banner_text[] =
    PT("Quarrow Image Recovery Program v0.4\n")
    PT("Copyright (C) 2026 the imgrecover developers.\n")
    PT("Released under the MIT License; see the LICENSE file or\n")
    PT("https://opensource.org/licenses/MIT\n")
    PT("\n");
// clang-format on

void write_summary() {
    const PathChar* format = PT("\nSearch completed. %d matching file%s found.\n");
    print_text(stderr, format, match_count, match_count == 1 ? PT("") : PT("s"));
    write_log(format, match_count, match_count == 1 ? PT("") : PT("s"));
}

// Checked once, at the end: match lines that never reached standard output fail the run, and so
// does a run started without standard output, whose lines all went to the null device.
bool standard_output_failed(bool missing) {
    if (!missing && std::fflush(stdout) == 0 && !std::ferror(stdout))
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

// Ends the run on a fatal signal: reports it on standard error, closes the log (whose complete
// lines are already written) and ends the process with the signal's number.
void on_fatal_signal(int signal_number) {
    char message[64];
    progress_erase_signal_safe();
    signal_safe_write_error(message, compose_signal_message(message, signal_number));
    abandon_results_log();
    signal_safe_exit(signal_number);
}

// Loads the database, reporting a failure. Returns false when the run cannot go on.
bool database_loaded() {
    switch (load_database()) {
    case DatabaseLoad::loaded:
        return true;
    case DatabaseLoad::not_opened:
        print_text(stderr, PT("Error: Could not open quarrowfix.dat.\n"));
        return false;
    case DatabaseLoad::not_read:
        print_text(stderr, PT("Error: Could not read quarrowfix.dat.\n"));
        return false;
    }
    return false;
}

} // namespace

int run_main() {
    bool output_missing = open_missing_standard_streams();
    make_unbuffered(stdout);
    print_text(stderr, banner_text);
    install_fatal_handler(on_fatal_signal);
    if (!database_loaded())
        return failed_run_status;
    if (!open_results_log()) {
        print_text(stderr, PT("Error: Could not open MATCH.log for writing.\n"));
        return failed_run_status;
    }
    write_log(log_mark);
    write_log(banner_text);
    print_text(stderr, PT("Matching files will be written to MATCH.log.\n"));
    print_text(stderr, PT("Recursively scanning the current directory for matches...\n\n"));
    write_log(PT("List of files matching the Quarrow wiki database:\n\n"));

    progress_start();
    // A start directory that cannot be listed is a failed run, though its summary is written.
    bool walked = scan_directory(PT("."));
    progress_stop();

    write_summary();
    close_results_log();
    bool output_failed = standard_output_failed(output_missing);
    return !walked || results_log_failed() || output_failed ? failed_run_status : 0;
}
