// The monotonic clock on POSIX systems.
#include "platform/clock.h"

#include <ctime>

long long monotonic_microseconds() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
