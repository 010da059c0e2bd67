// The directory walk.
#pragma once

#include "text/text.h"

// Walks `directory` and everything below it, depth first, each directory's files before its
// subdirectories, in listing order. Reports every regular file whose digest the database lists
// (report_match). Directories that cannot be opened, listings that fail part-way, entries whose
// status cannot be queried, files that cannot be read and directory loops are reported on
// standard error and passed over. Returns false when `directory` itself could not be opened or
// listed, true otherwise.
bool scan_directory(const PathText& directory);
