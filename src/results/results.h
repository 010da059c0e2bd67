// The results of a run: MATCH.log, the reporting of a match and the count of matches.
#pragma once

#include "text/text.h"

#include <cstdio>

// The stream on MATCH.log while a run has it open; nullptr before and after.
extern std::FILE* results_log;

// The number of matching files reported so far.
extern int match_count;

// Creates or empties MATCH.log in the working directory and makes it results_log, with no failed
// write behind it. Returns false when it cannot be opened; nothing is written then.
bool open_results_log();

// Writes a formatted text (as print_text formats it) to results_log. The first write that fails
// is reported on standard error, once for the whole run; the log is cut back to where that write
// began, so that it ends with the last text written whole, and nothing more is written to it.
void write_log(const PathChar* format, ...);

// Closes results_log. A failed close counts as a failed write.
void close_results_log();

// True when a write or the close of results_log has failed.
bool results_log_failed();

// Reports the matching file at `path`: its line on standard output, its path as a line of
// results_log, and one more in match_count, in that order.
void report_match(const PathText& path);

// Closes the log's descriptor from a signal handler: async-signal-safe. Every complete line is
// already written, since each write is flushed as a whole.
void abandon_results_log();
