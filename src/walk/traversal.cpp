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

PathText start_path;
bool start_entered = false;
std::vector<Level> levels;
std::set<std::pair<unsigned long long, unsigned long long>> ancestors;
PathText path; // where the traversal is

// An event made and not yet handed out, with what only the traversal needs of it.
struct Queued {
    WalkEvent event;
    Directory* directory; // regular_file: the directory it is listed in; a leave: the one to close
    PathText name;        // regular_file, status_failed: the entry's name in its directory
    bool leaves;          // no event: the traversal is done with `directory`, which it closes
};

// The events made and not yet handed out; the files before `considered` have been told to the
// file source.
std::deque<Queued> upcoming;
std::size_t considered = 0;
std::size_t directories_ahead = 0;
std::size_t path_characters_ahead = 0;
bool listing_ahead = true;

// The most directories listed ahead of the walk: half the held ones (at most 32), less one.
// Each listed ahead takes a held descriptor and uses its parent's, so the directory whose files
// the walk is taking, and each directory it closes, hold their own when the walk comes to them
// whatever the traversal did ahead: the walk never opens one again by its ancestors' names where
// it would not without listing ahead.
std::size_t directories_ahead_limit = 15;

Queued current;
bool current_offered = true; // the look-ahead gave `current` before it was handed out
PathText shown_directory;    // the path of the directory whose entries are being handed out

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

