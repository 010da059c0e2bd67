// The status line on a terminal, through the test terminal (its streams are temporary files,
// its width and its clock the test's): when it is drawn, that it is erased before every text
// that reaches the same screen and before no other, and drawn again right after every line.
#include "progress/progress.h"

#include "platform/console.h"
#include "test_support.h"
#include "test_support_terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace {

// The echo of the terminal after a line (a "^C" on POSIX), which an erase covers too.
const std::size_t echo = windows_system ? 0 : 2;

// A terminal whose line has 60 columns of room: all but the last column and the echo.
const std::size_t width = 60 + 1 + echo;

// What an erase of a line of `columns` writes: a carriage return, spaces over the line and the
// echo, a carriage return.
std::string erase_of(std::size_t columns) {
    return "\r" + std::string(columns + echo, ' ') + "\r";
}

// The line after one second with nothing read, in `directory`: 36 columns and the directory.
std::string line_of(const std::string& files, const std::string& directory) {
    return "\r" + files + "  0 B  0 matches  0 B/s  0:01  " + directory;
}

class LineOnTheScreen : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(output, nullptr);
        ASSERT_NE(log, nullptr);
        use_test_terminal(screen, output, width);
        progress_start();
    }
    void TearDown() override {
        progress_stop();
        use_test_terminal(nullptr, nullptr, 0);
        progress_start(); // no terminal: the hook sees no stream of this test again
        for (std::FILE* stream : {screen, output, log}) {
            if (stream != nullptr)
                std::fclose(stream);
        }
    }
    std::FILE* screen = std::tmpfile(); // the terminal of standard error
    std::FILE* output = std::tmpfile(); // standard output on the same terminal
    std::FILE* log = std::tmpfile();    // MATCH.log
};

// Once drawn, the line is erased before each text on the same screen, on standard error or
// standard output, and drawn again at once after it, with the counts as they are then.
TEST_F(LineOnTheScreen, LineIsErasedBeforeEachTextOnTheSameScreenAndDrawnAgainAfterIt) {
    advance_test_clock(1000);
    progress_directory(PT("./a"));
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT("./a")), 0);
    progress_file_digested(); // not due: an eighth of a second has not passed
    EXPECT_EQ(print_text(output, PT("MATCH: %s\n"), PT("./a/b")), 0);
    const char error[] = "Error: 13: Permission denied\n";
    EXPECT_EQ(write_bytes(output, error, sizeof error - 1), 0);
    EXPECT_EQ(print_text(log, PT("%s\n"), PT("./a/b")), 0);

    std::string first = line_of("0 files", "./a"); // 41 columns
    std::string second = line_of("1 file", "./a"); // 40 columns
    EXPECT_EQ(written_to(screen), first + erase_of(41) + "Scanning: ./a\n" + first + erase_of(41) +
                                      second + erase_of(40) + second);
    EXPECT_EQ(written_to(output), std::string("MATCH: ./a/b\n") + error);
    EXPECT_EQ(written_to(log), "./a/b\n");
}

// Before the first draw a line is written as it is, with no erase and no draw after it; once
// the run is stopped, the line shown is erased before the next text (the summary) and not drawn
// again.
TEST_F(LineOnTheScreen, LinesBeforeTheFirstDrawAndAfterTheStopAreWrittenAlone) {
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT(".")), 0);
    advance_test_clock(1000);
    progress_directory(PT("."));
    progress_stop();
    EXPECT_EQ(print_text(screen, PT("Search completed.\n")), 0);
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    EXPECT_EQ(written_to(screen),
              "Scanning: .\n" + line_of("0 files", ".") + erase_of(39) + "Search completed.\nx\n");
}

// Draws that do not follow a line come a second after the start, then at most every eighth of
// a second.
TEST_F(LineOnTheScreen, TimedDrawsComeFromTheFirstSecondAtMost8ASecond) {
    advance_test_clock(999);
    progress_directory(PT("."));
    advance_test_clock(1);
    progress_file_digested();
    advance_test_clock(124);
    progress_file_digested();
    advance_test_clock(1);
    progress_file_digested();
    EXPECT_EQ(written_to(screen), line_of("1 file", ".") + line_of("3 files", "."));
}

// A shorter line covers the rest of the longer one before it with spaces, and the erase then
// covers the longer one's columns.
TEST_F(LineOnTheScreen, ShorterLineCoversTheLongerOne) {
    advance_test_clock(1000);
    progress_directory(PT("./abcdef"));
    advance_test_clock(125);
    progress_directory(PT("./a"));
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    std::string shorter = line_of("0 files", "./a");
    EXPECT_EQ(written_to(screen),
              line_of("0 files", "./abcdef") + shorter + "     " + erase_of(46) + "x\n" + shorter);
}

// A terminal that stops telling its width (0) gets no more lines, and the line it shows is
// erased whole, over the columns it was drawn in.
TEST_F(LineOnTheScreen, LineIsErasedWholeWhenTheWidthBecomesUnknown) {
    advance_test_clock(1000);
    progress_directory(PT("./a"));
    set_test_terminal_width(0);
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    advance_test_clock(125);
    progress_directory(PT("./b"));
    EXPECT_EQ(written_to(screen), line_of("0 files", "./a") + erase_of(41) + "x\n");
}

struct NoLineCase {
    const char* name;
    std::function<void()> before; // what happens before the walk's steps
};

void PrintTo(const NoLineCase& no_line, std::ostream* stream) {
    *stream << no_line.name;
}

class NoLine : public LineOnTheScreen, public testing::WithParamInterface<NoLineCase> {};

// In each case the walk then runs past its first second and writes a line: nothing but the line
// reaches the screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoLine,
    testing::Values(
        // After a fatal signal's erase no line is drawn again, so nothing comes after its
        // message.
        NoLineCase{"AfterTheSignalErase", [] { progress_erase_signal_safe(); }},
        NoLineCase{"WithoutATerminal",
                   [] {
                       use_test_terminal(nullptr, nullptr, 0);
                       progress_start();
                   }},
        NoLineCase{"OnATerminalThatTellsNoWidth", [] { set_test_terminal_width(0); }}),
    case_name<NoLineCase>);

TEST_P(NoLine, IsDrawn) {
    GetParam().before();
    advance_test_clock(1000);
    progress_directory(PT("./a"));
    progress_file_digested();
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    EXPECT_EQ(written_to(screen), "x\n");
}

} // namespace
