// The read-ahead window, the file source of a build that reads ahead: the files told, in the
// walk's order, each opened and read by the mechanism while the walk digests earlier ones. A file
// read whole (its read reached the size its open's status gave) is digested from the window's
// buffer at its turn; any other is opened and read at its turn as the plain source does, what was
// read of it having only warmed the cache. It reads ahead from the walk's first file, where its
// mechanism can be set up. The window owns its bounds in files and bytes, and its share of
// descriptors: those of the files it opens and its own duplicates of the directories it has opens
// pending in, never the walk's.
#include "readahead/readahead.h"

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/filesystem.h"
#include "source/file_source.h"
#include "text/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The window's bounds: files in it, bytes of its buffers (a file of less than a chunk is read
// whole, a larger one its first chunk only), directories it holds a duplicate of, and how many
// files it takes at once when refilled, so that they reach the system together.
const std::size_t most_files = 128;
const std::size_t chunk = 1048576;
const std::size_t most_bytes = 8 * chunk;
const std::size_t copies_limit = 20;
const std::size_t refill_batch = 32;

// Address space that must be left when the window first starts, which it maps and gives back at
// once: far more than its ring, entries and the heap they leave fragmented take from the walk,
// so that where the walk has little more than it needs, nothing is read ahead and the walk lists
// every directory as it does without reading ahead.
const std::size_t headroom_bytes = 2 * chunk;

// A file read whole is checked at its turn (its entry's status asked again) when this long has
// passed since it was told, or when the walk opened a file at its turn meanwhile, an open that
// may have waited (for a lease to be broken, for a share's server); otherwise it was read too
// short a while before its turn, with the walk busy digesting, for a check to tell anything.
const long long unchecked_microseconds = 100000;

// After a call refused, how long the completions of what the system took before are waited for
// where they come without a call (the ring's polling thread issues and completes operations).
const long long unasked_wait_microseconds = 1000000;

// An interrupted call into the system is made again, up to this many times in a row.
const int enter_tries = 64;

enum class Stage {
    at_its_turn, // nothing of it is with the system: opened and read at its turn
    opening,
    reading,
    whole, // read whole into `buffer`
};

struct Entry : AheadFile {
    Directory* listed_in;
    PathText listed_name;
    std::string system_name;
    std::size_t copy; // the duplicate its open is relative to, copies_limit once it is done
    Stage stage;
    FsStatus seen;                 // the opened file's status
    long long told_at;             // monotonic_microseconds
    unsigned long long turns_then; // opens_at_turn when it was told
};

// A duplicate of a directory's descriptor, kept while opens in it are pending, and while it is
// the directory of the last file told.
struct Copy {
    int descriptor; // -1 for a free slot
    const Directory* of;
    DirectoryIdentity identity;
    unsigned long long device;
    std::size_t users;
};

const ReadAheadMechanism* chosen = nullptr;
bool mechanism_chosen = false;

std::vector<Entry> entries; // a ring of most_files, made when the window first starts
std::size_t front = 0;
std::size_t count = 0;
Copy copies[copies_limit];
std::size_t current_copy = copies_limit;
std::size_t spare = 0;
std::size_t files_limit = 0;
std::size_t bytes_held = 0;
std::size_t queued = 0;    // operations queued since the last call into the system
std::size_t in_system = 0; // operations passed to the system and not completed

bool off = false;   // a refusal or a failure turned the window off for the rest of the walk
bool ready = false; // the mechanism is set up
unsigned long long opens_at_turn = 0; // files the walk opened at their turn
int window_depth = 0;                 // calls of the window's under way
std::new_handler handler_before = nullptr;

// Marks a call of the window's under way while it lives.
struct InWindow {
    InWindow() {
        ++window_depth;
    }
    ~InWindow() {
        --window_depth;
    }
    InWindow(const InWindow&) = delete;
    InWindow& operator=(const InWindow&) = delete;
};
LookAhead look_ahead = nullptr; // the walk's, where it offers one
void* look_ahead_of = nullptr;  // its context
bool looking_ahead = false;     // the walk's look-ahead is being asked for files
bool stuck = false; // operations stayed with a system that refused the calls that would complete
                    // them: their buffers and descriptors are kept, and nothing is started again
                    // this run

