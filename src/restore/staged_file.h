// A staged file of DEST: created under a temporary name of this process that nothing had, written,
// given its time, and then either committed under a final name that nothing has (renamed, and
// checked to be the very file written) or rolled back (removed). A fatal signal removes the
// temporary files of the run (staged_remove_on_signal); those that a run killed outright left
// behind are cleared by the next run that holds DEST's lock.
#pragma once

#include "platform/store.h"
#include "text/text.h"

#include <cstddef>

struct StagedFile {
    StoreFile* file;    // open until staged_close or staged_roll_back
    PathText name;      // the temporary name
    StoredEntry sealed; // what it is once sealed: size, time and identity
    std::size_t kept;   // its place in the table of names that a fatal signal removes
};

struct Staging {
    StagedFile* staged; // nullptr when it failed
    int error;
};

// Creates a new staged file in `store`, named ".imgrecover_restore.<process>.<number>.part".
Staging staged_create(Store* store);

// Writes all `count` bytes. Returns 0, or the errno.
int staged_write(StagedFile* staged, const unsigned char* bytes, std::size_t count);

// Gives the file the modification time `modified` and takes what it is now (its size and
// identity), against which the commit checks the name it gives. Returns 0, or the errno.
int staged_seal(StagedFile* staged, StoredTime modified);

// What giving a staged file a name came to.
enum class Commit {
    placed,  // the name holds the staged file
    taken,   // something was at the name already: nothing was replaced
    swapped, // what the rename moved was not the file written (another writer in DEST put
             // something in its place): it was taken away from the name again
    failed,  // `error`
};

struct Committed {
    Commit outcome;
    int error;
};

// Gives the sealed (and synced) file the name `name` where nothing has it, and checks that the
// name then holds the file written, not what another process put under its temporary name.
Committed staged_commit(Store* store, StagedFile* staged, const PathText& name);

// Gives the file committed under `placed` the further name `name` too, by a hard link, checked
// as staged_commit checks: `failed` with the errno of the link where the file system has none.
Committed staged_link(Store* store, const StagedFile* staged, const PathText& placed,
                      const PathText& name);

// Closes the file of a committed staged file, which stays for its further names. Returns 0, or
// the errno of the close.
int staged_close_file(StagedFile* staged);

// Closes a committed file (where staged_close_file has not) and frees it. Returns 0, or the errno
// of the close.
int staged_close(StagedFile* staged);

// Closes the file and removes its temporary name: nothing is left of it.
void staged_roll_back(Store* store, StagedFile* staged);

// Whether `name` is a temporary name of a staged file (of any process).
bool is_staged_name(const PathText& name);

// Removes the temporary name of every staged file of this process that is neither committed nor
// rolled back yet; async-signal-safe, for the fatal-signal handler. The files stay open, and the
// process is to end at once. A file that another thread creates while the handler runs (on
// Windows the handler has a thread of its own) is left, for the next run to clear.
void staged_remove_on_signal();

// Removes every temporary file in `store`: call it only while holding DEST's lock, when no other
// run is writing there.
void clear_staged_files(Store* store);
