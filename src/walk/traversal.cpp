// The traversal. It keeps an explicit stack of the directories on the way down, with one shared
// path buffer in which each level only records where its path ends, so its memory grows with the
// depth alone, however deep the tree. It lists a directory whole before handing out anything of
// it, so that one listing at a time is open, and queues the events it makes: the walk takes them
// from the front; the file source asks it for the files ahead of the walk (look_ahead), for which
// it goes on further down, within its bounds, and offers the files it queues in the very order
// the walk takes them.
#include "walk/traversal.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {

// A directory on the way down from the start directory to where the traversal is.
struct Level {
    Directory* directory;
    std::size_t path_length; // its path is the first path_length characters of `path`
    std::vector<PathText> subdirectories;
    std::size_t next_subdirectory;
    bool identified;
    DirectoryIdentity identity;
};

// The most characters of directory paths that the queue holds ahead of the walk: on a tree of
// the usual depths every directory ahead is far below it; on a very deep one it keeps the queue
// linear in the depth.
const std::size_t path_characters_ahead_limit = 1048576;

// The descriptors that the walk itself needs beyond the directories it holds (the start
// directory, one listing and one file being read), and a margin for what the system and the
// libraries may open meanwhile.
const std::size_t walk_descriptors = 3;
const std::size_t descriptor_margin = 4;

// An event made and not yet handed out, with what only the traversal needs of it.
struct Queued {
    WalkEvent event;
    Directory* directory; // regular_file: the directory it is listed in; a leave: the one to close
    PathText name;        // regular_file, status_failed: the entry's name in its directory
    bool leaves;          // no event: the traversal is done with `directory`, which it closes
};

} // namespace

// A traversal's whole state, which the walk holds from start_traversal to end_traversal.
struct Traversal {
    PathText start_path;
    bool start_entered = false;
    std::vector<Level> levels;
    std::set<std::pair<unsigned long long, unsigned long long>> ancestors;
    PathText path; // where the traversal is

    // The events made and not yet handed out; the files before `considered` have been offered to
    // the file source.
    std::deque<Queued> upcoming;
    std::size_t considered = 0;
    std::size_t directories_ahead = 0;
    std::size_t path_characters_ahead = 0;
    bool listing_ahead = true;

    // The most directories listed ahead of the walk: half the held ones (at most 32), less one.
    // Each listed ahead takes a held descriptor and uses its parent's, so the directory whose
    // files the walk is taking, and each directory it closes, hold their own when the walk comes
    // to them whatever the traversal did ahead: the walk never opens one again by its ancestors'
    // names where it would not without listing ahead.
    std::size_t directories_ahead_limit = 15;

    Queued current{};
    bool current_offered = true; // the look-ahead gave `current` before it was handed out
    PathText shown_directory;    // the path of the directory whose entries are being handed out
};

