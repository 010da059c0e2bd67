// The monotonic clock on Windows: the performance counter.
#include "platform/clock.h"

#include <windows.h>

long long monotonic_microseconds() {
    static const long long ticks_per_second = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<long long>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    long long ticks = static_cast<long long>(now.QuadPart);
    // Whole seconds and the remainder are scaled apart, so the full tick count is never multiplied
    // by 1000000, which could overflow: 25000000 ticks at 10000000 per second give 2000000 +
    // 500000.
    return ticks / ticks_per_second * 1000000 +
           ticks % ticks_per_second * 1000000 / ticks_per_second;
}
