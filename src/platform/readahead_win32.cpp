// The Windows look-ahead window: entries started in the walk's order and taken in that order,
// bounded in files and in bytes of first chunks. CreateFileW has no asynchronous form, so each
// entry is opened at its start, as the walk's own open does but for overlapped reading, and the
// read of its first chunk is started into a buffer of the window's own; the entry's take waits
// for that read's result.
#include "platform/readahead.h"

#include "platform/filesystem_win32.h"
#include "platform/readahead_watch.h"
#include "platform/readahead_window.h"

#include <deque>

namespace {

// The flags of the walk's own open, and the one that lets a read run while the walk goes on.
const DWORD ahead_open_flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED;

// One entry of the window, from its start to its take.
struct AheadRequest {
    Directory* directory; // whose entry it is, as the walk will name it
    PathText name;
    bool open_again;       // not opened ahead (or not readable so): opened again at its turn
    EntryOpen opened;      // the open ahead, unless it is to be made again
    unsigned char* buffer; // the first chunk, owned until the entry is taken
    std::size_t capacity;  // its size, counted in the window's bytes
    bool reading;          // the first read runs: `overlapped` and its event are in use
    DWORD fails;           // for tests: the system error its read is to end with, or 0
    OVERLAPPED overlapped; // stays put while the read runs: the window never moves an entry
    bool fetched;          // `read` is what the first read gave
    ChunkRead read;
};

// The system refused an overlapped open or read as something it does not do (a file system or
// filter without asynchronous reads): from then on every file is read at its turn.
bool unavailable = false;
// For tests: the system error that the next first read is to fail with, or 0.
DWORD next_read_failure = 0;

// Started and not yet taken, oldest first. A deque keeps every entry where it is while others
// are added and taken, so the system may hold pointers into it.
std::deque<AheadRequest> window;

bool means_unsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A read that the system refused as unsupported leaves the file to be opened and read at its
// turn; any other failure is the walk's to report there.
void read_failed(AheadRequest& request, DWORD error) {
    if (means_unsupported(error)) {
        unavailable = true;
        close_file(request.opened.file);
        request.open_again = true;
        return;
    }
    request.fetched = true;
    request.read = failed_read(error);
}

// Starts the read of the first chunk, from the file's start. Without an event to wait on, the
// file is left to the walk, which reads it from its start.
void start_read(AheadRequest& request) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        give_back_first_chunk(request.capacity);
        request.capacity = 0;
        return;
    }
    request.buffer = new unsigned char[request.capacity];
    request.overlapped.hEvent = event;
    // For tests: a read refused as unsupported is refused at its start, a damaged disk's read
    // fails on completion.
    request.fails = next_read_failure;
    next_read_failure = 0;
    if (request.fails == ERROR_INVALID_FUNCTION)
        SetLastError(ERROR_INVALID_FUNCTION);
    else if (ReadFile(request.opened.file->handle, request.buffer,
                      static_cast<DWORD>(request.capacity), nullptr, &request.overlapped) ||
             GetLastError() == ERROR_IO_PENDING) {
        request.reading = true;
        return;
    }
    DWORD error = GetLastError();
    CloseHandle(event);
    read_failed(request, error);
}

// Opens the entry for overlapped reading and starts the read of its first chunk. A failed open
// is made again at the entry's turn, so that its error is the one met there.
void start(AheadRequest& request) {
    DWORD error = 0;
    request.opened = open_entry_with(request.directory, request.name, ahead_open_flags, &error);
    if (request.opened.outcome == OpenOutcome::failed) {
        if (means_unsupported(error))
            unavailable = true;
        request.open_again = true;
        return;
    }
    if (request.opened.outcome != OpenOutcome::opened)
        return;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(request.opened.file->handle, &size))
        return;
    request.capacity = reserve_first_chunk(size.QuadPart);
    if (request.capacity > 0)
        start_read(request);
}

// Waits for the first read, if one runs, and keeps what it gave.
void finish(AheadRequest& request) {
    if (!request.reading)
        return;
    HANDLE handle = request.opened.file->handle;
    DWORD count = 0;
    BOOL done = GetOverlappedResult(handle, &request.overlapped, &count, TRUE);
    DWORD error = done ? 0 : GetLastError();
    CloseHandle(request.overlapped.hEvent);
    request.reading = false;
    if (request.fails != 0) {
        done = FALSE;
        error = request.fails;
    }
    if (!done) {
        read_failed(request, error);
        return;
    }
    request.fetched = true;
    request.read = ChunkRead{count, 0};
    request.opened.file->offset = count;
}

// Gives back what an entry held that the walk will not use. A read still running is cancelled
// and waited for before its handle and its buffer go.
void release(AheadRequest& request) {
    if (request.reading) {
        CancelIoEx(request.opened.file->handle, &request.overlapped);
        finish(request);
    }
    if (!request.open_again && request.opened.outcome == OpenOutcome::opened)
        close_file(request.opened.file);
    delete[] request.buffer;
    give_back_first_chunk(request.capacity);
}

// The entry's open as the walk takes it: the first chunk moves into the file.
AheadOpen taken(Directory* directory, const PathText& name, AheadRequest& request) {
    give_back_first_chunk(request.capacity);
    if (request.open_again) {
        delete[] request.buffer;
        return AheadOpen{true, open_entry(directory, name)};
    }
    return AheadOpen{
        true, hand_over_first_chunk(request.opened,
                                    HeldChunk{request.buffer, request.read, request.fetched})};
}

} // namespace

bool watching_reads() {
    return !window_started() && !unavailable;
}

std::size_t read_ahead_files_held() {
    return window.size();
}

bool read_ahead_pays() {
    return window_started() && !unavailable;
}

bool read_ahead(Directory* directory, const PathText& name) {
    if (unavailable || !window_has_room(window.size()))
        return false;
    window.push_back(AheadRequest{directory, name, false,
                                  EntryOpen{OpenOutcome::failed, nullptr, 0}, nullptr, 0, false, 0,
                                  OVERLAPPED{}, false, ChunkRead{0, 0}});
    start(window.back());
    return true;
}

AheadOpen take_read_ahead(Directory* directory, const PathText& name) {
    if (window.empty() || window.front().directory != directory || window.front().name != name) {
        cancel_read_ahead();
        return AheadOpen{false, EntryOpen{OpenOutcome::failed, nullptr, 0}};
    }
    finish(window.front());
    AheadOpen result = taken(directory, name, window.front());
    window.pop_front();
    return result;
}

void cancel_read_ahead() {
    for (AheadRequest& request : window)
        release(request);
    window.clear();
}

EarlyChunk take_early_chunk(FileHandle* file) {
    return take_held_chunk(&file->early);
}

// A bad sector reads as a data error; a file system without overlapped reads refuses them as
// a function it does not have.
bool fail_next_read_ahead(AheadFault fault) {
    next_read_failure = fault == AheadFault::damaged_disk ? ERROR_CRC : ERROR_INVALID_FUNCTION;
    return true;
}

void read_ahead_at_once(bool at_once) {
    start_window_at_once(at_once);
    unavailable = false;
}