namespace {

enum class Advance {
    made,     // events were queued
    deferred, // listing ahead ran out of descriptors or memory, or needs a directory that gave
              // its descriptor back: done again at its turn
    finished, // the whole tree has been traversed
};

bool lacks_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

std::pair<unsigned long long, unsigned long long> key_of(const DirectoryIdentity& identity) {
    return {identity.device, identity.inode};
}

void queue(Traversal& t, WalkStep step, const PathText& event_path, Directory* directory = nullptr,
           PathText name = PathText()) {
    t.upcoming.push_back(Queued{WalkEvent{step, event_path}, directory, std::move(name), false});
    if (step == WalkStep::entered) {
        ++t.directories_ahead;
        t.path_characters_ahead += event_path.size();
    }
}

// One entry of a listing, with its type as the listing or, failing that, the status query gave
// it.
struct Listed {
    PathText name;
    EntryType type;
    StatusOutcome status;
};

// Lists `directory` to its end (or to where it fails) and returns false, with errno, when it
// could not be listed at all.
bool list(Directory* directory, std::vector<Listed>* entries, ListingStep* last, int* error) {
    DirectoryListing* listing = open_listing(directory);
    if (listing == nullptr) {
        *error = errno;
        return false;
    }
    for (;;) {
        PathText name;
        EntryType type = EntryType::unknown;
        *last = next_entry(listing, name, &type);
        if (*last != ListingStep::entry)
            break;
        entries->push_back(Listed{std::move(name), type, StatusOutcome::known});
    }
    *error = errno;
    close_listing(listing);
    for (Listed& entry : *entries) {
        if (entry.type != EntryType::unknown)
            continue;
        EntryStatus status = query_status(directory, entry.name);
        entry.type = status.type;
        entry.status = status.outcome;
    }
    return true;
}

// Opens the directory `name` of `parent`, or the start directory when `parent` is nullptr.
Directory* open_to_enter(Traversal& t, Directory* parent, const PathText& name) {
    return parent == nullptr ? open_directory(t.start_path) : open_subdirectory(parent, name);
}

// Enters the directory `name` of `parent` (the start directory when `parent` is nullptr): opens
// and lists it, and queues its events. Ahead of the walk, a failure for want of descriptors or
// memory is not final: nothing is queued, and it is made again at its turn.
Advance enter(Traversal& t, Directory* parent, std::size_t parent_length, const PathText& name,
              bool ahead) {
    if (parent == nullptr) {
        t.path = t.start_path;
    } else {
        t.path.resize(parent_length);
        t.path += path_separator;
        t.path += name;
    }
    Directory* directory = open_to_enter(t, parent, name);
    if (directory == nullptr) {
        if (ahead && lacks_resources(errno))
            return Advance::deferred;
        queue(t, WalkStep::not_opened, t.path);
        return Advance::made;
    }
    DirectoryIdentity identity{0, 0};
    bool identified = directory_identity(directory, &identity);
    if (identified && t.ancestors.count(key_of(identity)) > 0) {
        close_directory(directory);
        queue(t, WalkStep::loop, t.path);
        return Advance::made;
    }
    std::vector<Listed> entries;
    ListingStep last = ListingStep::end;
    int error = 0;
    bool listed = list(directory, &entries, &last, &error);
    if (ahead && ((!listed || last == ListingStep::failed) && lacks_resources(error))) {
        close_directory(directory);
        return Advance::deferred;
    }
    if (!listed) {
        close_directory(directory);
        queue(t, WalkStep::not_opened, t.path);
        return Advance::made;
    }

    queue(t, WalkStep::entered, t.path);
    std::vector<PathText> subdirectories;
    for (Listed& entry : entries) {
        if (entry.status == StatusOutcome::failed) {
            queue(t, WalkStep::status_failed, PathText(), nullptr, std::move(entry.name));
        } else if (entry.status == StatusOutcome::leads_nowhere) {
            continue;
        } else if (entry.type == EntryType::regular_file) {
            queue(t, WalkStep::regular_file, PathText(), directory, std::move(entry.name));
        } else if (entry.type == EntryType::directory && entry.name != PT(".") &&
                   entry.name != PT("..")) {
            subdirectories.push_back(std::move(entry.name));
        }
    }
    if (last == ListingStep::failed)
        queue(t, WalkStep::listing_failed, PathText());
    t.levels.push_back(
        Level{directory, t.path.size(), std::move(subdirectories), 0, identified, identity});
    if (identified)
        t.ancestors.insert(key_of(identity));
    return Advance::made;
}

// Makes the next events in the walk's order: the start directory's, the next subdirectory's of
// the deepest directory that has any left, or the close of a directory that has none.
Advance advance(Traversal& t, bool ahead) {
    if (!t.start_entered) {
        Advance made = enter(t, nullptr, 0, PathText(), ahead);
        t.start_entered = made == Advance::made;
        return made;
    }
    if (t.levels.empty())
        return Advance::finished;
    std::size_t at = t.levels.size() - 1;
    Level& level = t.levels[at];
    if (level.next_subdirectory < level.subdirectories.size()) {
        // Its last subdirectory's close at the walk's turn gives it its descriptor again.
        if (ahead && !directory_held(level.directory))
            return Advance::deferred;
        Advance made = enter(t, level.directory, level.path_length,
                             t.levels[at].subdirectories[level.next_subdirectory], ahead);
        if (made == Advance::made) {
            // levels may have grown: `level` is no longer safe to use.
            PathText& done = t.levels[at].subdirectories[t.levels[at].next_subdirectory++];
            PathText().swap(done);
        }
        return made;
    }
    if (level.identified)
        t.ancestors.erase(key_of(level.identity));
    t.upcoming.push_back(
        Queued{WalkEvent{WalkStep::end, PathText()}, level.directory, PathText(), true});
    t.levels.pop_back();
    return Advance::made;
}

// The look-ahead the file source asks for the files ahead of the walk: the next regular file
// among the events queued and not yet offered, making events further down the tree as needed,
// until the bounds of what is listed ahead are reached.
bool look_ahead(void* traversal, Directory** directory, const PathText** name) {
    Traversal& t = *static_cast<Traversal*>(traversal);
    if (!t.current_offered && !t.current.leaves && t.current.event.step == WalkStep::regular_file) {
        t.current_offered = true; // the file being handed out, which the source has not had yet
        *directory = t.current.directory;
        *name = &t.current.name;
        return true;
    }
    if (!t.listing_ahead)
        return false;
    try {
        for (;;) {
            if (t.considered == t.upcoming.size()) {
                if (t.directories_ahead >= t.directories_ahead_limit ||
                    t.path_characters_ahead > path_characters_ahead_limit ||
                    advance(t, true) != Advance::made)
                    return false;
                continue;
            }
            const Queued& entry = t.upcoming[t.considered++];
            if (!entry.leaves && entry.event.step == WalkStep::regular_file) {
                *directory = entry.directory;
                *name = &entry.name;
                return true;
            }
        }
    } catch (const std::bad_alloc&) {
        t.listing_ahead = false; // the walk goes on listing each directory at its turn
    }
    return false;
}

void close_left(const Queued& entry) {
    if (entry.leaves)
        close_directory(entry.directory);
}

// How many directories hold their descriptor, from the descriptors the process has left: the
// walk's own needs and a margin first; what is left beyond them goes to the file source.
void plan_descriptors(Traversal& t) {
    std::size_t available = descriptors_available();
    std::size_t reserved = walk_descriptors + descriptor_margin;
    std::size_t spare = available > reserved ? available - reserved : 0;
    std::size_t held = std::min<std::size_t>(32, std::max<std::size_t>(1, spare));
    set_held_directory_limit(held);
    t.directories_ahead_limit = held / 2 > 0 ? held / 2 - 1 : 0;
    start_files(spare - std::min(spare, held), look_ahead, &t);
}

} // namespace

