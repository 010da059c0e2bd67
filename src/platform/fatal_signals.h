// The signals that end a run with the fatal-signal handler's message; shared by the platform's
// process files only.
#pragma once

#include <csignal>

// In the order their handler is installed.
inline constexpr int fatal_signals[] = {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL};
