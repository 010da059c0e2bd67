// The Windows console behind a stream; shared by the Windows platform files only.
#pragma once

#include <cstdio>
#include <windows.h>

// The console handle that `stream` writes to, or nullptr when it writes to no console.
HANDLE console_handle(std::FILE* stream);
