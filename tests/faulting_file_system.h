// A file system that wraps the system's own table and fails the calls a test names, as a broken
// or full disk, a signal or a descriptor limit would: the faults no real fixture makes at will.
// Installed by the first fault added, until clear_faults.
#pragma once

#include "platform/file_system.h"

// The calls of the table that can be made to fail.
enum class FsCall {
    open,
    close,
    status,
    read,
    write,
    sync,
    set_modified,
    make_directory,
    rename_noreplace,
    rename,
    link,
    remove,
    open_listing,
    next_entry,
    descriptor_status,
    open_locked,
};

// One rule: the calls of `call` are counted from 1 from when it is added (for `open`, only the
// opens with `mode` when `any_mode` is false). The call numbered `first` fails (a transient
// fault); with `every` n > 0 every nth call after it too (1: every call from `first` on, a fault
// that stays). A failing call fails with `error`, or with `error` 0 moves only half of what it
// was asked (a read or write cut short; at least one byte). Where two rules would fail one call,
// the one added first does.
struct FsFault {
    FsCall call;
    int first;
    int every;
    int error;
    bool any_mode = true;
    FsOpenMode mode = FsOpenMode::read;
};

// Adds `fault` and puts the faulting table in place of the one in use.
void add_fault(const FsFault& fault);

// Removes every fault and puts the system's table back.
void clear_faults();

// How many calls of `call` were made through the faulting table since it was put in place, and
// how many of them it failed.
int calls_made(FsCall call);
int calls_failed(FsCall call);
