// MATCH.log and the match count. Every text is written and flushed as a whole, so a fatal
// signal, which ends the process without flushing anything, leaves only complete lines behind.
#include "results/results.h"

#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/process.h"

#include <csignal>
#include <cstdarg>

std::FILE* results_log = nullptr;
int match_count = 0;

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

} // namespace

bool open_results_log() {
    log_write_failed = false;
    results_log = create_log_stream(PT("MATCH.log"));
    if (results_log == nullptr)
        return false;
    make_unbuffered(results_log);
    log_descriptor = stream_descriptor(results_log);
    return true;
}

// A failed write may have left part of its text (a path cut short, which reads as another
// path): the log is cut back to where that write began, the end of the last text written whole.
// After it the log ends there: a later write that succeeded (the disk has room again) would
// follow a line that is not in the log.
void write_log(const PathChar* format, ...) {
    if (log_write_failed)
        return;
    long long whole = 0;
    bool known = stream_file_length(results_log, &whole);
    std::va_list arguments;
    va_start(arguments, format);
    int written = print_text_v(results_log, format, arguments);
    va_end(arguments);
    if (written == 0)
        return;
    if (known)
        static_cast<void>(cut_stream_file(results_log, whole));
    note_log_failure();
}

void close_results_log() {
    std::FILE* log = results_log;
    log_descriptor = -1;
    results_log = nullptr;
    if (std::fclose(log) != 0)
        note_log_failure();
}

bool results_log_failed() {
    return log_write_failed;
}

// An interrupt waits until both lines are written, so that no match is on the screen and not in
// the log.
void report_match(const PathText& path) {
    hold_fatal_signals();
    print_text(stdout, PT("MATCH: %s\n"), path.c_str());
    write_log(PT("%s\n"), path.c_str());
    ++match_count;
    release_fatal_signals();
}

void abandon_results_log() {
    int descriptor = log_descriptor;
    if (descriptor >= 0)
        signal_safe_close(descriptor);
}
