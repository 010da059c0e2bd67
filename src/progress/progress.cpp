// The counts of a run, the decision when to draw the status line, and the line on the screen:
// drawn over itself with carriage returns, erased before every other text that reaches the same
// screen (the console writers' text hook) and drawn again after it, and after a fatal signal
// erased once more and never drawn again.
#include "progress/progress.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "progress/status_line.h"

#include <algorithm>
#include <csignal>

namespace {

const long long first_draw_ms = 1000;
const long long draw_interval_ms = 125;

// Wider lines than this are not drawn wider: no person reads a status line across more.
const std::size_t widest_room = 1000;

bool counting = false;
bool copying = false; // the restore program's line instead of the scanner's
bool drawn = false; // a line has been drawn since the start: every line after it is followed by one
long long started_ms = 0;
long long next_draw_ms = 0;
unsigned long long files = 0;
unsigned long long bytes = 0;
unsigned long long matches = 0;
PathText directory;
FileSystemUse whole = {false, 0};
RateSamples rates = {};

TerminalStreams screen = {nullptr, nullptr};
std::size_t room = 0; // the columns a line may take at the terminal's width now

// The columns of the line on the screen now (0: none shown), and the last width the terminal
// told (the width a line was drawn in, whatever it says now). Written before a draw reaches the
// terminal, so that a signal handler that comes in the middle of it erases all that may have
// been drawn.
volatile std::sig_atomic_t shown_columns = 0;
volatile std::sig_atomic_t known_width = 0;
volatile std::sig_atomic_t given_up = 0;

std::size_t room_of_width(std::size_t width) {
    std::size_t kept_free = 1 + echo_columns; // the last column, then the echo
    return width > kept_free ? std::min(width - kept_free, widest_room) : 0;
}

void follow_width() {
    if (!terminal_width_changed())
        return;
    std::size_t width = std::min(terminal_width(), widest_room + 1 + echo_columns);
    room = room_of_width(width);
    if (width > 0)
        known_width = static_cast<std::sig_atomic_t>(width);
}

// The columns a line may take without reaching the screen's last one; async-signal-safe.
std::size_t writable_columns() {
    auto width = static_cast<std::size_t>(known_width);
    return width > 0 ? width - 1 : 0;
}

// How many columns an erase covers: the line and an echo after it, never the last column.
std::size_t erase_columns() {
    return std::min(static_cast<std::size_t>(shown_columns) + echo_columns, writable_columns());
}

// A carriage return, `count` spaces and a carriage return, into `text`, which holds at least
// count + 2 bytes. Returns the length. Async-signal-safe.
std::size_t compose_erase(char* text, std::size_t count) {
    std::size_t length = 0;
    text[length++] = '\r';
    for (std::size_t i = 0; i < count; ++i)
        text[length++] = ' ';
    text[length++] = '\r';
    return length;
}

void erase() {
    if (shown_columns == 0)
        return;
    follow_width();
    PathText blank(1, PT('\r'));
    blank.append(erase_columns(), PT(' '));
    blank += PT('\r');
    // A signal handler that comes in the middle of the erase erases the line once more.
    static_cast<void>(write_to_terminal(screen.terminal, blank.data(), blank.size()));
    shown_columns = 0;
}

// Draws the line with the counts as they are at `now_ms`, over the one shown.
void draw(long long now_ms) {
    hold_terminal_output();
    if (given_up == 0) {
        follow_width();
        rates = rate_sampled(rates, now_ms, bytes);
        if (room > 0) {
            unsigned long long rate = rate_of(rates, now_ms, bytes);
            auto elapsed = static_cast<unsigned long long>(now_ms - started_ms);
            StatusCounts counts = {files,   bytes,      matches,          rate,
                                   elapsed, whole.root, whole.used_bytes, &directory};
            FittedText line =
                copying ? copy_status_line(CopyCounts{files, bytes, matches, rate, elapsed}, room)
                        : status_line(counts, room);
            // After a terminal is made narrower, the columns of the old line beyond the new
            // width are not the line's to cover any more: spaces there would wrap.
            auto shown = std::min(static_cast<std::size_t>(shown_columns), writable_columns());
            PathText text(1, PT('\r'));
            text += line.text;
            if (shown > line.columns)
                text.append(shown - line.columns, PT(' '));
            shown_columns = static_cast<std::sig_atomic_t>(std::max(shown, line.columns));
            drawn = true;
            static_cast<void>(write_to_terminal(screen.terminal, text.data(), text.size()));
        }
    }
    release_terminal_output();
}

void draw_when_due() {
    long long now_ms = monotonic_milliseconds();
    if (now_ms < next_draw_ms)
        return;
    next_draw_ms = now_ms + draw_interval_ms;
    draw(now_ms);
}

// The text hook: every text that reaches the status terminal's screen finds the line erased,
// and once the line has been drawn, the text (a whole line: the walk writes no other) is
// followed by it at once.
void around_text(std::FILE* stream, TextStep step) {
    if (stream == nullptr || (stream != screen.terminal && stream != screen.same_output))
        return;
    if (step == TextStep::before)
        erase();
    else if (counting && drawn)
        draw(monotonic_milliseconds());
}

} // namespace

namespace {

void start_counting(bool copy_line) {
    screen = find_status_terminal();
    if (screen.terminal == nullptr)
        return;
    shown_columns = 0;
    given_up = 0;
    drawn = false;
    room = 0;
    known_width = 0;
    follow_width();
    copying = copy_line;
    whole = copy_line ? FileSystemUse{false, 0} : working_file_system_use();
    started_ms = monotonic_milliseconds();
    next_draw_ms = started_ms + first_draw_ms;
    rates = first_rate_samples(started_ms);
    files = 0;
    bytes = 0;
    matches = 0;
    directory.clear();
    set_text_hook(around_text);
    counting = true;
}

} // namespace

void progress_start() {
    start_counting(false);
}

void progress_start_copying() {
    start_counting(true);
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

void progress_name_restored() {
    if (!counting)
        return;
    ++matches;
    draw_when_due();
}

void progress_bytes(std::size_t count) {
    if (!counting)
        return;
    bytes += count;
    draw_when_due();
}

void progress_erase_signal_safe() {
    given_up = 1;
    if (shown_columns == 0)
        return;
    char text[widest_room + 8];
    std::size_t length = compose_erase(text, erase_columns());
    signal_safe_write_error(text, length);
    shown_columns = 0;
}
