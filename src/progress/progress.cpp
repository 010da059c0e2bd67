// The counts of a run and the decision when to draw the status line: at a step of the walk or
// of the digest, once the coarse monotonic clock says that an eighth of a second has passed
// since the last draw.
#include "progress/progress.h"

#include "platform/terminal.h"
#include "progress/status_line.h"

namespace {

const long long first_draw_ms = 1000;
const long long draw_interval_ms = 125;

bool counting = false;
long long started_ms = 0;
long long next_draw_ms = 0;
unsigned long long files = 0;
unsigned long long bytes = 0;
unsigned long long matches = 0;
PathText directory;
FileSystemUse whole = {false, 0};
RateWindow rates(0);

void draw(long long now_ms) {
    std::size_t room = status_room();
    rates.note(now_ms, bytes);
    if (room == 0)
        return;
    StatusCounts counts = {files,
                           bytes,
                           matches,
                           rates.rate(now_ms, bytes),
                           static_cast<unsigned long long>(now_ms - started_ms),
                           whole.root,
                           whole.used_bytes,
                           &directory};
    FittedText line = status_line(counts, room);
    show_status(line.text, line.columns);
}

void draw_when_due() {
    long long now_ms = monotonic_milliseconds();
    if (now_ms < next_draw_ms)
        return;
    next_draw_ms = now_ms + draw_interval_ms;
    draw(now_ms);
}

} // namespace

void progress_start() {
    if (!open_status_terminal())
        return;
    whole = working_file_system_use();
    started_ms = monotonic_milliseconds();
    next_draw_ms = started_ms + first_draw_ms;
    rates = RateWindow(started_ms);
    counting = true;
}

void progress_stop() {
    counting = false;
}

void progress_directory(const PathText& path) {
    if (!counting)
        return;
    directory = path;
    draw_when_due();
}

void progress_file_digested() {
    if (!counting)
        return;
    ++files;
    draw_when_due();
}

void progress_match() {
    if (counting)
        ++matches;
}

void progress_bytes(std::size_t count) {
    if (!counting)
        return;
    bytes += count;
    draw_when_due();
}
