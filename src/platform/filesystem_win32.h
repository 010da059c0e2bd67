// What the Windows file sources share: the file behind the opaque type, how an entry is opened,
// how the read-ahead hands its first chunk to the file, and the runtime's errno for a system
// error.
#pragma once

#include "platform/file_reads.h"
#include "platform/filesystem.h"

#include <windows.h>

// An open file is its handle, read straight into the caller's buffer; and the first chunk, when
// it was read before the file's turn, which the file owns from then on. windows.h declares a
// function OpenFile, which hides the type's plain name; the alias names it.
struct OpenFile {
    HANDLE handle;              // opened for overlapped reads, each waited for
    long long offset;           // where the next read starts
    unsigned long long size;    // as opened ahead (0 for a file opened at its turn)
    unsigned long long written; // the last write time as opened ahead
    FirstRead first_read;       // unknown until its first read
    FirstChunk early;           // the first chunk read ahead
};
using FileHandle = struct OpenFile;

// The C runtime's errno for the system error `error`, as the runtime's own calls set it.
int errno_of(DWORD error);

// What a read that ended with the system error `error` gave: the end of the file for
// ERROR_HANDLE_EOF, a failed read with the runtime's errno otherwise.
ChunkRead failed_read(DWORD error);

// Opens the entry `name` of `directory` for overlapped reading as open_entry does, with the
// CreateFileW flags `flags` besides. A failed open also gives the system's error in
// `system_error`.
EntryOpen open_entry_with(Directory* directory, const PathText& name, DWORD flags,
                          DWORD* system_error);

// Notes the size and last write time of `file` from `information`, against which
// drop_first_chunk_if_changed tells whether the file has changed since.
void stamp_file(FileHandle* file, const BY_HANDLE_FILE_INFORMATION& information);
