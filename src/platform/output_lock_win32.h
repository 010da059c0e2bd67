// The lock of the Windows output. A console control handler runs on a thread of its own, so
// every write of a text to standard output, standard error or MATCH.log holds this lock for the
// whole text, and the fatal-signal handler takes it for good before it writes its message.
// Shared by the Windows platform files only.
#pragma once

// Takes the output lock, waiting while another thread holds it. The thread that holds it may
// take it again (a fault inside a write reaches the handler on the same thread).
void lock_output();

// Gives back one taking of the output lock.
void unlock_output();
