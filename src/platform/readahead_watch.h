// How the file reads tell the look-ahead that the device makes them wait.
#pragma once

// Whether the first read of a newly opened file should find out if its data had to come from
// the device: true while a look-ahead mechanism is available and not started.
bool watching_reads();

// Notes that the first read of a file found its data cached (`waited` false) or had to wait.
void note_first_read(bool waited);