unsigned char* taken_bytes = nullptr; // the whole file handed out last
std::size_t taken_capacity = 0;
std::size_t taken_size = 0;
bool taken_given = false; // its bytes were given to the reader of its contents

// The contents of the whole file handed out last: all its bytes at once, then the end.
ChunkRead read_taken(void* /*source*/, unsigned char* /*buffer*/, std::size_t /*capacity*/) {
    if (taken_given)
        return ChunkRead{nullptr, 0, 0};
    taken_given = true;
    return ChunkRead{taken_bytes, taken_size, 0};
}

const ReadAheadMechanism* in_use = nullptr;            // the one set up
const ReadAheadMechanism* refused_mechanism = nullptr; // one whose calls were refused this run
bool set_up_on_share = false;                          // what it was set up for

// What the window knows of a file system its files lie on, asked once for each.
struct KnownFileSystem {
    unsigned long long device;
    bool pseudo; // its files are made as they are read: read only at their turn
    bool local;  // its opens never wait for a server
};
std::vector<KnownFileSystem> known_file_systems;

// Whether `bytes` of address space are left: mapped, never touched, and given back.
bool address_space_left(std::size_t bytes) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor: -1
    void* probe = mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    munmap(probe, bytes);
    return true;
}

const ReadAheadMechanism* mechanism() {
    return in_use;
}

// Sets up the mechanism chosen, or else the first of the build's that the system allows.
bool set_up_a_mechanism(bool on_share) {
    set_up_on_share = on_share;
    std::vector<const ReadAheadMechanism*> tried = read_ahead_mechanisms();
    if (mechanism_chosen)
        tried.assign(chosen != nullptr ? 1 : 0, chosen);
    for (const ReadAheadMechanism* each : tried) {
        if (each != refused_mechanism && each->set_up(on_share)) {
            in_use = each;
            return true;
        }
    }
    return false;
}

Entry& at(std::size_t index) {
    return entries[(front + index) % most_files];
}

void release_copy(std::size_t index) {
    Copy& copy = copies[index];
    if (copy.descriptor >= 0 && copy.users == 0 && index != current_copy) {
        close(copy.descriptor);
        copy.descriptor = -1;
    }
}

void drop_buffer(Entry& entry) {
    delete[] entry.buffer;
    entry.buffer = nullptr;
    bytes_held -= entry.capacity;
    entry.capacity = 0;
}

void settle();

// Every entry goes back to its turn. What is with the system is waited for first, unless the
// system refuses the calls that would complete it: then it keeps its buffer and its directory's
// duplicate for the rest of the run.
void turn_off(bool refused) {
    off = true;
    if (!refused)
        settle();
    stuck = in_system > 0;
    for (std::size_t i = 0; i < count; ++i) {
        Entry& entry = at(i);
        if (!stuck && entry.buffer != nullptr)
            drop_buffer(entry);
        entry.stage = Stage::at_its_turn;
    }
    std::size_t last = current_copy;
    current_copy = copies_limit;
    if (last < copies_limit)
        release_copy(last);
}

// Sets the window up with its first file, whose directory lies on a share when `on_share` says
// so, where the address space left has room for it (start_files saw to the descriptors: the
// ring's own, the directories' duplicates and the files').
void start_window(bool on_share) {
    ready = false;
    if (!address_space_left(headroom_bytes)) {
        off = true;
        return;
    }
    entries.resize(most_files);
    for (Copy& copy : copies)
        copy.descriptor = -1;
    ready = set_up_a_mechanism(on_share);
    off = !ready;
}

void left_to_its_turn(Entry& entry, int descriptor) {
    if (descriptor >= 0)
        close(descriptor);
    entry.stage = Stage::at_its_turn;
}

