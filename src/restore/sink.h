// Where the files of found images go: the sink that writes them into DEST, in batches made
// durable at once before any of them is named, and the one a dry run puts in its place, which
// says what would be done and writes nothing. Both also say the names that something else holds.
#pragma once

#include "platform/store.h"
#include "restore/catalogue.h"
#include "restore/decision.h"
#include "restore/index.h"
#include "restore/staged_file.h"
#include "text/text.h"

#include <cstddef>
#include <string>
#include <vector>

// A file given to names and not yet committed: written and sealed, waiting for its batch's sync.
struct Pending {
    StagedFile* staged;
    std::string digest;
    std::vector<std::size_t> names; // in database order; the first takes the file, the rest links
    unsigned long long size;        // as sealed, for the index
    StoredTime modified;
};

struct Committer; // the thread that commits batches; opaque outside sink.cpp

// The run's state that the sinks write: the names' holdings, the next index, DEST.
struct Restoring {
    const Catalogue* catalogue = nullptr;
    Holdings holdings;
    Store* store = nullptr; // nullptr in a dry run whose DEST does not exist yet
    PathText dest;          // as given, for the messages
    Index next_index;
    bool failed = false;
    std::vector<Pending> batch;
    unsigned long long batch_bytes = 0;
    Committer* committer = nullptr; // started by the writing sink's first full batch
};

// One source's file for the names that lack one.
struct Gift {
    std::string digest;
    std::vector<std::size_t> names; // absent names of the digest, in database order
    PathText source;
    StoredTime modified;
    const unsigned char* bytes; // the whole contents, when `staged` is nullptr
    unsigned long long size;
    StagedFile* staged; // the contents written already (a source too large to hold), or nullptr
};

struct Sink {
    // Whether the sink writes: a source too large to hold is staged while it is read only then.
    bool writes;
    // Gives `gift.names` their file (taking `gift.staged`), or says what it would do. The names
    // are held from now on; one whose file cannot be written is absent again and said.
    void (*give)(Restoring& run, Gift& gift);
    // Says, once for each name, that something else holds name `i`; the run fails.
    void (*conflict)(Restoring& run, std::size_t i);
    // Makes every file given so far durable and named, and takes in what each came to: at the
    // end of the run. (A full batch is made durable and named meanwhile, on a thread of its own,
    // while the run goes on.)
    void (*finish)(Restoring& run);
};

extern const Sink writing_sink;
extern const Sink dry_sink;

// The path of the file `file` of DEST, as the messages show it.
PathText dest_file(const Restoring& run, const PathText& file);

// Says that writing into DEST failed with `error`; the run fails.
void say_write_failed(Restoring& run, int error);
