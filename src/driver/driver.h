// The run driver: one complete run from the banner to the summary.
#pragma once

// Performs one run in the working directory and returns the process's exit status: 0 after a
// complete run, -1 when the database or MATCH.log cannot be used or a write of the results
// failed (each reported on standard error). A fatal signal ends the process with its number.
int run_main();