// The open of `entry` completed: a regular file on its directory's file system (not one mounted
// over the entry) is read, whole when it is smaller than a chunk and the bytes are there.
void opened(Entry& entry, int result) {
    std::size_t copy = entry.copy;
    unsigned long long device = copies[copy].device;
    --copies[copy].users;
    entry.copy = copies_limit;
    release_copy(copy);
    if (result < 0) {
        if (result == -EMFILE || result == -ENFILE)
            files_limit = std::max<std::size_t>(1, files_limit / 2); // others took descriptors
        left_to_its_turn(entry, -1);
        return;
    }
    FsStatus status{};
    if (off || file_system()->descriptor_status(result, &status) != 0 ||
        status.kind != FsKind::regular || status.device != device) {
        left_to_its_turn(entry, result);
        return;
    }
    entry.seen = status;
    std::size_t wanted =
        static_cast<std::size_t>(std::min<unsigned long long>(status.size + 1, chunk));
    if (bytes_held + wanted > most_bytes) {
        left_to_its_turn(entry, result);
        return;
    }
    entry.buffer = new (std::nothrow) unsigned char[wanted];
    if (entry.buffer == nullptr) {
        left_to_its_turn(entry, result);
        throw std::bad_alloc();
    }
    entry.capacity = wanted;
    bytes_held += wanted;
    entry.descriptor = result;
    bool reading = false;
    try {
        reading = mechanism()->read(&entry);
    } catch (const std::bad_alloc&) {
        drop_buffer(entry);
        left_to_its_turn(entry, result);
        throw;
    }
    if (!reading) {
        drop_buffer(entry);
        left_to_its_turn(entry, result);
        return;
    }
    ++queued;
    entry.stage = Stage::reading;
}

// A read that reached the end its size gave holds the whole file; what else it gave is dropped.
// Nothing read proves nothing: a share whose status gives a file no size may hold bytes that only
// a read at its turn gets, so such a file is read then.
void read(Entry& entry, int result) {
    if (!off && result > 0 && static_cast<unsigned long long>(result) == entry.seen.size &&
        entry.capacity > entry.seen.size) {
        entry.stage = Stage::whole;
        return;
    }
    drop_buffer(entry);
    entry.stage = Stage::at_its_turn;
}

void take_completions() {
    AheadCompletion done{nullptr, 0};
    while (mechanism()->next(&done)) {
        --in_system;
        auto* entry = static_cast<Entry*>(done.file);
        if (entry->stage == Stage::reading)
            read(*entry, done.result);
        else
            opened(*entry, done.result);
    }
}

// Takes, for a while, the completions that come without a call into the system, until nothing
// of the window's is with it; the files they complete are left to their turn.
void take_what_completes_unasked() {
    off = true;
    long long until = monotonic_microseconds() + unasked_wait_microseconds;
    while (in_system > 0 && monotonic_microseconds() < until) {
        take_completions();
        if (in_system > 0)
            usleep(100);
    }
}

// The system refused the calls of the mechanism in use, once nothing of the window's is with it:
// reading ahead goes on through posix_fadvise, which makes no such call (where it may: on local
// disks only), unless that was the one refused.
void fall_back_from_refused() {
    if (!ready || stuck || mechanism() == &fadvise_mechanism)
        return;
    refused_mechanism = mechanism();
    mechanism()->tear_down();
    queued = 0;
    in_use = &fadvise_mechanism;
    ready = fadvise_mechanism.set_up(set_up_on_share);
    off = !ready;
}

// Passes what is queued to the system and takes what has completed, waiting for one completion
// with `wait`. An interrupted call is made again; one that keeps failing turns the window off, and
// one refused makes it fall back to posix_fadvise or else turns it off. Returns false then.
bool call_system(bool wait) {
    for (int tries = 1;; ++tries) {
        int result = mechanism()->enter(wait);
        if (result == 0)
            break;
        bool again = result == -EINTR || result == -EAGAIN || result == -EBUSY;
        if (!again) {
            take_what_completes_unasked();
            turn_off(true);
            fall_back_from_refused();
            return false;
        }
        if (tries == enter_tries) {
            turn_off(true);
            return false;
        }
        take_completions();
    }
    in_system += queued;
    queued = 0;
    take_completions();
    return true;
}

