// The program's one monotonic clock.
#pragma once

// Microseconds since an unspecified start, from a clock that never goes back; cheap enough to be
// read for every file (no system call where the system offers one without it).
long long monotonic_microseconds();
