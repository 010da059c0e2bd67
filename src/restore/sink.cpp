// The two sinks. The writing one keeps each file it is given open in a batch; a full batch (or
// the end of the run) is made durable at once, and only then are its files named, so that no name
// appears before its file's data is on the disk; every further name of an image is a hard link to
// the file written, or, on a file system without links, a copy made from that very file.
#include "restore/sink.h"

#include "platform/console.h"
#include "progress/progress.h"
#include "text/escape.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A batch is made durable when it holds this many files or bytes.
const std::size_t batch_files = 128;
const unsigned long long batch_bytes = 128ULL << 20;

PathText reason_of(int error) {
    const char* reason = std::strerror(error);
    PathText text;
    assign_8bit_text(text, reason, std::strlen(reason));
    return text;
}

// A name as the messages show it: escaped as the logs escape it.
PathText shown_name(const std::string& bytes) {
    std::string field = log_field(bytes);
    PathText text;
    assign_utf8_text(text, field.data(), field.size());
    return text;
}

void give_back(Restoring& run, std::size_t i) {
    set_held(run.holdings, i, Held::absent);
    run.holdings.names[i].copied_from.clear();
}

// Whether a hard link failed because the file system has none.
bool no_links(int error) {
    if (error == EPERM || error == EMLINK || error == ENOSYS || error == ENOTSUP)
        return true;
    return error == EOPNOTSUPP; // the same value as ENOTSUP on Linux, another on Windows
}

// Fails the run for name `i`, whose file in DEST is something else, and says so once with
// `format` (DEST's file, then the name).
void conflict_once(Restoring& run, std::size_t i, const PathChar* format) {
    Holding& holding = run.holdings.names[i];
    run.failed = true;
    if (holding.conflict_said)
        return;
    holding.conflict_said = true;
    const CatalogueName& name = run.catalogue->names[i];
    print_text(stderr, format, dest_file(run, file_of(name)).c_str(),
               shown_name(name.listed).c_str());
}

void say_conflict(Restoring& run, std::size_t i) {
    conflict_once(run, i,
                  PT("imgrecover_restore: %s: something else is there already, left as it is: ")
                      PT("%s is not restored\n"));
}

void say_swapped(Restoring& run, std::size_t i) {
    const CatalogueName& name = run.catalogue->names[i];
    run.failed = true;
    print_text(stderr,
               PT("imgrecover_restore: %s: another file took the place of the copy before it ")
                   PT("was named, so it was taken away again: %s is not restored\n"),
               dest_file(run, file_of(name)).c_str(), shown_name(name.listed).c_str());
}

// Copies the file committed under `placed`, opened there and checked to be the file written, to
// a new staged file, and commits that under `name`.
Committed copy_placed(Store* store, const PathText& placed, const StagedFile* from,
                      const PathText& name) {
    StoreRead opened = open_stored_file(store, placed);
    if (opened.reader == nullptr)
        return Committed{Commit::failed, opened.error};
    StoredEntry entry = reader_entry(opened.reader);
    if (entry.kind != StoredKind::regular || entry.device != from->sealed.device ||
        entry.inode != from->sealed.inode) {
        close_stored_file(opened.reader);
        return Committed{Commit::swapped, 0};
    }
    Staging created = staged_create(store);
    if (created.staged == nullptr) {
        close_stored_file(opened.reader);
        return Committed{Commit::failed, created.error};
    }
    static unsigned char buffer[1 << 16];
    int error = 0;
    for (;;) {
        ChunkRead read = read_stored_file(opened.reader, buffer, sizeof buffer);
        if (read.count == 0) {
            error = read.error;
            break;
        }
        error = staged_write(created.staged, read.bytes, read.count);
        if (error != 0)
            break;
    }
    close_stored_file(opened.reader);
    if (error == 0)
        error = staged_seal(created.staged, from->sealed.modified);
    if (error == 0)
        error = sync_stored_file(created.staged->file);
    if (error != 0) {
        staged_roll_back(store, created.staged);
        return Committed{Commit::failed, error};
    }
    Committed committed = staged_commit(store, created.staged, name);
    if (committed.outcome == Commit::placed) {
        int closed = staged_close(created.staged);
        if (closed != 0)
            return Committed{Commit::failed, closed};
    } else {
        staged_roll_back(store, created.staged);
    }
    return committed;
}