void wait_for(const Entry& entry) {
    while (!off && (entry.stage == Stage::opening || entry.stage == Stage::reading)) {
        if (!call_system(true))
            return;
    }
}

// Waits until nothing of the window's is with the system, unless the system refuses.
void settle() {
    while (ready && !stuck && queued + in_system > 0) {
        if (!call_system(true))
            return;
    }
}

// The duplicate of `directory`'s descriptor that opens of its files are made relative to: the
// last one made when the files told before lie in the same directory, else a new one, when the
// directory holds its descriptor now. copies_limit when there is none.
std::size_t copy_for(Directory* directory) {
    DirectoryIdentity identity{0, 0};
    bool identified = directory_identity(directory, &identity);
    if (current_copy < copies_limit) {
        const Copy& last = copies[current_copy];
        if (identified && last.of == directory && last.identity.device == identity.device &&
            last.identity.inode == identity.inode)
            return current_copy;
        std::size_t previous = current_copy;
        current_copy = copies_limit;
        release_copy(previous);
    }
    int descriptor = directory_descriptor(directory);
    std::size_t free = 0;
    while (free < copies_limit && copies[free].descriptor >= 0)
        ++free;
    if (descriptor < 0 || free == copies_limit || !identified)
        return copies_limit;
    int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    FsStatus status{};
    if (copy >= 0 && file_system()->descriptor_status(copy, &status) != 0) {
        close(copy);
        copy = -1;
    }
    if (copy < 0)
        return copies_limit;
    copies[free] = Copy{copy, directory, identity, status.device, 0};
    current_copy = free;
    return free;
}

// Whether the entry of a file read whole is, at its turn, still the file that was read: the same
// regular file, of the same size and modification time. A file replaced, grown, cut down or
// removed since is opened at its turn, as it is then. Not asked of a file told a moment ago with
// no open at its turn since (see unchecked_microseconds).
bool still_as_read(const Entry& entry) {
    if (entry.turns_then == opens_at_turn &&
        monotonic_microseconds() - entry.told_at < unchecked_microseconds)
        return true;
    FsStatus now{};
    const FsStatus& seen = entry.seen;
    return entry_status(entry.listed_in, entry.listed_name, &now) == 0 &&
           now.kind == FsKind::regular && now.device == seen.device && now.inode == seen.inode &&
           now.size == seen.size && now.modified_seconds == seen.modified_seconds &&
           now.modified_nanoseconds == seen.modified_nanoseconds;
}

// What the file system of `directory` is, asked of the system only for the first directory met
// on it (a share's server may take long to answer, or never answer).
KnownFileSystem file_system_of(Directory* directory) {
    DirectoryIdentity identity{0, 0};
    bool identified = directory_identity(directory, &identity);
    for (const KnownFileSystem& each : known_file_systems) {
        if (identified && each.device == identity.device)
            return each;
    }
    KnownFileSystem found{identity.device, on_pseudo_file_system(directory),
                          opens_never_wait(directory)};
    if (identified)
        known_file_systems.push_back(found);
    return found;
}

// The files told next lie on another kind of file system than those the mechanism was set up
// for: once what is with the system has completed, it is set up again for them (the ring's
// polling thread only for files on local disks, whose operations complete at once).
void set_up_again(bool on_share) {
    settle();
    if (off || stuck)
        return;
    mechanism()->tear_down();
    ready = set_up_a_mechanism(on_share);
    off = !ready;
    if (ready)
        return;
    current_copy = copies_limit;
    for (Copy& copy : copies) {
        if (copy.descriptor >= 0)
            close(copy.descriptor);
        copy.descriptor = -1;
    }
}

FileContents open_at_its_turn(Directory* directory, const PathText& name) {
    ++opens_at_turn;
    EntryOpen opened = open_entry(directory, name);
    return FileContents{opened, read_open_file, opened.file};
}

} // namespace

