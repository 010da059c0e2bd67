// The io_uring mechanism: the kernel opens each file relative to the window's descriptor of its
// directory and, once the window has seen it is a regular file, reads it from its first byte and
// closes it, the read and the close linked so that the close follows whatever the read gives. The
// walk's one thread only queues operations and takes their completions; the ring's own thread
// issues them and the kernel's workers do the waiting.
#include "readahead/readahead.h"

#include <fcntl.h>
#include <liburing.h>

namespace {

// Room for the opens of a whole window and the reads and closes of another.
const unsigned ring_entries = 512;

io_uring ring;

// The closes linked to reads whose completions have not come: the ring is torn down only once
// they have, since a close still linked when the ring goes would be dropped with it, and its
// descriptor left open.
char close_tag;
unsigned closes_pending = 0;

bool supports(io_uring_probe* probe, int operation) {
    return io_uring_opcode_supported(probe, operation) != 0;
}

// A kernel thread of the ring's own takes the operations queued and issues them (SQPOLL), so
// that the kernel's work of starting each read (the page cache's pages, the request to the disk)
// and of completing it is not done on the walk's thread; it sleeps once nothing was queued for
// 50 ms. On a share, where it would poll through every wait for the server and keep a processor
// busy for the same time, and where it is not allowed, the completions of the kernel's workers wait
// for the program's next call into the ring instead of interrupting it; a kernel without that takes
// the ring as it is.
bool set_up(bool on_share) {
    io_uring_params polled = {};
    polled.flags = IORING_SETUP_SQPOLL;
    polled.sq_thread_idle = 50;
    if ((on_share || io_uring_queue_init_params(ring_entries, &ring, &polled) != 0) &&
        io_uring_queue_init(ring_entries, &ring, IORING_SETUP_COOP_TASKRUN) != 0 &&
        io_uring_queue_init(ring_entries, &ring, 0) != 0)
        return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    bool usable = probe != nullptr && supports(probe, IORING_OP_OPENAT) &&
                  supports(probe, IORING_OP_READ) && supports(probe, IORING_OP_CLOSE);
    if (probe != nullptr)
        io_uring_free_probe(probe);
    if (!usable)
        io_uring_queue_exit(&ring);
    return usable;
}

void tear_down() {
    while (closes_pending > 0 && io_uring_submit_and_wait(&ring, 1) >= 0) {
        io_uring_cqe* completion = nullptr;
        while (closes_pending > 0 && io_uring_peek_cqe(&ring, &completion) == 0) {
            closes_pending -= io_uring_cqe_get_data(completion) == &close_tag ? 1u : 0u;
            io_uring_cqe_seen(&ring, completion);
        }
    }
    closes_pending = 0;
    io_uring_queue_exit(&ring);
}

bool open(AheadFile* file) {
    io_uring_sqe* slot = io_uring_get_sqe(&ring);
    if (slot == nullptr)
        return false;
    io_uring_prep_openat(slot, file->directory, file->name,
                         O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0);
    io_uring_sqe_set_data(slot, file);
    slot->flags |= IOSQE_ASYNC;
    return true;
}

// The close carries no file: its completion only tells that the descriptor is gone.
bool read(AheadFile* file) {
    if (io_uring_sq_space_left(&ring) < 2)
        return false;
    io_uring_sqe* slot = io_uring_get_sqe(&ring);
    io_uring_prep_read(slot, file->descriptor, file->buffer, static_cast<unsigned>(file->capacity),
                       0);
    io_uring_sqe_set_data(slot, file);
    slot->flags |= IOSQE_IO_HARDLINK;
    slot = io_uring_get_sqe(&ring);
    io_uring_prep_close(slot, file->descriptor);
    io_uring_sqe_set_data(slot, &close_tag);
    ++closes_pending;
    return true;
}

int enter(bool wait) {
    int result = io_uring_submit_and_wait(&ring, wait ? 1 : 0);
    return result < 0 ? result : 0;
}

bool next(AheadCompletion* done) {
    io_uring_cqe* completion = nullptr;
    while (io_uring_peek_cqe(&ring, &completion) == 0) {
        void* file = io_uring_cqe_get_data(completion);
        int result = completion->res;
        io_uring_cqe_seen(&ring, completion);
        if (file == &close_tag) {
            --closes_pending;
        } else {
            *done = AheadCompletion{static_cast<AheadFile*>(file), result};
            return true;
        }
    }
    return false;
}

const ReadAheadMechanism uring_mechanism = {"io_uring", false, set_up, tear_down,
                                            open,       read,  enter,  next};

} // namespace

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    return {&uring_mechanism, &fadvise_mechanism};
}
