// The io_uring look-ahead: the kernel opens each entry relative to its directory's descriptor
// and then reads its first chunk into the entry's buffer, while the walk digests earlier files.
// The program's one thread queues the operations and handles their completions; the kernel's
// own workers do the waiting.
#include "platform/readahead_mechanism.h"

#include <cerrno>
#include <fcntl.h>
#include <liburing.h>

namespace {

// Room for an open or a read of every entry of the window, with a margin.
const unsigned ring_entries = 256;

io_uring ring;

bool supports(io_uring_probe* probe, int operation) {
    return io_uring_opcode_supported(probe, operation) != 0;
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

// Queues the read of the first chunk, at the file's position, so that the walk's own reads go
// on from where it ended.
void start_read(AheadRequest& request) {
    request.buffer = new unsigned char[request.capacity];
    request.reading = true;
    io_uring_sqe* slot = free_slot();
    io_uring_prep_read(slot, request.opened.file->descriptor, request.buffer,
                       static_cast<unsigned>(request.capacity), static_cast<__u64>(-1));
    io_uring_sqe_set_data(slot, &request);
}

void opened(AheadRequest& request, int result) {
    if (result < 0) {
        request.open_error = -result;
        request.done = true;
        return;
    }
    long long size = 0;
    request.opened = entry_of_descriptor(result, &size);
    if (request.opened.outcome == OpenOutcome::opened)
        request.capacity = reserve_first_chunk(size);
    if (request.capacity == 0) {
        request.done = true;
        return;
    }
    start_read(request);
}

// A read that could not go on without waiting, or was cut short by a signal, is left to the
// walk, which reads the file from its start; any other failure is the walk's to report.
void read(AheadRequest& request, int result) {
    request.done = true;
    if (result == -EAGAIN || result == -EINTR || result == -ECANCELED)
        return;
    request.fetched = true;
    request.read =
        result >= 0 ? ChunkRead{static_cast<std::size_t>(result), 0} : ChunkRead{0, -result};
}

void completed(io_uring_cqe* completion) {
    auto* request = static_cast<AheadRequest*>(io_uring_cqe_get_data(completion));
    int result = completion->res;
    io_uring_cqe_seen(&ring, completion);
    if (request->reading)
        read(*request, result);
    else
        opened(*request, result);
}

// Handles the completions that have arrived. Returns whether that queued more operations.
bool handle_completions() {
    io_uring_cqe* completion = nullptr;
    while (io_uring_peek_cqe(&ring, &completion) == 0)
        completed(completion);
    return io_uring_sq_ready(&ring) > 0;
}

} // namespace

bool uring_set_up() {
    if (io_uring_queue_init(ring_entries, &ring, 0) != 0)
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

void uring_start(AheadRequest& request) {
    io_uring_sqe* slot = free_slot();
    io_uring_prep_openat(slot, request.directory_descriptor, request.system_name.c_str(),
                         entry_open_flags, 0);
    io_uring_sqe_set_flags(slot, IOSQE_ASYNC);
    io_uring_sqe_set_data(slot, &request);
}

void uring_finish(AheadRequest& request) {
    handle_completions();
    while (!request.done) {
        static_cast<void>(io_uring_submit_and_wait(&ring, 1));
        handle_completions();
    }
}

void uring_submit() {
    do
        static_cast<void>(io_uring_submit(&ring));
    while (handle_completions());
}
