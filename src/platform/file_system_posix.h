// What the POSIX platform files share beyond the file system's table.
#pragma once

// Opens `name` in `directory` with `flags` and O_NONBLOCK, never waiting for a FIFO's other end
// or a device, and waiting for another process's lease on a regular file to be broken as any
// open would; the descriptor stays non-blocking. Returns it, or -1 with errno set.
int open_without_waiting(int directory, const char* name, int flags);
