// The posix_fadvise read-ahead: the entry is opened at once, and when its first page is not in
// memory the kernel is asked to start reading its first chunk into the page cache, so that the
// walk's own read finds it there.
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
// uses; unknown where the system cannot be asked.
FirstRead first_page(int descriptor) {
    if (cached_reads_asked()) {
        unsigned char byte = 0;
        struct iovec vector = {&byte, 1};
        if (preadv2(descriptor, &vector, 1, 0, RWF_NOWAIT) >= 0)
            return FirstRead::cached;
        if (errno == EAGAIN)
            return FirstRead::waited;
        if (refuses_cached_reads(errno))
            stop_asking_cached_reads();
    }
    return FirstRead::unknown;
}

AheadRequest* start(Directory* directory, const PathText& name, ChunkBudget* budget,
                    AheadFault fault) {
    if (fault == AheadFault::no_memory)
        return nullptr;
    auto* request = new (std::nothrow)
        AheadRequest{AheadResult{AheadOutcome::opened, EntryOpen{OpenOutcome::failed, nullptr, 0},
                                 FirstRead::unknown, AheadSetback::none},
                     budget, 0};
    if (request == nullptr)
        return nullptr;
    if (fault == AheadFault::no_descriptors)
        return left_to_its_turn(request, AheadSetback::descriptors);
    if (fault == AheadFault::unsupported)
        return left_to_its_turn(request, AheadSetback::unsupported);
    long long opened_at = monotonic_microseconds();
    int descriptor =
        openat(pinned_descriptor(directory), system_name(name).c_str(), ahead_open_flags);
    if (descriptor < 0)
        return left_to_its_turn(request, setback_of_open(errno));
    long long size = 0;
    EntryOpen opened = entry_of_descriptor(descriptor, opened_at, &size);
    if (opened.outcome != OpenOutcome::opened)
        return left_to_its_turn(request, AheadSetback::failed);
    request->result.opened = opened;
    FirstRead first = first_page(descriptor);
    if (first == FirstRead::unknown)
        first = judged_by_time(opened_at); // where the system cannot be asked, the open's time
    request->result.first_read = first;
    keep_first_chunk(opened.file, nullptr, ChunkRead{nullptr, 0, 0}, first);
    if (first == FirstRead::cached)
        return request;
    // The advice is counted like a chunk read into a buffer of the window's own, so that the
    // window never asks for more than its bytes at once. Its failure changes nothing: the
    // walk's read waits for the data as it would have anyway.
    request->capacity = take_chunk_bytes(budget, size);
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

const ReadAheadMechanism fadvise_mechanism = {start, submit, finish, cancel};
