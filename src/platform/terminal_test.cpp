// The status line on a terminal, through the seam that makes any stream the status terminal:
// what is drawn, and that it is erased before every text that reaches the same screen and
// before no other.
#include "platform/terminal.h"

#include "platform/console.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What an erase writes: a carriage return, spaces over the line (and over an echo of the
// terminal after it on POSIX, a "^C"), a carriage return.
std::string erase_of(std::size_t columns) {
    std::size_t echo = windows_system ? 0 : 2;
    return "\r" + std::string(columns + echo, ' ') + "\r";
}

class StatusTerminal : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(output, nullptr);
        ASSERT_NE(log, nullptr);
        use_status_terminal(StatusScreen{screen, output, 40});
    }
    void TearDown() override {
        use_status_terminal(StatusScreen{nullptr, nullptr, 0});
        for (std::FILE* stream : {screen, output, log}) {
            if (stream != nullptr)
                std::fclose(stream);
        }
    }
    void show(const PathText& text) {
        show_status(text, text.size());
    }
    std::FILE* screen = std::tmpfile(); // the terminal of standard error
    std::FILE* output = std::tmpfile(); // standard output on the same terminal
    std::FILE* log = std::tmpfile();    // MATCH.log
};

TEST_F(StatusTerminal, LineIsErasedBeforeEachTextOnTheSameScreen) {
    show(PT("12 files  3 MiB"));
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT("./a")), 0);
    show(PT("13 files"));
    EXPECT_EQ(print_text(output, PT("MATCH: %s\n"), PT("./a/b")), 0);
    show(PT("14 files"));
    const char error[] = "Error: 13: Permission denied\n";
    EXPECT_EQ(write_bytes(output, error, sizeof error - 1), 0);

    EXPECT_EQ(written_to(screen), "\r12 files  3 MiB" + erase_of(15) + "Scanning: ./a\n" +
                                      "\r13 files" + erase_of(8) + "\r14 files" + erase_of(8));
    EXPECT_EQ(written_to(output), std::string("MATCH: ./a/b\n") + error);
}

TEST_F(StatusTerminal, OtherStreamsAndLinesWithNoStatusShownWriteNoErase) {
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT(".")), 0);
    show(PT("1 file"));
    EXPECT_EQ(print_text(log, PT("%s\n"), PT("./a")), 0);
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT("./a")), 0);
    EXPECT_EQ(print_text(screen, PT("Scanning: %s\n"), PT("./b")), 0);

    EXPECT_EQ(written_to(screen),
              "Scanning: .\n\r1 file" + erase_of(6) + "Scanning: ./a\nScanning: ./b\n");
    EXPECT_EQ(written_to(log), "./a\n");
}

// A shorter line covers the rest of the longer one before it with spaces, and the erase then
// covers the longer one's columns.
TEST_F(StatusTerminal, ShorterLineCoversTheLongerOne) {
    show(PT("123456 files"));
    show(PT("7 files"));
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    EXPECT_EQ(written_to(screen), "\r123456 files\r7 files     " + erase_of(12) + "x\n");
}

// After a fatal signal's erase no line is drawn again, so nothing comes after its message.
TEST_F(StatusTerminal, NoLineIsDrawnAfterTheSignalErase) {
    erase_status_signal_safe();
    EXPECT_EQ(status_room(), 0u);
    show(PT("1 file"));
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    EXPECT_EQ(written_to(screen), "x\n");
}

TEST_F(StatusTerminal, RoomIsTheTerminalsAndNoneWithoutOne) {
    EXPECT_EQ(status_room(), 40u);
    use_status_terminal(StatusScreen{nullptr, nullptr, 0});
    EXPECT_EQ(status_room(), 0u);
    show(PT("1 file"));
    EXPECT_EQ(print_text(screen, PT("x\n")), 0);
    EXPECT_EQ(written_to(screen), "x\n");
}

// Only the top directory of a file system gives an estimate of the whole: "/" (on Windows the
// root of drive C:), not a directory made below it.
TEST(WorkingFileSystem, UsedBytesAreKnownAtItsRootOnly) {
    std::string below = make_temp_dir();
    std::string previous = enter_directory(below);
    FileSystemUse inside = working_file_system_use();
    enter_directory(windows_system ? "C:/" : "/");
    FileSystemUse top = working_file_system_use();
    enter_directory(previous);
    remove_tree(below);

    EXPECT_FALSE(inside.root);
    EXPECT_TRUE(top.root);
    EXPECT_GT(top.used_bytes, 0u);
}

} // namespace
