// The restore program: every image that a scan found, copied into DEST under each name the
// database lists for it, and the names still missing.
#pragma once

#include "text/text.h"

#include <vector>

// Runs imgrecover_restore in the working directory with its command-line `arguments` (without
// the program's name) and returns the exit status: 0 when every image found is in DEST, 1 when
// some could not be restored, 2 on a usage error or when the run cannot start (each said on
// standard error).
int run_restore(const std::vector<PathText>& arguments);
