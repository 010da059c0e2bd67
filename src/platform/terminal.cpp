// Writing to the status terminal, past the text hook, under the output lock.
#include "platform/terminal.h"

#include "platform/console_writers.h"

int write_to_terminal(std::FILE* terminal, const PathChar* text, std::size_t length) {
    hold_output();
    int result = write_system_text(terminal, text, length);
    release_output();
    return result;
}

void hold_terminal_output() {
    hold_output();
}

void release_terminal_output() {
    release_output();
}
