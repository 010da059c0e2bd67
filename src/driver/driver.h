// The run driver: one complete run from the banner to the summary.
#pragma once

// Performs one run in the working directory and returns the process's exit status: 0 after a
// complete run, -1 when the database or MATCH.log cannot be used, the working directory cannot
// be listed, or a write of the results failed (each reported on standard error; a run started
// without standard output counts as one whose writes there failed). A fatal signal ends the
// process with its number.
int run_main();
