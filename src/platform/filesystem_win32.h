// What the Windows file sources share: the file behind the opaque type, how an entry is opened,
// and the runtime's errno for a system error.
#pragma once

#include "platform/filesystem.h"
#include "platform/readahead_window.h"

#include <windows.h>

// An open file is its handle, read straight into the caller's buffer; and the first chunk, when
// the look-ahead read it before the file's turn. windows.h declares a function OpenFile, which
// hides the type's plain name; the alias names it.
struct OpenFile {
    HANDLE handle;
    bool overlapped;       // opened for reading ahead: each read names its offset and waits
    long long offset;      // where the next read of an overlapped handle starts
    bool watch_first_read; // the first read tells the look-ahead whether it waited
    HeldChunk early;       // the first chunk, when it was read ahead
};
using FileHandle = struct OpenFile;

// The C runtime's errno for the system error `error`, as the runtime's own calls set it.
int errno_of(DWORD error);

// What a read that ended with the system error `error` gave: the end of the file for
// ERROR_HANDLE_EOF, a failed read with the runtime's errno otherwise.
ChunkRead failed_read(DWORD error);

// Opens the entry `name` of `directory` for reading as open_entry does, with the CreateFileW
// flags `flags`. A failed open also gives the system's error in `system_error`.
EntryOpen open_entry_with(Directory* directory, const PathText& name, DWORD flags,
                          DWORD* system_error);
