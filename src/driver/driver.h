// The run driver: one complete run from the banner to the summary.
#pragma once

#include "text/text.h"

#include <cstdio>

// The stream on MATCH.log while a run has it open; nullptr before and after.
extern std::FILE* results_log;

// The four lines and the empty line written first on standard error and at the top of the log.
extern const PathChar banner_text[];

// Performs one run in the working directory and returns the process's exit status: 0 after a
// complete run, -1 when the database or MATCH.log cannot be used or a write of the results
// failed (each reported on standard error).
int run_main();

// Ends the run on a fatal signal: reports it on standard error, closes the log (whose complete
// lines are already written) and ends the process with the signal's number. Never returns.
void on_fatal_signal(int signal_number);

// Writes a formatted text to results_log. The first failure to write the log is reported on
// standard error, and the run then ends with status -1.
void write_log(const PathChar* format, ...);
