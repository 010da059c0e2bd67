// What the POSIX file sources share: the file handle behind the opaque type, the descriptor of
// a directory for opening its entries, and the steps that turn an opened descriptor into a file
// to read.
#pragma once

#include "platform/filesystem.h"
#include "platform/readahead_window.h"

#include <fcntl.h>
#include <string>

// An open file is its descriptor, read with read(2) straight into the caller's buffer; and the
// first chunk, when the look-ahead read it before the file's turn.
struct OpenFile {
    int descriptor;
    bool watch_first_read; // the first read tells the look-ahead whether it waited
    HeldChunk early;       // the first chunk, when it was read ahead
};

// How an entry is opened for reading: never waiting for a FIFO's writer or a device.
constexpr int entry_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// A descriptor of `directory` that the caller owns and closes, for opening its entries while the
// directory handle itself may be used or closed meanwhile. -1 with errno set when there is none.
int duplicate_directory_descriptor(Directory* directory);

// The name's bytes as the system takes them.
std::string system_name(const PathText& name);

// The file on a descriptor that an open of an entry gave, ready to be read when it is a regular
// file; otherwise the descriptor is closed. `size` gets the file's size when opened.
EntryOpen entry_of_descriptor(int descriptor, long long* size);
