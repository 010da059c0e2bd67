// What the Windows platform files share: the file behind the opaque type and the runtime's errno
// for a system error.
#pragma once

#include "platform/filesystem.h"

#include <string>
#include <windows.h>

// An open file is its handle, read straight into the caller's buffer. windows.h declares a
// function OpenFile, which hides the type's plain name; the alias names it.
struct OpenFile {
    HANDLE handle;    // opened for overlapped reads, each waited for
    long long offset; // where the next read starts
};
using FileHandle = struct OpenFile;

// `path` made absolute by the system, in the form it gives; empty when it cannot be.
std::wstring full_path(const std::wstring& path);

// The C runtime's errno for the system error `error`, as the runtime's own calls set it.
int errno_of(DWORD error);

// What a read that ended with the system error `error` gave: the end of the file for
// ERROR_HANDLE_EOF, a failed read with the runtime's errno otherwise.
ChunkRead failed_read(DWORD error);