namespace {

// The descriptor budget's give-back, which an open of the walk's at its turn (of a directory or a
// file) that found no descriptor left asks for (set_descriptor_reclaimer): the window settles what
// is with the system, whose descriptors are closed then, and closes its duplicates; its files are
// read at their turn, and it goes on with half as many. An open made to list ahead of the walk
// gets nothing: it is made again at its turn. Returns whether the window held any.
bool give_back_descriptors() {
    InWindow in_window;
    if (looking_ahead)
        return false;
    bool held = queued + in_system > 0;
    for (const Copy& copy : copies)
        held = held || (ready && copy.descriptor >= 0);
    if (!held || off)
        return false;
    try {
        settle();
    } catch (const std::bad_alloc&) {
        turn_off(false);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (at(i).stage != Stage::whole)
            at(i).stage = Stage::at_its_turn;
    }
    std::size_t last = current_copy;
    current_copy = copies_limit;
    if (last < copies_limit)
        release_copy(last);
    files_limit = std::max<std::size_t>(1, files_limit / 2);
    return true;
}

} // namespace

namespace {

// Gives back all the window holds once nothing of it is with the system: the buffers of the files
// it holds (not the one handed out last), their entries, its duplicates of directories and its
// mechanism. What the system holds keeps its buffers and descriptors until the run ends.
void release_everything() {
    if (stuck)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        if (at(i).buffer != nullptr)
            drop_buffer(at(i));
    }
    front = 0;
    count = 0;
    current_copy = copies_limit;
    if (ready) {
        for (Copy& copy : copies) {
            if (copy.descriptor >= 0)
                close(copy.descriptor);
            copy.descriptor = -1;
        }
        mechanism()->tear_down();
    }
    std::vector<Entry>().swap(entries);
    std::vector<KnownFileSystem>().swap(known_file_systems);
    queued = 0;
    ready = false;
}

// Where an allocation of the program finds no memory (std::set_new_handler), the window gives
// back all it holds and reads nothing ahead for the rest of the walk, so that reading ahead never
// ends a run that the walk alone would finish; the allocation is then made again. Inside a call
// of the window's own, or with nothing to give back, the allocation fails (std::bad_alloc), which
// the window's calls take as a reason to turn off.
void give_back_memory() {
    if (window_depth > 0 || !ready || stuck)
        throw std::bad_alloc();
    InWindow in_window;
    off = true; // what completes now is left to its turn, with nothing allocated for it
    try {
        settle();
    } catch (const std::bad_alloc&) {
        turn_off(false);
    }
    release_everything();
}

} // namespace

void start_files(std::size_t spare_descriptors, LookAhead walk_look_ahead, void* context) {
    spare = spare_descriptors;
    look_ahead = walk_look_ahead;
    look_ahead_of = context;
    set_descriptor_reclaimer(give_back_descriptors);
    std::new_handler previous = std::set_new_handler(give_back_memory);
    if (previous != give_back_memory)
        handler_before = previous;
    std::size_t fixed = 1 + copies_limit;
    files_limit = spare > fixed ? std::min(most_files, spare - fixed) : 0;
    // Without a mechanism to try (a test chose none), nothing is asked of the walk's look-ahead,
    // so the walk lists each directory at its turn as a walk without reading ahead does.
    bool none_to_try = mechanism_chosen ? chosen == nullptr : read_ahead_mechanisms().empty();
    off = stuck || files_limit < 8 || none_to_try;
    known_file_systems.clear();
}

std::size_t files_wanted() {
    if (off || bytes_held >= most_bytes || count >= files_limit)
        return 0;
    std::size_t room = files_limit - count;
    return room >= refill_batch || count == 0 ? room : 0;
}

