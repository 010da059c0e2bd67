// The two sinks. The writing one keeps each file it is given open in a batch; a full batch (or
// the end of the run) is made durable at once, and only then are its files named, so that no name
// appears before its file's data is on the disk; every further name of an image is a hard link to
// the file written, or, on a file system without links, a copy made from that very file.
#include "restore/sink.h"

#include "platform/console.h"
#include "progress/progress.h"
#include "restore/names.h"

#include <cerrno>
#include <cstring>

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

void say_conflict(Restoring& run, std::size_t i) {
    Holding& holding = run.holdings.names[i];
    run.failed = true;
    if (holding.conflict_said)
        return;
    holding.conflict_said = true;
    const CatalogueName& name = run.catalogue->names[i];
    print_text(stderr,
               PT("imgrecover_restore: %s: something else is there already, left as it is: %s ")
                   PT("is not restored\n"),
               dest_file(run, name.file).c_str(), shown_name(name.listed).c_str());
}

void say_swapped(Restoring& run, std::size_t i) {
    const CatalogueName& name = run.catalogue->names[i];
    run.failed = true;
    print_text(stderr,
               PT("imgrecover_restore: %s: another file took the place of the copy before it ")
                   PT("was named, so it was taken away again: %s is not restored\n"),
               dest_file(run, name.file).c_str(), shown_name(name.listed).c_str());
}

// Copies the file committed under `placed`, opened there and checked to be the file written, to
// a new staged file, and commits that under `name`.
Committed copy_placed(Restoring& run, const StagedFile* from, const PathText& placed,
                      const PathText& name) {
    StoreRead opened = open_stored_file(run.store, placed);
    if (opened.reader == nullptr)
        return Committed{Commit::failed, opened.error};
    StoredEntry entry = reader_entry(opened.reader);
    if (entry.kind != StoredKind::regular || entry.device != from->sealed.device ||
        entry.inode != from->sealed.inode) {
        close_stored_file(opened.reader);
        return Committed{Commit::swapped, 0};
    }
    Staging created = staged_create(run.store);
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
        staged_roll_back(run.store, created.staged);
        return Committed{Commit::failed, error};
    }
    Committed committed = staged_commit(run.store, created.staged, name);
    if (committed.outcome == Commit::placed) {
        int closed = staged_close(created.staged);
        if (closed != 0)
            return Committed{Commit::failed, closed};
    } else {
        staged_roll_back(run.store, created.staged);
    }
    return committed;
}

// Names the durable file of `pending`: the first name that is free takes it, every later name a
// link to it (or a copy of it).
void commit_pending(Restoring& run, Pending& pending) {
    PathText placed;
    bool gone = false; // the staged file was swapped away: nothing more can be named
    for (std::size_t i : pending.names) {
        const CatalogueName& name = run.catalogue->names[i];
        if (gone) {
            give_back(run, i);
            say_write_failed(run, ENOENT);
            continue;
        }
        Committed committed{Commit::failed, 0};
        if (placed.empty()) {
            committed = staged_commit(run.store, pending.staged, name.file);
        } else {
            committed = staged_link(run.store, pending.staged, placed, name.file);
            if (committed.outcome == Commit::failed && no_links(committed.error))
                committed = copy_placed(run, pending.staged, placed, name.file);
        }
        switch (committed.outcome) {
        case Commit::placed:
            if (placed.empty())
                placed = name.file;
            run.next_index.files[name.file_bytes] =
                Known{pending.staged->sealed.size, pending.staged->sealed.modified, pending.digest};
            break;
        case Commit::taken:
            set_held(run.holdings, i, Held::other);
            run.holdings.names[i].copied_from.clear();
            say_conflict(run, i);
            break;
        case Commit::swapped:
            give_back(run, i);
            say_swapped(run, i);
            gone = placed.empty();
            break;
        case Commit::failed:
            give_back(run, i);
            say_write_failed(run, committed.error);
            break;
        }
    }
    if (placed.empty()) {
        staged_roll_back(run.store, pending.staged);
        return;
    }
    int closed = staged_close(pending.staged);
    if (closed != 0)
        say_write_failed(run, closed);
}

void write_finish(Restoring& run) {
    if (run.batch.empty())
        return;
    int error = sync_store_files(run.store);
    std::vector<int> errors(run.batch.size(), error);
    if (error == ENOSYS) {
        for (std::size_t k = 0; k < run.batch.size(); ++k)
            errors[k] = sync_stored_file(run.batch[k].staged->file);
    }
    for (std::size_t k = 0; k < run.batch.size(); ++k) {
        Pending& pending = run.batch[k];
        if (errors[k] == 0) {
            commit_pending(run, pending);
            continue;
        }
        for (std::size_t i : pending.names)
            give_back(run, i);
        staged_roll_back(run.store, pending.staged);
        say_write_failed(run, errors[k]);
    }
    run.batch.clear();
    run.batch_bytes = 0;
}

void write_give(Restoring& run, Gift& gift) {
    StagedFile* staged = gift.staged;
    gift.staged = nullptr;
    int error = 0;
    if (staged == nullptr) {
        Staging created = staged_create(run.store);
        staged = created.staged;
        error = created.error;
        if (staged != nullptr && gift.size > 0)
            error = staged_write(staged, gift.bytes, static_cast<std::size_t>(gift.size));
    }
    if (error == 0)
        error = staged_seal(staged, gift.modified);
    if (error != 0) {
        if (staged != nullptr)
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
    run.batch.push_back(Pending{staged, gift.digest, gift.names});
    run.batch_bytes += gift.size;
    if (run.batch.size() >= batch_files || run.batch_bytes >= batch_bytes)
        write_finish(run);
}

void dry_give(Restoring& run, Gift& gift) {
    for (std::size_t i : gift.names) {
        print_text(stdout, PT("Would copy %s to %s\n"), gift.source.c_str(),
                   dest_file(run, run.catalogue->names[i].file).c_str());
        set_held(run.holdings, i, Held::held);
        run.holdings.names[i].copied_from = gift.source;
    }
}

void dry_conflict(Restoring& run, std::size_t i) {
    Holding& holding = run.holdings.names[i];
    run.failed = true;
    if (holding.conflict_said)
        return;
    holding.conflict_said = true;
    const CatalogueName& name = run.catalogue->names[i];
    print_text(stderr,
               PT("imgrecover_restore: %s: something else is there already: %s would not be ")
                   PT("restored\n"),
               dest_file(run, name.file).c_str(), shown_name(name.listed).c_str());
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
