// The directory walk and match reporting.
#pragma once

#include "text/text.h"

// The number of matching files reported so far.
extern int match_count;

// Walks `directory` and everything below it, depth first, each directory's files before its
// subdirectories, in listing order. Reports every regular file whose digest the database
// lists on standard output and in results_log, and counts it in match_count. Directories that
// cannot be opened, statuses that cannot be queried and directory loops are reported on
// standard error and passed over.
void scan_directory(const PathText& directory);
