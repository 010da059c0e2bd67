// The threads that read sources ahead. One lock guards the results and the window; a thread takes
// the next path, works on it without the lock, and puts its result in the path's slot.
#include "restore/prefetch.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Slot {
    bool done = false;
    Prefetched found;
};

// A source that grew past the bound since its status: the run reads it itself.
int refuse_spill(void* /*context*/, const unsigned char* /*bytes*/, std::size_t /*count*/) {
    return EFBIG;
}

} // namespace

struct Prefetch {
    const std::vector<PathText>* paths;
    const Index* index;
    std::size_t window;
    std::size_t window_bytes;
    std::size_t bound;
    std::vector<Slot> slots;
    std::mutex lock;
    std::condition_variable ahead; // the threads wait on it for room in the window
    std::condition_variable done;  // the run waits on it for the path it takes
    std::size_t waiting = 0;       // the path the run waits for, plus one; 0 when it waits for none
    std::vector<std::vector<unsigned char>> spare; // buffers given back, to be filled again
    std::size_t next = 0;                          // the next path a thread takes
    std::size_t taken = 0;                         // the paths the run has taken
    std::size_t bytes = 0;                         // held in slots the run has not taken yet
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

void find_ahead(const Prefetch& prefetch, const PathText& path, Prefetched* found) {
    found->read = false;
    found->status = source_status(path);
    if (!found->status.known || !found->status.regular || found->status.size > prefetch.bound)
        return;
    std::string key = source_key(system_bytes(path), found->status.size, found->status.modified);
    if (prefetch.index->sources.count(key) != 0)
        return;
    found->source =
        read_source(path, found->status.size, prefetch.bound, &found->bytes, refuse_spill, nullptr);
    // A file that grew past the bound while it was read is read again by the run.
    found->read = found->source.outcome != SourceOutcome::refused;
}

void work(Prefetch* prefetch) {
    std::unique_lock<std::mutex> held(prefetch->lock);
    for (;;) {
        prefetch->ahead.wait(held, [prefetch] {
            // The path the run takes next is always taken up, so that it never waits for a
            // window held full by the paths after it.
            return prefetch->stopping || (prefetch->next < prefetch->slots.size() &&
                                          (prefetch->next == prefetch->taken ||
                                           (prefetch->next < prefetch->taken + prefetch->window &&
                                            prefetch->bytes < prefetch->window_bytes)));
        });
        if (prefetch->stopping)
            return;
        std::size_t k = prefetch->next++;
        Prefetched found{};
        if (!prefetch->spare.empty()) {
            found.bytes.swap(prefetch->spare.back());
            prefetch->spare.pop_back();
        }
        held.unlock();
        if (!(*prefetch->paths)[k].empty())
            find_ahead(*prefetch, (*prefetch->paths)[k], &found);
        held.lock();
        Slot& slot = prefetch->slots[k];
        slot.done = true;
        if (k >= prefetch->taken) { // else the run passed it over meanwhile
            slot.found = std::move(found);
            prefetch->bytes += slot.found.bytes.size();
        }
        if (prefetch->waiting == k + 1)
            prefetch->done.notify_one();
    }
}

} // namespace

Prefetch* prefetch_start(const std::vector<PathText>& paths, const Index* index,
                         const PrefetchBounds& bounds) {
    auto* prefetch = new Prefetch;
    prefetch->paths = &paths;
    prefetch->index = index;
    prefetch->window = bounds.window;
    prefetch->window_bytes = bounds.window_bytes;
    prefetch->bound = bounds.bound;
    prefetch->slots.resize(paths.size());
    for (std::size_t i = 0; i < bounds.threads; ++i) {
        try {
            prefetch->threads.emplace_back(work, prefetch);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (prefetch->threads.empty()) {
        delete prefetch;
        return nullptr;
    }
    return prefetch;
}

void prefetch_take(Prefetch* prefetch, std::size_t k, Prefetched* found) {
    std::unique_lock<std::mutex> held(prefetch->lock);
    // The paths before `k` that the run passed over give back what they hold.
    for (std::size_t j = prefetch->taken; j < k; ++j) {
        Slot& passed = prefetch->slots[j];
        prefetch->bytes -= passed.found.bytes.size();
        passed.found = Prefetched{};
    }
    if (prefetch->taken < k) {
        prefetch->taken = k;
        prefetch->ahead.notify_all(); // the window moved on past the threads' last path
    }
    prefetch->waiting = k + 1;
    prefetch->done.wait(held, [prefetch, k] { return prefetch->slots[k].done; });
    prefetch->waiting = 0;
    Slot& slot = prefetch->slots[k];
    prefetch->bytes -= slot.found.bytes.size();
    *found = std::move(slot.found);
    slot.found = Prefetched{};
    prefetch->taken = k + 1;
    // One more path fits in the window: every thread waits for the same room, so one is woken.
    prefetch->ahead.notify_one();
}

void prefetch_give_back(Prefetch* prefetch, std::vector<unsigned char>* buffer) {
    std::lock_guard<std::mutex> held(prefetch->lock);
    if (prefetch->spare.size() < prefetch->threads.size() * 2 && buffer->capacity() > 0) {
        prefetch->spare.emplace_back();
        prefetch->spare.back().swap(*buffer);
    }
}

void prefetch_stop(Prefetch* prefetch) {
    {
        std::lock_guard<std::mutex> held(prefetch->lock);
        prefetch->stopping = true;
    }
    prefetch->ahead.notify_all();
    for (std::thread& thread : prefetch->threads)
        thread.join();
    delete prefetch;
}