// What naming one pending file came to, for the run to take in: the sync of its batch, and the
// commit of each of its names.
struct Done {
    Pending pending;
    int sync_error = 0;           // the batch's sync failed: nothing was named
    std::vector<Committed> names; // one for each of pending.names, when synced
    int close_error = 0;
};

// Names the durable file of `pending`: the first name that is free takes it, every later name a
// link to it (or a copy of it). Touches DEST only: the run takes the outcome in (take_in).
void commit_on_disk(Store* store, const Catalogue& catalogue, Done& done) {
    Pending& pending = done.pending;
    PathText placed;
    bool gone = false; // the staged file was swapped away: nothing more can be named
    bool closed = false;
    for (std::size_t i : pending.names) {
        PathText file = file_of(catalogue.names[i]);
        Committed committed{Commit::failed, ENOENT};
        if (gone) {
            done.names.push_back(committed);
            continue;
        }
        if (placed.empty()) {
            committed = staged_commit(store, pending.staged, file);
        } else {
            committed = staged_link(store, pending.staged, placed, file);
            if (committed.outcome == Commit::failed && no_links(committed.error)) {
                // Closed first: Windows opens no file for reading that is open for writing.
                if (!closed) {
                    closed = true;
                    done.close_error = staged_close_file(pending.staged);
                }
                committed = copy_placed(store, placed, pending.staged, file);
            }
        }
        if (committed.outcome == Commit::placed && placed.empty())
            placed = file;
        if (committed.outcome == Commit::swapped && placed.empty())
            gone = true;
        done.names.push_back(committed);
    }
    if (placed.empty()) {
        staged_roll_back(store, pending.staged);
        pending.staged = nullptr;
        return;
    }
    int error = staged_close(pending.staged);
    pending.staged = nullptr;
    if (!closed)
        done.close_error = error;
}

// Makes a batch durable at once, then names its files.
std::vector<Done> commit_batch(Store* store, const Catalogue& catalogue,
                               std::vector<Pending>& batch) {
    int error = sync_store_files(store);
    std::vector<int> errors(batch.size(), error);
    if (error == ENOSYS) {
        for (std::size_t k = 0; k < batch.size(); ++k)
            errors[k] = sync_stored_file(batch[k].staged->file);
    }
    std::vector<Done> done(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        done[k].pending = std::move(batch[k]);
        if (errors[k] == 0) {
            commit_on_disk(store, catalogue, done[k]);
            continue;
        }
        done[k].sync_error = errors[k];
        staged_roll_back(store, done[k].pending.staged);
        done[k].pending.staged = nullptr;
    }
    batch.clear();
    return done;
}

// Takes in what naming a file came to: the names' holdings, the index, and what is said.
void take_in(Restoring& run, const Done& done) {
    const Pending& pending = done.pending;
    if (done.sync_error != 0) {
        for (std::size_t i : pending.names)
            give_back(run, i);
        say_write_failed(run, done.sync_error);
        return;
    }
    for (std::size_t k = 0; k < pending.names.size(); ++k) {
        std::size_t i = pending.names[k];
        const Committed& committed = done.names[k];
        switch (committed.outcome) {
        case Commit::placed:
            run.next_index.files[run.catalogue->names[i].file_bytes] =
                Known{pending.size, pending.modified, pending.digest};
            break;
        case Commit::taken:
            set_held(run.holdings, i, Held::other);
            run.holdings.names[i].copied_from.clear();
            say_conflict(run, i);
            break;
        case Commit::swapped:
            give_back(run, i);
            say_swapped(run, i);
            break;
        case Commit::failed:
            give_back(run, i);
            say_write_failed(run, committed.error);
            break;
        }
    }
    if (done.close_error != 0)
        say_write_failed(run, done.close_error);
}

} // namespace

// The thread that commits batches while the run reads and writes the next: a queue of batches in,
// what each file came to out.
struct Committer {
    Store* store;
    const Catalogue* catalogue;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<Pending>> queued;
    std::vector<Done> done;
    bool working = false;
    bool stopping = false;
    std::thread thread;
};

