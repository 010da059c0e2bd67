// The status line on the status terminal: drawn over itself, erased before every other text that
// reaches the same screen, and after a fatal signal erased once more and never drawn again.
#include "platform/terminal.h"

#include "platform/console.h"
#include "platform/console_writers.h"
#include "platform/process.h"
#include "platform/terminal_system.h"

#include <algorithm>
#include <csignal>

namespace {

// Wider lines than this are not drawn wider: no person reads a status line across more.
const std::size_t widest_room = 1000;

std::FILE* status_stream = nullptr;
std::FILE* shared_output = nullptr;
bool room_given = false; // the room is a test's, not asked of the system
std::size_t given_room = 0;

// The columns of the line on the screen now (0: none shown), and the columns the screen has, as
// far as the erase is concerned. Written before a draw reaches the terminal, so that a signal
// handler that comes in the middle of it erases all that may have been drawn.
volatile std::sig_atomic_t shown_columns = 0;
volatile std::sig_atomic_t screen_columns = 0;
volatile std::sig_atomic_t given_up = 0;

// A draw writes through write_text, whose erase must not take away what the draw puts up.
bool drawing = false;

std::size_t room_of_width(std::size_t width) {
    std::size_t kept_free = 1 + echo_columns; // the last column, then the echo
    return width > kept_free ? std::min(width - kept_free, widest_room) : 0;
}

void note_width() {
    std::size_t width = room_given ? given_room + 1 + echo_columns : terminal_width(status_stream);
    screen_columns =
        static_cast<std::sig_atomic_t>(std::min(width, widest_room + 1 + echo_columns));
}

// The columns a line may take without reaching the screen's last one; async-signal-safe.
std::size_t writable_columns() {
    auto screen = static_cast<std::size_t>(screen_columns);
    return screen > 0 ? screen - 1 : 0;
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

// Whether a text written to `stream` reaches the status terminal's screen.
bool reaches_status_screen(const std::FILE* stream) {
    return stream != nullptr && (stream == status_stream || stream == shared_output);
}

} // namespace

bool open_status_terminal() {
    if (!stream_on_terminal(stderr))
        return false;
    status_stream = stderr;
    shared_output = stream_on_terminal(stdout) && same_terminal(stderr, stdout) ? stdout : nullptr;
    room_given = false;
    follow_terminal_width(stderr);
    static_cast<void>(terminal_width_changed());
    note_width();
    return true;
}

void use_status_terminal(const StatusScreen& screen) {
    status_stream = screen.terminal;
    shared_output = screen.same_terminal_output;
    room_given = true;
    given_room = screen.room;
    shown_columns = 0;
    given_up = 0;
    note_width();
}

std::size_t status_room() {
    if (status_stream == nullptr || given_up != 0)
        return 0;
    if (room_given)
        return given_room;
    if (terminal_width_changed())
        note_width();
    return room_of_width(static_cast<std::size_t>(screen_columns));
}

void show_status(const PathText& text, std::size_t columns) {
    if (status_stream == nullptr)
        return;
    hold_terminal_output();
    if (given_up == 0) {
        // After a terminal is made narrower, the columns of the old line beyond the new width
        // are not the line's to cover any more: spaces there would wrap.
        auto shown = std::min(static_cast<std::size_t>(shown_columns), writable_columns());
        PathText line(1, PT('\r'));
        line += text;
        if (shown > columns)
            line.append(shown - columns, PT(' '));
        shown_columns = static_cast<std::sig_atomic_t>(std::max(shown, columns));
        drawing = true;
        static_cast<void>(write_text(status_stream, line.data(), line.size()));
        drawing = false;
    }
    release_terminal_output();
}

void erase_status_before(std::FILE* stream) {
    if (shown_columns == 0 || drawing || !reaches_status_screen(stream))
        return;
    if (!room_given && terminal_width_changed())
        note_width();
    char erase[widest_room + 8];
    std::size_t length = compose_erase(erase, erase_columns());
    static_cast<void>(put_bytes(status_stream, erase, length));
    shown_columns = 0;
}

void erase_status_signal_safe() {
    given_up = 1;
    if (shown_columns == 0)
        return;
    char erase[widest_room + 8];
    std::size_t length = compose_erase(erase, erase_columns());
    signal_safe_write_error(erase, length);
    shown_columns = 0;
}
