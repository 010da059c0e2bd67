// What the Windows file sources share: the file behind the opaque type, how an entry is opened,
// how the read-ahead hands its first chunk to the file, and the runtime's errno for a system
// error.
#pragma once

#include "platform/filesystem.h"

#include <windows.h>

// An open file is its handle, read straight into the caller's buffer; and the first chunk, when
// it was read before the file's turn, which the file owns from then on. windows.h declares a
// function OpenFile, which hides the type's plain name; the alias names it.
struct OpenFile {
    HANDLE handle;
    bool overlapped;      // opened for reading ahead: each read names its offset and waits
    long long offset;     // where the next read of an overlapped handle starts
    FirstRead first_read; // unknown until its first read
    unsigned char* early; // the first chunk read ahead (owned), or nullptr
    ChunkRead early_read; // what that read gave, handed out by the first read_chunk
    bool early_pending;   // the first chunk has not been handed out yet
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

// Gives `file` the first chunk read ahead: `bytes` (owned by the file from now on, may be
// nullptr when nothing was fetched) and what its read gave, and how that read was judged. The
// file's later reads go on from where that read ended.
void keep_first_chunk(FileHandle* file, unsigned char* bytes, ChunkRead read, FirstRead first_read);
