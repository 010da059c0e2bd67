// The posix_fadvise read-ahead: the entry is opened at once, and when its first page is not in
// memory the kernel is asked to start reading its first chunk into the page cache, so that the
// walk's own read finds it there.
#include "platform/clock.h"
#include "platform/readahead_posix.h"

#include <new>
#include <sys/uio.h>
#include <unistd.h>

struct AheadRequest {
    AheadResult result;
    ChunkBudget* budget;
    std::size_t capacity; // the bytes advised, counted in the budget until the entry is finished
};

namespace {

AheadRequest* left_to_its_turn(AheadRequest* request, AheadSetback setback) {
    request->result.outcome = AheadOutcome::at_its_turn;
    request->result.setback = setback;
    return request;
}

// Whether the file's first page is in memory, asked without reading it into anything the walk
// uses; where the system cannot be asked, the time its open took.
FirstRead first_page(const OpenFile* file) {
    if (cached_reads_asked()) {
        unsigned char byte = 0;
        struct iovec vector = {&byte, 1};
        if (preadv2(file->descriptor, &vector, 1, 0, RWF_NOWAIT) >= 0)
            return judge_first_read(ReadAnswer::in_memory, 0);
        if (errno == EAGAIN)
            return judge_first_read(ReadAnswer::would_wait, 0);
        if (refuses_cached_reads(errno))
            stop_asking_cached_reads();
    }
    return judge_first_read(ReadAnswer::not_asked, monotonic_microseconds() - file->opened_at);
}

AheadRequest* start(Directory* directory, const PathText& name, ChunkBudget* budget) {
    auto* request = new (std::nothrow)
        AheadRequest{AheadResult{AheadOutcome::opened, EntryOpen{OpenOutcome::failed, nullptr, 0},
                                 FirstRead::unknown, AheadSetback::none},
                     budget, 0};
    if (request == nullptr)
        return nullptr;
    long long opened_at = monotonic_microseconds();
    int descriptor =
        openat(pinned_descriptor(directory), system_name(name).c_str(), ahead_open_flags);
    if (descriptor < 0)
        return left_to_its_turn(request, setback_of_open(errno));
    EntryOpen opened = entry_of_descriptor(descriptor, opened_at);
    if (opened.outcome == OpenOutcome::opened && !on_file_system_of(opened.file, directory)) {
        // A file mounted over the entry, from another file system: read at its turn only.
        close_file(opened.file);
        opened.outcome = OpenOutcome::not_regular;
    }
    if (opened.outcome != OpenOutcome::opened)
        return left_to_its_turn(request, AheadSetback::failed);
    request->result.opened = opened;
    FirstRead first = first_page(opened.file);
    request->result.first_read = first;
    keep_first_chunk(opened.file, nullptr, ChunkRead{nullptr, 0, 0}, first);
    if (first == FirstRead::cached)
        return request;
    // The advice is counted like a chunk read into a buffer of the window's own, so that the
    // window never asks for more than its bytes at once. Its failure changes nothing: the
    // walk's read waits for the data as it would have anyway.
    request->capacity = take_chunk_bytes(budget, opened.file->stamp.change.size);
    if (request->capacity > 0)
        static_cast<void>(posix_fadvise(descriptor, 0, static_cast<off_t>(request->capacity),
                                        POSIX_FADV_WILLNEED));
    return request;
}

void submit() {}

AheadResult finish(AheadRequest* request) {
    AheadResult result = request->result;
    request->budget->held -= request->capacity;
    delete request;
    return result;
}

void cancel(AheadRequest* request) {
    AheadResult result = finish(request);
    if (result.outcome == AheadOutcome::opened)
        close_file(result.opened.file);
}

} // namespace

const ReadAheadMechanism fadvise_mechanism = {"posix_fadvise", start,  submit, nullptr,
                                              finish,          cancel, nullptr};
