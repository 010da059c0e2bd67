// The walk's cursor. It keeps the walk's order: a directory's listing, its regular files in
// listing order, then its subdirectories, each with its whole subtree. It plans directories
// in that order (opens, identifies and lists them) and starts reading the files of the planned
// directories through the platform's look-ahead window; the walk takes them in the same order.
// The window crosses directories, so that it does not drain at every directory's end.
#include "walk/lookahead.h"

#include "platform/readahead.h"

#include <deque>

namespace {

// How many directories the cursor holds open for the walk, planned and not yet taken: with the
// walk's own, within the descriptors the platform holds for directories (32), on trees of the
// usual depths, so that none has to be opened again.
const std::size_t planned_directory_limit = 16;

// A directory planned for the walk, in the walk's order.
struct Planned {
    Directory* parent; // how the walk will ask for it; nullptr for the start directory
    PathText name;
    Directory* directory;   // nullptr when it could not be opened
    bool taken;             // handed to the walk, which closes it
    Listing listing;        // when it was opened and is not one of its own ancestors
    std::size_t next_ahead; // the entries before it have been started or passed over
    std::size_t walk_next;  // the entries before it have been handled by the walk
};

// A directory on the way down to the one the cursor plans next, with the subdirectories it has
// left. Its directory is only used while some are left, and the walk keeps it open till then.
struct Frame {
    Directory* directory;
    std::vector<PathText> subdirectories;
    std::size_t next;
    bool identified;
    DirectoryIdentity identity;
};

std::deque<Planned> planned;
std::vector<Frame> frames;
// After the walk asked for what the cursor did not foresee, the cursor stands aside.
bool standing_aside = false;
// The listing handed out when the cursor stands aside.
Listing listed_now;

bool is_ancestor(const DirectoryIdentity& identity) {
    for (const Frame& frame : frames) {
        if (frame.identified && same_directory(frame.identity, identity))
            return true;
    }
    return false;
}

// The entry's type: the listing's, or else the status query's.
ListedEntry listed_entry(Directory* directory, const PathText& name, EntryType type) {
    if (type != EntryType::unknown)
        return ListedEntry{name, type, StatusOutcome::known};
    EntryStatus status = query_status(directory, name);
    return ListedEntry{name, status.type, status.outcome};
}

Listing list_directory(Directory* directory) {
    Listing listing{false, {}, ListingStep::end};
    DirectoryListing* stream = open_listing(directory);
    if (stream == nullptr)
        return listing;
    listing.opened = true;
    PathText name;
    EntryType type = EntryType::unknown;
    while ((listing.last = next_entry(stream, name, &type)) == ListingStep::entry)
        listing.entries.push_back(listed_entry(directory, name, type));
    close_listing(stream);
    return listing;
}

// Plans the directory that the walk will reach as `name` of `parent`: identifies it and, when
// it is not one of its own ancestors, lists it, as the walk would.
void plan(Directory* parent, const PathText& name, Directory* directory) {
    planned.push_back(
        Planned{parent, name, directory, false, Listing{false, {}, ListingStep::end}, 0, 0});
    if (directory == nullptr)
        return;
    DirectoryIdentity identity{0, 0};
    bool identified = directory_identity(directory, &identity);
    if (identified && is_ancestor(identity))
        return;
    Planned& next = planned.back();
    next.listing = list_directory(directory);
    if (next.listing.opened)
        frames.push_back(
            Frame{directory, walked_subdirectories(next.listing), 0, identified, identity});
}

// Plans the next directory in the walk's order. Returns false when there is none.
bool plan_next() {
    while (!frames.empty() && frames.back().next == frames.back().subdirectories.size())
        frames.pop_back();
    if (frames.empty())
        return false;
    Frame& frame = frames.back();
    Directory* parent = frame.directory;
    const PathText name = frame.subdirectories[frame.next++];
    plan(parent, name, open_subdirectory(parent, name));
    return true;
}

std::size_t untaken() {
    std::size_t count = 0;
    for (const Planned& directory : planned)
        count += directory.taken ? 0 : 1;
    return count;
}

// Starts the regular files of a planned directory that the window has room for. Returns false
// when it is full.
bool start_files(Planned& directory) {
    const std::vector<ListedEntry>& entries = directory.listing.entries;
    while (directory.next_ahead < entries.size()) {
        const ListedEntry& entry = entries[directory.next_ahead];
        if (entry.type == EntryType::regular_file && !read_ahead(directory.directory, entry.name))
            return false;
        ++directory.next_ahead;
    }
    return true;
}

// Fills the window with the files that come next in the walk's order, planning directories as
// far as their bound allows.
void run_ahead() {
    if (standing_aside || !read_ahead_pays())
        return;
    for (std::size_t at = 0;; ++at) {
        if (at == planned.size() && (untaken() >= planned_directory_limit || !plan_next()))
            return;
        if (!start_files(planned[at]))
            return;
    }
}

// Closes the directories planned and not taken, each before the one it was opened from (the
// planned ones are in the walk's order, a directory before those below it), and forgets all
// that is planned but the directory the walk lists, whose listing the walk may still be reading.
void close_untaken() {
    for (auto at = planned.rbegin(); at != planned.rend(); ++at) {
        if (!at->taken && at->directory != nullptr)
            close_directory(at->directory);
    }
    while (planned.size() > 1 || (!planned.empty() && !planned.front().taken))
        planned.pop_back();
    frames.clear();
}

// The walk asked for what the cursor did not foresee: everything read ahead is dropped, and
// from here on the walk's requests are done at once.
void stand_aside() {
    cancel_read_ahead();
    close_untaken();
    standing_aside = true;
}

// Finds the regular file `name` that the walk has come to in the directory it lists, the next
// after those it has handled, and returns whether it was started ahead. When it was not, the
// cursor goes on after it: the walk opens it now.
bool started_ahead(const PathText& name) {
    Planned& directory = planned.front();
    const std::vector<ListedEntry>& entries = directory.listing.entries;
    std::size_t at = directory.walk_next;
    while (at < entries.size() &&
           (entries[at].type != EntryType::regular_file || entries[at].name != name))
        ++at;
    directory.walk_next = at + 1;
    if (at < directory.next_ahead)
        return true;
    directory.next_ahead = at + 1;
    return false;
}

} // namespace

