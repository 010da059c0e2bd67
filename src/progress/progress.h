// The status line of a run on a terminal: the walk and the digest report their steps here, and
// while standard error is a terminal the line at the bottom of the screen is drawn from those
// steps at most 8 times a second, and drawn again right after every line that any other text
// puts on that screen. When standard error is not a terminal every call here returns at once and
// nothing is written.
#pragma once

#include "text/text.h"

#include <cstddef>

// Starts counting for the status line when standard error is a terminal (find_status_terminal),
// with the used bytes of the start directory's file system as the estimate of the whole when
// the working directory is that file system's root. From then on, the line shown is erased
// (a carriage return, spaces, a carriage return) before every text written to that terminal. The
// first draw comes a second after the start, so a run that ends sooner never shows one. Call it
// once, just before the walk.
void progress_start();

// Starts counting as progress_start does, for the restore program's line instead of the
// scanner's (copy_status_line: files copied, bytes, names restored, the rate, the time; no
// estimate, no directory). Counted by progress_file_digested (there: one more source copied
// into DEST), progress_bytes (every byte read) and progress_name_restored.
void progress_start_copying();

// Stops drawing. The line shown last is erased by the next text written to the terminal (the
// summary), as before every text.
void progress_stop();

// The walk has started scanning the directory at `path`.
void progress_directory(const PathText& path);

// The walk has digested one more file.
void progress_file_digested();

// The walk has reported one more matching file.
void progress_match();

// The restore program has given one more name its file.
void progress_name_restored();

// The digest has read `count` more bytes.
void progress_bytes(std::size_t count);

// Erases the status line, when one is shown, from a signal handler, and never draws it again:
// async-signal-safe (on POSIX write(2) only).
void progress_erase_signal_safe();