void queue(WalkStep step, const PathText& event_path, Directory* directory = nullptr,
           PathText name = PathText()) {
    upcoming.push_back(Queued{WalkEvent{step, event_path}, directory, std::move(name), false});
    if (step == WalkStep::entered) {
        ++directories_ahead;
        path_characters_ahead += event_path.size();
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
Directory* open_to_enter(Directory* parent, const PathText& name) {
    return parent == nullptr ? open_directory(start_path) : open_subdirectory(parent, name);
}

// Enters the directory `name` of `parent` (the start directory when `parent` is nullptr): opens
// and lists it, and queues its events. Ahead of the walk, a failure for want of descriptors or
// memory is not final: nothing is queued, and it is made again at its turn.
Advance enter(Directory* parent, std::size_t parent_length, const PathText& name, bool ahead) {
    if (parent == nullptr) {
        path = start_path;
    } else {
        path.resize(parent_length);
        path += path_separator;
        path += name;
    }
    Directory* directory = open_to_enter(parent, name);
    if (directory == nullptr) {
        if (ahead && lacks_resources(errno))
            return Advance::deferred;
        queue(WalkStep::not_opened, path);
        return Advance::made;
    }
    DirectoryIdentity identity{0, 0};
    bool identified = directory_identity(directory, &identity);
    if (identified && ancestors.count(key_of(identity)) > 0) {
        close_directory(directory);
        queue(WalkStep::loop, path);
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
        queue(WalkStep::not_opened, path);
        return Advance::made;
    }

    queue(WalkStep::entered, path);
    std::vector<PathText> subdirectories;
    for (Listed& entry : entries) {
        if (entry.status == StatusOutcome::failed) {
            queue(WalkStep::status_failed, PathText(), nullptr, std::move(entry.name));
        } else if (entry.status == StatusOutcome::leads_nowhere) {
            continue;
        } else if (entry.type == EntryType::regular_file) {
            queue(WalkStep::regular_file, PathText(), directory, std::move(entry.name));
        } else if (entry.type == EntryType::directory && entry.name != PT(".") &&
                   entry.name != PT("..")) {
            subdirectories.push_back(std::move(entry.name));
        }
    }
    if (last == ListingStep::failed)
        queue(WalkStep::listing_failed, PathText());
    levels.push_back(
        Level{directory, path.size(), std::move(subdirectories), 0, identified, identity});
    if (identified)
        ancestors.insert(key_of(identity));
    return Advance::made;
}

// Makes the next events in the walk's order: the start directory's, the next subdirectory's of
// the deepest directory that has any left, or the close of a directory that has none.
Advance advance(bool ahead) {
    if (!start_entered) {
        Advance made = enter(nullptr, 0, PathText(), ahead);
        start_entered = made == Advance::made;
        return made;
    }
    if (levels.empty())
        return Advance::finished;
    std::size_t at = levels.size() - 1;
    Level& level = levels[at];
    if (level.next_subdirectory < level.subdirectories.size()) {
        // Its last subdirectory's close at the walk's turn gives it its descriptor again.
        if (ahead && !directory_held(level.directory))
            return Advance::deferred;
        Advance made = enter(level.directory, level.path_length,
                             levels[at].subdirectories[level.next_subdirectory], ahead);
        if (made == Advance::made) {
            // levels may have grown: `level` is no longer safe to use.
            PathText& done = levels[at].subdirectories[levels[at].next_subdirectory++];
            PathText().swap(done);
        }
        return made;
    }
    if (level.identified)
        ancestors.erase(key_of(level.identity));
    upcoming.push_back(
        Queued{WalkEvent{WalkStep::end, PathText()}, level.directory, PathText(), true});
    levels.pop_back();
    return Advance::made;
}

// The look-ahead the file source asks for the files ahead of the walk: the next regular file
// among the events queued and not yet offered, making events further down the tree as needed,
// until the bounds of what is listed ahead are reached.
bool look_ahead(Directory** directory, const PathText** name) {
    if (!current_offered && !current.leaves && current.event.step == WalkStep::regular_file) {
        current_offered = true; // the file being handed out, which the source has not had yet
        *directory = current.directory;
        *name = &current.name;
        return true;
    }
    if (!listing_ahead)
        return false;
    try {
        for (;;) {
            if (considered == upcoming.size()) {
                if (directories_ahead >= directories_ahead_limit ||
                    path_characters_ahead > path_characters_ahead_limit ||
                    advance(true) != Advance::made)
                    return false;
                continue;
            }
            const Queued& entry = upcoming[considered++];
            if (!entry.leaves && entry.event.step == WalkStep::regular_file) {
                *directory = entry.directory;
                *name = &entry.name;
                return true;
            }
        }
    } catch (const std::bad_alloc&) {
        listing_ahead = false; // the walk goes on listing each directory at its turn
    }
    return false;
}

void close_left(const Queued& entry) {
    if (entry.leaves)
        close_directory(entry.directory);
}

// How many directories hold their descriptor, from the descriptors the process has left: the
// walk's own needs and a margin first; what is left beyond them goes to the file source.
void plan_descriptors() {
    std::size_t available = descriptors_available();
    std::size_t reserved = walk_descriptors + descriptor_margin;
    std::size_t spare = available > reserved ? available - reserved : 0;
    std::size_t held = std::min<std::size_t>(32, std::max<std::size_t>(1, spare));
    set_held_directory_limit(held);
    directories_ahead_limit = held / 2 > 0 ? held / 2 - 1 : 0;
    start_files(spare - std::min(spare, held), look_ahead);
}

} // namespace

void start_traversal(const PathText& start) {
    plan_descriptors();
    start_path = start;
    start_entered = false;
    listing_ahead = true;
    current_offered = true;
    path.clear();
}

const WalkEvent& next_event() {
    for (;;) {
        if (upcoming.empty()) {
            Advance made = advance(false);
            if (made == Advance::finished) {
                current = Queued{WalkEvent{WalkStep::end, PathText()}, nullptr, PathText(), false};
                return current.event;
            }
            continue;
        }
        std::swap(current, upcoming.front());
        upcoming.pop_front();
        current_offered = considered > 0;
        considered -= current_offered ? 1u : 0u;
        if (current.leaves) {
            close_left(current);
            continue;
        }
        WalkEvent& event = current.event;
        switch (event.step) {
        case WalkStep::entered:
            --directories_ahead;
            path_characters_ahead -= event.path.size();
            shown_directory = event.path;
            break;
        case WalkStep::regular_file:
        case WalkStep::status_failed:
            event.path.assign(shown_directory);
            event.path += path_separator;
            event.path += current.name;
            break;
        case WalkStep::listing_failed:
            event.path.assign(shown_directory);
            break;
        case WalkStep::not_opened:
        case WalkStep::loop:
        case WalkStep::end:
            break;
        }
        return event;
    }
}

FileContents event_file() {
    return file_at_turn(current.directory, current.name);
}

void event_file_done(const FileContents& contents) {
    file_done(contents);
}

void end_traversal() {
    end_files();
    for (const Queued& entry : upcoming)
        close_left(entry);
    upcoming.clear();
    considered = 0;
    directories_ahead = 0;
    path_characters_ahead = 0;
    while (!levels.empty()) {
        close_directory(levels.back().directory);
        levels.pop_back();
    }
    ancestors.clear();
}
