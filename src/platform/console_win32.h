// The Windows console behind a stream; shared by the Windows platform files only.
#pragma once

#include <cstdio>
#include <windows.h>

// The system's handle of the file that `stream` writes, INVALID_HANDLE_VALUE when it has none.
HANDLE handle_of(std::FILE* stream);

// The console handle that `stream` writes to, or nullptr when it writes to no console.
HANDLE console_handle(std::FILE* stream);
