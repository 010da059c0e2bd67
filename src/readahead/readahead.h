// The read-ahead file source (src/readahead/readahead.cpp implements source/file_source.h): on a
// cold disk or a share, files the walk will come to are opened and read before their turn, so
// that many reads are in flight while the walk digests one file at a time on its one thread. A
// file read whole ahead is digested from the window's buffer; any other is read from its start at
// its turn. Declared here: the calls between the window and the system's mechanism, one file per
// mechanism beside this one (readahead_uring.cpp, readahead_fadvise.cpp), and what the tests see of
// the window.
#pragma once

#include "platform/filesystem.h"

#include <cstddef>
#include <vector>

// One file read ahead, as the window hands it to a mechanism.
struct AheadFile {
    int directory;         // the window's own descriptor of the file's directory
    const char* name;      // the entry's name, as the system takes it
    int descriptor;        // the file's, once opened: the mechanism's read closes it
    unsigned char* buffer; // where the read puts the file's first bytes
    std::size_t capacity;  // how many the read asks for
};

// What one operation of a file gave: the open's descriptor, the read's count, or -errno.
struct AheadCompletion {
    AheadFile* file;
    int result;
};

// A way of reading ahead. The window asks for one operation of a file at a time and waits for
// its completion before asking for the next.
struct ReadAheadMechanism {
    const char* name;
    // Whether its opens are made on the walk's own thread: on a share, whose opens wait for the
    // server, each file would then wait twice (ahead and at its turn), so none is read ahead there.
    bool opens_on_walk_thread;
    // Sets up what the mechanism holds, when the window first starts; `on_share` says that the
    // files the walk was opening then lie on a share, whose waits for its server a thread polling
    // for work would spend a processor on. Returns false when the system does not allow it.
    bool (*set_up)(bool on_share);
    // Gives back what it holds, once no operation of it is with the system.
    void (*tear_down)();
    // Queues the open of `file->name` relative to `file->directory`, never following a link nor
    // waiting for a FIFO's writer or a device. Returns false when nothing more can be queued now.
    bool (*open)(AheadFile* file);
    // Queues the read of `file->capacity` bytes from the file's first byte (never from its
    // position) into `file->buffer`, then the close of `file->descriptor`, which is closed
    // whatever the read gives. Returns false, queuing nothing, when they cannot be queued now.
    bool (*read)(AheadFile* file);
    // Passes what is queued to the system and, with `wait`, waits until an operation completes.
    // Returns 0, or the call's -errno (nothing of what was queued then reached the system).
    int (*enter)(bool wait);
    // Takes a completion that has come. Returns false when none has.
    bool (*next)(AheadCompletion* done);
};

// The mechanisms of this build, in the order the window tries to set them up: io_uring where the
// build has it, then posix_fadvise.
std::vector<const ReadAheadMechanism*> read_ahead_mechanisms();

// The posix_fadvise mechanism (readahead_fadvise.cpp), which every build that reads ahead has.
extern const ReadAheadMechanism fadvise_mechanism;

// How many more files the window wants to be told of now, ahead of their turn: 0 when it wants
// none. The window asks the walk's look-ahead for them itself at each file's turn; a test tells
// them directly.
std::size_t files_wanted();

// Tells that the entry `name` of `directory`, listed as a regular file, comes after the files told
// before; `directory` stays open until the file's turn. Then files_told once what will be told
// for now has been.
void file_coming(Directory* directory, const PathText& name);
void files_told();

// Makes the window read ahead through `mechanism` alone from the next walk on (or posix_fadvise
// once the system refuses its calls), nullptr for none; by default it uses the first of the
// build's that sets up. A test wraps a real one to make the
// system's faults.
void use_read_ahead_mechanism(const ReadAheadMechanism* mechanism);

// Whether the window reads ahead now, and the files and bytes it holds: for the tests.
bool read_ahead_running();
std::size_t read_ahead_files_held();
std::size_t read_ahead_bytes_held();
