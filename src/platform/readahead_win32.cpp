// The Windows read-ahead: overlapped reads. CreateFileW has no asynchronous form, so each entry
// is opened at its start, as the walk's own open does (for overlapped reads), and the read
// of its first chunk is started into a buffer of the entry's own; finishing the entry waits for
// that read's result.
#include "platform/readahead.h"

#include "platform/filesystem_win32.h"

#include <cerrno>
#include <new>

struct AheadRequest {
    ChunkBudget* budget;
    std::size_t capacity;  // the bytes of the first chunk, counted in the budget
    unsigned char* buffer; // the first chunk, owned until the entry is finished
    bool reading;          // the first read runs: `overlapped` and its event are in use
    bool read_at_once;     // ReadFile completed the read before returning: the data was in memory
    OVERLAPPED overlapped; // stays put while the read runs: a request is never moved
    AheadResult result;
};

namespace {

// The flags of the walk's own open, and the one that opens a link itself rather than what it
// leads to, which the open then refuses.
const DWORD ahead_open_flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT;

// Errors with which a file system or a filter without overlapped reads refuses them.
bool means_unsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

AheadSetback setback_of_open(DWORD error) {
    if (error == ERROR_TOO_MANY_OPEN_FILES)
        return AheadSetback::descriptors;
    return means_unsupported(error) ? AheadSetback::unsupported : AheadSetback::failed;
}

// Closes what was opened ahead, if anything, and leaves the entry to be opened at its turn.
AheadRequest* left_to_its_turn(AheadRequest* request, AheadSetback setback) {
    if (request->result.outcome == AheadOutcome::opened &&
        request->result.opened.outcome == OpenOutcome::opened)
        close_file(request->result.opened.file);
    request->result =
        AheadResult{AheadOutcome::at_its_turn, EntryOpen{OpenOutcome::failed, nullptr, 0},
                    FirstRead::unknown, setback};
    return request;
}

// The open file, when it is a plain file and not a link put in the listed file's place; its size
// and last write time are noted in the file.
bool is_plain_file(FileHandle* file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file->handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    stamp_file(file, information);
    return true;
}

// The first read's end: its bytes go to the file, which reads on from where it ended. A read
// refused as unsupported leaves the entry to its turn; any other failure is the walk's to
// report there.
void read_ended(AheadRequest* request, BOOL done, DWORD count, DWORD error) {
    if (!done && means_unsupported(error)) {
        left_to_its_turn(request, AheadSetback::unsupported);
        return;
    }
    ChunkRead read = done ? ChunkRead{request->buffer, count, 0} : failed_read(error);
    request->result.first_read =
        judge_first_read(request->read_at_once ? ReadAnswer::in_memory : ReadAnswer::would_wait, 0);
    keep_first_chunk(request->result.opened.file, request->buffer, read,
                     request->result.first_read);
    request->buffer = nullptr; // the file's now
}

// Starts the read of the first chunk from the file's start. Without an event to wait on, the
// file is handed over without a chunk, to be read from its start.
void start_read(AheadRequest* request) {
    if (request->buffer == nullptr) {
        request->result.setback = AheadSetback::memory;
        return;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    request->overlapped.hEvent = event;
    BOOL started = ReadFile(request->result.opened.file->handle, request->buffer,
                            static_cast<DWORD>(request->capacity), nullptr, &request->overlapped);
    DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (started || error == ERROR_IO_PENDING) {
        request->reading = true;
        request->read_at_once = started != FALSE;
        return;
    }
    CloseHandle(event);
    read_ended(request, FALSE, 0, error);
}

// Waits for the first read, if one runs, and hands its result to the file.
void wait_for_read(AheadRequest* request) {
    if (!request->reading)
        return;
    DWORD count = 0;
    BOOL done = GetOverlappedResult(request->result.opened.file->handle, &request->overlapped,
                                    &count, TRUE);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(request->overlapped.hEvent);
    request->reading = false;
    read_ended(request, done, count, error);
}

void release(AheadRequest* request) {
    request->budget->held -= request->capacity;
    delete[] request->buffer;
    delete request;
}

// A failed open is made again at the entry's turn, so that its error is the one met there.
AheadRequest* start(Directory* directory, const PathText& name, ChunkBudget* budget) {
    auto* request = new (std::nothrow) AheadRequest{
        budget,
        0,
        nullptr,
        false,
        false,
        OVERLAPPED{},
        AheadResult{AheadOutcome::at_its_turn, EntryOpen{OpenOutcome::failed, nullptr, 0},
                    FirstRead::unknown, AheadSetback::none}};
    if (request == nullptr)
        return nullptr;
    DWORD error = ERROR_SUCCESS;
    EntryOpen opened = open_entry_with(directory, name, ahead_open_flags, &error);
    if (opened.outcome == OpenOutcome::failed)
        return left_to_its_turn(request, setback_of_open(error));
    if (opened.outcome != OpenOutcome::opened)
        return left_to_its_turn(request, AheadSetback::failed);
    request->result.outcome = AheadOutcome::opened;
    request->result.opened = opened;
    if (!is_plain_file(opened.file))
        return left_to_its_turn(request, AheadSetback::failed);
    request->capacity = take_chunk_bytes(budget, static_cast<long long>(opened.file->size));
    if (request->capacity == 0)
        return request;
    request->buffer = new (std::nothrow) unsigned char[request->capacity];
    start_read(request);
    return request;
}

void submit() {}

AheadResult finish(AheadRequest* request) {
    wait_for_read(request);
    if (request->result.outcome == AheadOutcome::opened)
        drop_first_chunk_if_changed(request->result.opened.file);
    AheadResult result = request->result;
    release(request);
    return result;
}

// A read still running is cancelled and waited for before its handle and its buffer go.
void cancel(AheadRequest* request) {
    if (request->reading)
        CancelIoEx(request->result.opened.file->handle, &request->overlapped);
    AheadResult result = finish(request);
    if (result.outcome == AheadOutcome::opened)
        close_file(result.opened.file);
}

const ReadAheadMechanism overlapped_mechanism = {
    "overlapped reads", start, submit, nullptr, finish, cancel, nullptr};

} // namespace

const ReadAheadMechanism* read_ahead_mechanism() {
    return &overlapped_mechanism;
}

std::vector<const ReadAheadMechanism*> read_ahead_mechanisms() {
    return {&overlapped_mechanism};
}
