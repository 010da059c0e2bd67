// The io_uring read-ahead: the kernel opens each entry relative to its directory's descriptor
// and then reads its first chunk into a buffer of the entry's own, while the walk digests earlier
// files. The program's one thread queues the operations and handles their completions; the
// kernel's own workers do the waiting. Where io_uring is not allowed, posix_fadvise reads ahead.
#include "platform/clock.h"
#include "platform/readahead_posix.h"

#include <algorithm>
#include <cstdint>
#include <liburing.h>
#include <new>
#include <string>
#include <vector>

struct AheadRequest {
    std::string system_name; // the bytes the open is given; they stay put while it runs
    const Directory* directory;
    ChunkBudget* budget;
    long long started; // when its open was queued
    bool running;      // an operation of it is with the kernel
    bool reading;      // the open is complete and the first read runs
    bool asked_cached; // the read runs with RWF_NOWAIT
    bool held_back;    // opened, its read waiting in to_read
    bool remote;       // on a share, whose status of a file asks its server
    bool checking;     // a status of the opened file, asked just before its turn, runs
    bool checked;      // `check` holds that status, as the server answered it
    struct statx check;
    std::size_t capacity;
    unsigned char* buffer;
    AheadResult result;
};

namespace {

// Room for an open or a read of every entry of the window, with a margin.
const unsigned ring_entries = 256;

io_uring ring;

// Files opened whose first reads are held back until the opens started with them are complete:
// then they are queued together, in the order of their inodes, so that the reads of files laid
// out one after the other on the disk reach the device side by side, where they merge into a few
// large requests. The walk never waits for a read held back: it is queued at once then.
std::vector<AheadRequest*> to_read;
int opens_running = 0;

bool supports(io_uring_probe* probe, int operation) {
    return io_uring_opcode_supported(probe, operation) != 0;
}

bool set_up() {
    try {
        to_read.reserve(ring_entries);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The completions of the kernel's workers wait for the program's next system call instead of
    // interrupting it; a kernel without that takes the ring as it is.
    if (io_uring_queue_init(ring_entries, &ring, IORING_SETUP_COOP_TASKRUN) != 0 &&
        io_uring_queue_init(ring_entries, &ring, 0) != 0)
        return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    bool usable = probe != nullptr && supports(probe, IORING_OP_OPENAT) &&
                  supports(probe, IORING_OP_READ) && (ring.features & IORING_FEAT_RW_CUR_POS) != 0;
    if (probe != nullptr)
        io_uring_free_probe(probe);
    if (!usable)
        io_uring_queue_exit(&ring);
    return usable;
}

// A slot for one more operation; the queued ones are passed to the kernel when none is free.
io_uring_sqe* free_slot() {
    io_uring_sqe* slot = io_uring_get_sqe(&ring);
    while (slot == nullptr) {
        static_cast<void>(io_uring_submit(&ring));
        slot = io_uring_get_sqe(&ring);
    }
    return slot;
}

void done(AheadRequest& request) {
    request.running = false;
}

void left_to_its_turn(AheadRequest& request, AheadSetback setback) {
    request.result.outcome = AheadOutcome::at_its_turn;
    request.result.setback = setback;
    request.running = false;
}

// Makes an opened descriptor blocking. Returns false when it cannot be.
bool blocking(int descriptor) {
    return fcntl(descriptor, F_SETFL, 0) == 0;
}

// Queues the read of the first chunk at the file's position, so that the walk's own reads go on
// from where it ended; asking for cached data only where the system takes such reads.
void queue_read(AheadRequest& request, bool ask_cached) {
    request.reading = true;
    request.asked_cached = ask_cached;
    io_uring_sqe* slot = free_slot();
    io_uring_prep_read(slot, request.result.opened.file->descriptor, request.buffer,
                       static_cast<unsigned>(request.capacity), static_cast<__u64>(-1));
    if (request.asked_cached)
        slot->rw_flags = RWF_NOWAIT;
    io_uring_sqe_set_data(slot, &request);
}

// The open is complete: a regular file gets a buffer for its first chunk. Where the system takes
// reads of cached data only, the read asks for that: a cached chunk comes back at once, and for
// one that is not, the kernel starts reading it into the page cache and says so, which is the
// sign of a cold disk, and the walk's own read at the file's turn waits for it there. Where the
// system refuses such reads (a share), the read is made blocking, by the kernel's workers, so
// that many of the share's waits overlap.
void opened(AheadRequest& request, int result) {
    --opens_running;
    if (result < 0) {
        left_to_its_turn(request, setback_of_open(-result));
        return;
    }
    EntryOpen entry = entry_of_descriptor(result, request.started);
    if (entry.outcome == OpenOutcome::opened && !on_file_system_of(entry.file, request.directory)) {
        // A file mounted over the entry, from another file system: read at its turn only.
        close_file(entry.file);
        entry.outcome = OpenOutcome::not_regular;
    }
    if (entry.outcome != OpenOutcome::opened) {
        left_to_its_turn(request, AheadSetback::failed);
        return;
    }
    request.result.opened = entry;
    request.capacity = take_chunk_bytes(request.budget, entry.file->stamp.change.size);
    bool ask_cached = cached_reads_asked();
    if (request.capacity == 0 || (!ask_cached && !blocking(result))) {
        done(request);
        return;
    }
    request.buffer = new (std::nothrow) unsigned char[request.capacity];
    if (request.buffer == nullptr) {
        request.result.setback = AheadSetback::memory;
        done(request);
        return;
    }
    request.asked_cached = ask_cached;
    request.held_back = true;
    to_read.push_back(&request);
}

// A read that asked for cached data and was told it is not there is the sign of a cold disk; the
// kernel reads the chunk meanwhile, and the walk reads the file from its start, asking again
// (io_uring says the same of a file system that refuses such reads, which only the walk's own
// read tells apart). A system that refuses such reads is not asked again, and the read is made
// again, blocking, and judged by its time from the open. A read cut short by a signal or cancelled
// is left to the walk likewise.
void read(AheadRequest& request, int result) {
    if (request.asked_cached && refuses_cached_reads(-result)) {
        stop_asking_cached_reads();
        request.asked_cached = false;
        if (blocking(request.result.opened.file->descriptor)) {
            queue_read(request, false);
            return;
        }
    }
    if (request.asked_cached && result == -EAGAIN)
        request.result.first_read = judge_first_read(ReadAnswer::would_wait, 0);
    else if (result >= 0)
        request.result.first_read =
            request.asked_cached ? judge_first_read(ReadAnswer::in_memory, 0)
                                 : judge_first_read(ReadAnswer::not_asked,
                                                    monotonic_microseconds() - request.started);
    bool left_to_the_walk = result == -EAGAIN || result == -EINTR || result == -ECANCELED ||
                            (result < 0 && refuses_cached_reads(-result));
    if (left_to_the_walk) {
        done(request);
        return;
    }
    ChunkRead chunk = result >= 0 ? ChunkRead{request.buffer, static_cast<std::size_t>(result), 0}
                                  : ChunkRead{request.buffer, 0, -result};
    done(request);
    keep_first_chunk(request.result.opened.file, request.buffer, chunk, request.result.first_read);
    request.buffer = nullptr; // the file's now
}

// Gives back what a request holds that the walk will not use, and the request itself.
void release(AheadRequest* request) {
    request->budget->held -= request->capacity;
    if (request->result.outcome == AheadOutcome::opened && request->result.opened.file != nullptr)
        close_file(request->result.opened.file);
    delete[] request->buffer;
    delete request;
}

// Directories looked into ahead of the walk: the kernel's workers look up a name in each, which
// reads the directory's inode and its first blocks into memory, so that its open and listing at
// the walk's own turn, on the walk's thread, do not wait for the disk. A fixed few at a time; the
// answers are not used.
struct DirectoryLookup {
    bool running;
    std::string path;
    struct statx answer;
};

DirectoryLookup lookups[16];

// A completion without a request is a cancellation's own.
void completed(io_uring_cqe* completion) {
    void* data = io_uring_cqe_get_data(completion);
    int result = completion->res;
    io_uring_cqe_seen(&ring, completion);
    if (data >= static_cast<void*>(lookups) && data < static_cast<void*>(lookups + 16)) {
        static_cast<DirectoryLookup*>(data)->running = false;
        return;
    }
    // A status asked just before a file's turn comes back marked by the odd address: io_uring
    // carries one word per operation, and a request is never at an odd one.
    auto bits = reinterpret_cast<std::uintptr_t>(data);
    if ((bits & 1u) != 0) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        auto* checked = reinterpret_cast<AheadRequest*>(bits - 1u);
        checked->checking = false;
        checked->checked = result == 0;
        return;
    }
    auto* request = static_cast<AheadRequest*>(data);
    if (request == nullptr)
        return;
    if (request->reading)
        read(*request, result);
    else
        opened(*request, result);
}

void queue_held_back_reads() {
    std::sort(
        to_read.begin(), to_read.end(), [](const AheadRequest* one, const AheadRequest* other) {
            return one->result.opened.file->stamp.inode < other->result.opened.file->stamp.inode;
        });
    for (AheadRequest* request : to_read) {
        request->held_back = false;
        queue_read(*request, request->asked_cached);
    }
    to_read.clear();
}

// Handles the completions that have arrived. Returns whether that queued more operations.
bool handle_completions() {
    io_uring_cqe* completion = nullptr;
    while (io_uring_peek_cqe(&ring, &completion) == 0)
        completed(completion);
    if (opens_running == 0)
        queue_held_back_reads();
    return io_uring_sq_ready(&ring) > 0;
}

// On a local disk the open is tried at once on the submitting thread, where the kernel finds the
// name in its caches, and only one that must wait for the disk goes to the kernel's workers; on
// a share, whose every open waits for its server, it goes to them at once.
AheadRequest* start(Directory* directory, const PathText& name, ChunkBudget* budget) {
    auto* request = new (std::nothrow)
        AheadRequest{std::string(),
                     directory,
                     budget,
                     monotonic_microseconds(),
                     true,
                     false,
                     false,
                     false,
                     !opens_never_wait(directory),
                     false,
                     false,
                     {},
                     0,
                     nullptr,
                     AheadResult{AheadOutcome::opened, EntryOpen{OpenOutcome::failed, nullptr, 0},
                                 FirstRead::unknown, AheadSetback::none}};
    if (request == nullptr)
        return nullptr;
    try {
        request->system_name = system_name(name);
    } catch (const std::bad_alloc&) {
        delete request;
        return nullptr;
    }
    io_uring_sqe* slot = free_slot();
    io_uring_prep_openat(slot, pinned_descriptor(directory), request->system_name.c_str(),
                         ahead_open_flags, 0);
    if (request->remote)
        io_uring_sqe_set_flags(slot, IOSQE_ASYNC);
    io_uring_sqe_set_data(slot, request);
    ++opens_running;
    return request;
}

// Waits until no operation of `request` is with the kernel.
void wait_for(AheadRequest* request) {
    handle_completions();
    for (;;) {
        if (request->held_back)
            queue_held_back_reads();
        if (!request->running && !request->checking)
            return;
        static_cast<void>(io_uring_submit_and_wait(&ring, 1));
        handle_completions();
    }
}

// A name no entry is likely to have, looked up to read the directory it is looked up in.
const char unlikely_name[] = "/\x01";

void look_into(const PathText& directory) {
    for (DirectoryLookup& lookup : lookups) {
        if (lookup.running)
            continue;
        try {
            lookup.path = system_name(directory) + unlikely_name;
        } catch (const std::bad_alloc&) {
            return;
        }
        lookup.running = true;
        io_uring_sqe* slot = free_slot();
        io_uring_prep_statx(slot, AT_FDCWD, lookup.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE,
                            &lookup.answer);
        io_uring_sqe_set_data(slot, &lookup);
        return;
    }
}

void submit() {
    do
        static_cast<void>(io_uring_submit(&ring));
    while (handle_completions());
}

// On a share, the status of a file read ahead is asked of its server just before its turn, while
// the walk digests the file before it, so that its turn does not wait for the answer.
void prepare(AheadRequest* request) {
    OpenFile* file = request->result.opened.file;
    if (!request->remote || request->running || request->checking ||
        request->result.outcome != AheadOutcome::opened || file == nullptr || !file->early.pending)
        return;
    request->checking = true;
    io_uring_sqe* slot = free_slot();
    io_uring_prep_statx(slot, file->descriptor, "", AT_EMPTY_PATH, STATX_SIZE | STATX_CTIME,
                        &request->check);
    std::uintptr_t marked = reinterpret_cast<std::uintptr_t>(request) | 1u;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    io_uring_sqe_set_data(slot, reinterpret_cast<void*>(marked));
    static_cast<void>(io_uring_submit(&ring));
}

AheadResult finish(AheadRequest* request) {
    wait_for(request);
    OpenFile* file = request->result.opened.file;
    if (request->result.outcome == AheadOutcome::opened && file != nullptr) {
        if (request->checked)
            drop_first_chunk_unless_as_opened(
                file,
                FileChange{static_cast<long long>(request->check.stx_size),
                           request->check.stx_ctime.tv_sec, request->check.stx_ctime.tv_nsec});
        else
            drop_first_chunk_if_changed(file);
    }
    AheadResult result = request->result;
    request->result.opened.file = nullptr; // the walk's now
    request->result.outcome = AheadOutcome::at_its_turn;
    release(request);
    return result;
}

// A request still with the kernel is asked to stop and waited for, since its buffer and name
// must stay put till its operation ends; what it opened meanwhile is closed.
void cancel(AheadRequest* request) {
    if (request->running) {
        io_uring_sqe* slot = free_slot();
        io_uring_prep_cancel(slot, request, 0);
        io_uring_sqe_set_data(slot, nullptr);
        wait_for(request);
    }
    release(request);
}

const ReadAheadMechanism uring_mechanism = {"io_uring", start,  submit,   prepare,
                                            finish,     cancel, look_into};

bool uring_usable() {
    static const bool usable = set_up();
    return usable;
}

} // namespace

const ReadAheadMechanism* read_ahead_mechanism() {
    return uring_usable() ? &uring_mechanism : &fadvise_mechanism;
}

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    if (uring_usable())
        return {&uring_mechanism, &fadvise_mechanism};
    return {&fadvise_mechanism};
}