void file_coming(Directory* directory, const PathText& name) {
    InWindow in_window;
    if (off || count >= files_limit)
        return;
    try {
        KnownFileSystem where = file_system_of(directory);
        if (!ready)
            start_window(!where.local);
        else if (set_up_on_share == where.local)
            set_up_again(!where.local);
        if (off)
            return;
        Entry& entry = at(count);
        entry.listed_name = name;
        entry.listed_in = directory;
        entry.told_at = monotonic_microseconds();
        entry.turns_then = opens_at_turn;
        entry.stage = Stage::at_its_turn;
        entry.copy = copies_limit;
        entry.buffer = nullptr;
        entry.capacity = 0;
        ++count;
        if (where.pseudo)
            return; // its files are made as they are read: only at their turn
        if (mechanism()->opens_on_walk_thread && !where.local)
            return;
        entry.system_name.clear();
        append_system_text(entry.system_name, name.data(), name.size());
        std::size_t copy = copy_for(directory);
        if (copy == copies_limit)
            return;
        entry.directory = copies[copy].descriptor;
        entry.name = entry.system_name.c_str();
        entry.descriptor = -1;
        if (!mechanism()->open(&entry))
            return;
        ++copies[copy].users;
        entry.copy = copy;
        entry.stage = Stage::opening;
        ++queued;
    } catch (const std::bad_alloc&) {
        turn_off(false);
    }
}

// The opens told go to the system together; the reads of those that completed at once follow.
void files_told() {
    InWindow in_window;
    try {
        for (int round = 0; round < 2 && ready && !off && queued > 0; ++round)
            call_system(false);
    } catch (const std::bad_alloc&) {
        turn_off(false);
    }
}

namespace {

// Tells the files the walk's look-ahead offers, as many as the window wants.
void take_files_ahead() {
    std::size_t wanted = look_ahead != nullptr ? files_wanted() : 0;
    if (wanted == 0)
        return;
    for (; wanted > 0; --wanted) {
        Directory* directory = nullptr;
        const PathText* name = nullptr;
        looking_ahead = true;
        bool offered = look_ahead(look_ahead_of, &directory, &name);
        looking_ahead = false;
        if (!offered)
            break;
        file_coming(directory, *name);
    }
    files_told();
}

FileContents contents_at_turn(Directory* directory, const PathText& name) {
    if (count > 0 && at(0).listed_in == directory && at(0).listed_name == name) {
        Entry& entry = at(0);
        try {
            if (ready && !off && queued > 0)
                call_system(false);
            wait_for(entry);
        } catch (const std::bad_alloc&) {
            turn_off(false);
        }
        front = (front + 1) % most_files;
        --count;
        if (entry.stage == Stage::whole && !still_as_read(entry)) {
            drop_buffer(entry);
            entry.stage = Stage::at_its_turn;
        }
        if (entry.stage == Stage::whole) {
            taken_bytes = entry.buffer;
            taken_capacity = entry.capacity;
            entry.buffer = nullptr;
            entry.capacity = 0;
            entry.stage = Stage::at_its_turn;
            taken_size = static_cast<std::size_t>(entry.seen.size);
            taken_given = false;
            return FileContents{EntryOpen{OpenOutcome::opened, nullptr, 0}, read_taken, nullptr};
        }
    }
    return open_at_its_turn(directory, name);
}

} // namespace

// The files ahead are asked for before the file's own turn too, so that they are with the system
// while the walk waits for a file it opens at its turn (the walk's first, or one under a lease).
FileContents file_at_turn(Directory* directory, const PathText& name) {
    InWindow in_window;
    take_files_ahead();
    FileContents contents = contents_at_turn(directory, name);
    take_files_ahead();
    return contents;
}

void file_done(const FileContents& contents) {
    InWindow in_window;
    if (contents.open.file != nullptr) {
        close_file(contents.open.file);
        return;
    }
    delete[] taken_bytes;
    taken_bytes = nullptr;
    bytes_held -= taken_capacity;
    taken_capacity = 0;
}

void end_files() {
    InWindow in_window;
    set_descriptor_reclaimer(nullptr);
    std::set_new_handler(handler_before);
    try {
        settle();
    } catch (const std::bad_alloc&) {
        turn_off(false);
    }
    release_everything();
}

void use_read_ahead_mechanism(const ReadAheadMechanism* mechanism) {
    chosen = mechanism;
    mechanism_chosen = true;
    refused_mechanism = nullptr;
}

bool read_ahead_running() {
    return !off;
}

std::size_t read_ahead_files_held() {
    return count;
}

std::size_t read_ahead_bytes_held() {
    return bytes_held;
}