std::vector<PathText> walked_subdirectories(const Listing& listing) {
    std::vector<PathText> names;
    for (const ListedEntry& entry : listing.entries) {
        if (entry.status == StatusOutcome::known && entry.type == EntryType::directory &&
            entry.name != PT(".") && entry.name != PT(".."))
            names.push_back(entry.name);
    }
    return names;
}

void start_cursor(Directory* start) {
    standing_aside = false;
    plan(nullptr, PathText(), start);
    planned.back().taken = true;
}

Directory* take_subdirectory(Directory* parent, const PathText& name) {
    if (!standing_aside) {
        while (!planned.empty() && planned.front().taken)
            planned.pop_front();
        if (planned.empty() && !plan_next())
            stand_aside();
    }
    if (standing_aside)
        return open_subdirectory(parent, name);
    Planned& next = planned.front();
    if (next.parent != parent || next.name != name) {
        stand_aside();
        return open_subdirectory(parent, name);
    }
    next.taken = true;
    run_ahead();
    return next.directory;
}

const Listing& take_listing(Directory* directory) {
    if (!standing_aside && (planned.empty() || planned.front().directory != directory))
        stand_aside();
    if (standing_aside) {
        listed_now = list_directory(directory);
        return listed_now;
    }
    run_ahead();
    return planned.front().listing;
}

EntryOpen take_entry_open(Directory* directory, const PathText& name) {
    if (standing_aside || planned.empty() || planned.front().directory != directory) {
        if (!standing_aside)
            stand_aside();
        return open_entry(directory, name);
    }
    if (!started_ahead(name)) {
        // The files after it go out before the walk waits for this one.
        run_ahead();
        return open_entry(directory, name);
    }
    AheadOpen ahead = take_read_ahead(directory, name);
    if (!ahead.found) {
        stand_aside();
        return open_entry(directory, name);
    }
    run_ahead();
    return ahead.opened;
}

void end_cursor() {
    cancel_read_ahead();
    close_untaken();
    planned.clear();
    listed_now = Listing{false, {}, ListingStep::end};
}