namespace {

void commit_batches(Committer* committer) {
    std::unique_lock<std::mutex> held(committer->lock);
    for (;;) {
        committer->changed.wait(
            held, [committer] { return committer->stopping || !committer->queued.empty(); });
        if (committer->queued.empty())
            return;
        std::vector<Pending> batch = std::move(committer->queued.front());
        committer->queued.pop_front();
        committer->working = true;
        held.unlock();
        std::vector<Done> done = commit_batch(committer->store, *committer->catalogue, batch);
        held.lock();
        for (Done& file : done)
            committer->done.push_back(std::move(file));
        committer->working = false;
        committer->changed.notify_all();
    }
}

// Takes in every file committed so far; with `all`, waits for every batch handed over first.
void take_in_committed(Restoring& run, bool all) {
    Committer* committer = run.committer;
    std::vector<Done> done;
    {
        std::unique_lock<std::mutex> held(committer->lock);
        if (all)
            committer->changed.wait(
                held, [committer] { return committer->queued.empty() && !committer->working; });
        done.swap(committer->done);
    }
    for (const Done& file : done)
        take_in(run, file);
}

// Hands the batch to the committing thread (started at the first batch; where none can be
// started, the batch is committed here), waiting while two batches are ahead of it.
void hand_over(Restoring& run) {
    if (run.batch.empty())
        return;
    if (run.committer == nullptr) {
        auto* committer = new Committer;
        committer->store = run.store;
        committer->catalogue = run.catalogue;
        try {
            committer->thread = std::thread(commit_batches, committer);
            run.committer = committer;
        } catch (const std::system_error&) {
            delete committer;
        }
    }
    if (run.committer == nullptr) {
        for (const Done& file : commit_batch(run.store, *run.catalogue, run.batch))
            take_in(run, file);
    } else {
        Committer* committer = run.committer;
        std::unique_lock<std::mutex> held(committer->lock);
        committer->changed.wait(held, [committer] { return committer->queued.size() < 2; });
        committer->queued.push_back(std::move(run.batch));
        committer->changed.notify_all();
    }
    run.batch.clear();
    run.batch_bytes = 0;
}

void write_finish(Restoring& run) {
    hand_over(run);
    Committer* committer = run.committer;
    if (committer == nullptr)
        return;
    take_in_committed(run, true);
    {
        std::lock_guard<std::mutex> held(committer->lock);
        committer->stopping = true;
    }
    committer->changed.notify_all();
    committer->thread.join();
    delete committer;
    run.committer = nullptr;
}

void write_give(Restoring& run, Gift& gift) {
    StagedFile* staged = gift.staged;
    gift.staged = nullptr;
    int error = 0;
    if (staged == nullptr) {
        Staging created = staged_create(run.store);
        if (created.staged == nullptr) {
            say_write_failed(run, created.error);
            return;
        }
        staged = created.staged;
        if (gift.size > 0)
            error = staged_write(staged, gift.bytes, static_cast<std::size_t>(gift.size));
    }
    if (error == 0)
        error = staged_seal(staged, gift.modified);
    if (error != 0) {
        staged_roll_back(run.store, staged);
        say_write_failed(run, error);
        return;
    }
    // The status line counts the copy written and its names now, while its batch waits.
    progress_file_digested();
    for (std::size_t i : gift.names) {
        set_held(run.holdings, i, Held::held);
        run.holdings.names[i].copied_from = gift.source;
        progress_name_restored();
    }
    run.batch.push_back(
        Pending{staged, gift.digest, gift.names, staged->sealed.size, staged->sealed.modified});
    run.batch_bytes += gift.size;
    if (run.committer != nullptr)
        take_in_committed(run, false);
    if (run.batch.size() >= batch_files || run.batch_bytes >= batch_bytes)
        hand_over(run);
}

void dry_give(Restoring& run, Gift& gift) {
    for (std::size_t i : gift.names) {
        print_text(stdout, PT("Would copy %s to %s\n"), gift.source.c_str(),
                   dest_file(run, file_of(run.catalogue->names[i])).c_str());
        set_held(run.holdings, i, Held::held);
        run.holdings.names[i].copied_from = gift.source;
    }
}

void dry_conflict(Restoring& run, std::size_t i) {
    conflict_once(run, i,
                  PT("imgrecover_restore: %s: something else is there already: %s would not be ")
                      PT("restored\n"));
}

void dry_finish(Restoring& /*run*/) {}

} // namespace

const Sink writing_sink = {true, write_give, say_conflict, write_finish};
const Sink dry_sink = {false, dry_give, dry_conflict, dry_finish};

PathText dest_file(const Restoring& run, const PathText& file) {
    PathText path = run.dest;
    if (!path.empty() && path.back() != PT('/') && path.back() != path_separator)
        path += path_separator;
    return path + file;
}

void say_write_failed(Restoring& run, int error) {
    print_text(stderr, PT("imgrecover_restore: cannot write into %s: %s\n"), run.dest.c_str(),
               reason_of(error).c_str());
    run.failed = true;
}