Traversal* start_traversal(const PathText& start) {
    auto* traversal = new Traversal;
    Traversal& t = *traversal;
    t.start_path = start;
    plan_descriptors(t);
    return traversal;
}

const WalkEvent& next_event(Traversal* traversal) {
    Traversal& t = *traversal;
    for (;;) {
        if (t.upcoming.empty()) {
            Advance made = advance(t, false);
            if (made == Advance::finished) {
                t.current =
                    Queued{WalkEvent{WalkStep::end, PathText()}, nullptr, PathText(), false};
                return t.current.event;
            }
            continue;
        }
        std::swap(t.current, t.upcoming.front());
        t.upcoming.pop_front();
        t.current_offered = t.considered > 0;
        t.considered -= t.current_offered ? 1u : 0u;
        if (t.current.leaves) {
            close_left(t.current);
            continue;
        }
        WalkEvent& event = t.current.event;
        switch (event.step) {
        case WalkStep::entered:
            --t.directories_ahead;
            t.path_characters_ahead -= event.path.size();
            t.shown_directory = event.path;
            break;
        case WalkStep::regular_file:
        case WalkStep::status_failed:
            event.path.assign(t.shown_directory);
            event.path += path_separator;
            event.path += t.current.name;
            break;
        case WalkStep::listing_failed:
            event.path.assign(t.shown_directory);
            break;
        case WalkStep::not_opened:
        case WalkStep::loop:
        case WalkStep::end:
            break;
        }
        return event;
    }
}

FileContents event_file(Traversal* traversal) {
    return file_at_turn(traversal->current.directory, traversal->current.name);
}

void event_file_done(const FileContents& contents) {
    file_done(contents);
}

void end_traversal(Traversal* traversal) {
    Traversal& t = *traversal;
    end_files();
    for (const Queued& entry : t.upcoming)
        close_left(entry);
    t.upcoming.clear();
    t.considered = 0;
    t.directories_ahead = 0;
    t.path_characters_ahead = 0;
    while (!t.levels.empty()) {
        close_directory(t.levels.back().directory);
        t.levels.pop_back();
    }
    t.ancestors.clear();
    delete traversal;
}
