// What only the Windows process layer does: standard streams that the process was started
// without are put on the null device, and every write of a text waits while another thread
// holds the output lock, as the console control handler does once it has begun.
#include "platform/console.h"
#include "platform/output_lock_win32.h"
#include "platform/process.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <io.h>
#include <string>
#include <thread>
#include <windows.h>

namespace {

const DWORD standard_ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// What open_missing_standard_streams said and left behind, with descriptor `closed` (0, 1, 2
// or -1 for none) and its standard handle taken away before the call; the test process's
// stream is given back, on a duplicate of its handle, before anything is checked or printed.
struct Reopened {
    bool output_missing;            // what open_missing_standard_streams returned
    bool handle_follows_descriptor; // the standard handle is the descriptor's system handle
    DWORD type;                     // the system's type of what the descriptor leads to
    int transferred;                // what a read (descriptor 0) or a write of one byte gave
};

Reopened reopen_after_closing(int closed) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved = closed >= 0 ? _dup(closed) : -1;
    if (closed >= 0) {
        _close(closed);
        SetStdHandle(standard_ids[closed], nullptr);
    }
    Reopened reopened{};
    reopened.output_missing = open_missing_standard_streams();
    if (closed >= 0) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(closed));
        reopened.handle_follows_descriptor = GetStdHandle(standard_ids[closed]) == handle;
        reopened.type = GetFileType(handle);
        char byte = 'x';
        reopened.transferred = closed == 0 ? _read(0, &byte, 1) : _write(closed, &byte, 1);
        _dup2(saved, closed);
        _close(saved);
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        SetStdHandle(standard_ids[closed], reinterpret_cast<HANDLE>(_get_osfhandle(closed)));
    }
    return reopened;
}

// The null device reads as empty and takes every byte written to it.
TEST(WindowsProcess, MissingStandardStreamIsPutOnTheNullDevice) {
    struct Case {
        const char* name;
        int closed;
        bool output_missing;
    };
    const Case cases[] = {
        {"none", -1, false},
        {"input", 0, false},
        {"output", 1, true},
        {"error", 2, false},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        Reopened reopened = reopen_after_closing(tested.closed);
        EXPECT_EQ(reopened.output_missing, tested.output_missing);
        if (tested.closed >= 0) {
            EXPECT_TRUE(reopened.handle_follows_descriptor);
            EXPECT_EQ(reopened.type, static_cast<DWORD>(FILE_TYPE_CHAR));
            EXPECT_EQ(reopened.transferred, tested.closed == 0 ? 0 : 1);
        }
    }
}

// How this thread holds the output: the lock itself, or the fatal signals, which a match's two
// lines are written under.
struct HoldCase {
    const char* name;
    void (*hold)();
    void (*release)();
};

const HoldCase hold_cases[] = {
    {"OutputLock", lock_output, unlock_output},
    {"HeldFatalSignals", hold_fatal_signals, release_fatal_signals},
};

class WindowsOutputHeld : public testing::TestWithParam<HoldCase> {};

// While this thread holds the output, another thread's line (as the console's control handler's,
// which takes the lock on a thread of its own) is written only once it is given back, whole. The
// holding thread takes the lock again for its own writes and goes on writing: a fault inside a
// write reaches the handler on the same thread, which must not wait for itself.
TEST_P(WindowsOutputHeld, OtherThreadsWriteOnlyAfterTheReleaseAndThisOneWritesOn) {
    std::string directory = make_temp_dir();
    std::string path = directory + "\\lines.txt";
    std::FILE* stream = std::fopen(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::atomic<bool> printed(false);
    GetParam().hold();
    std::thread other([&] {
        print_text(stream, PT("other thread\n"));
        printed = true;
    });
    EXPECT_EQ(print_text(stream, PT("first line\n")), 0);
    Sleep(200);
    EXPECT_EQ(print_text(stream, PT("second line\n")), 0);
    bool printed_while_held = printed;
    std::string while_held = read_file(path);
    GetParam().release();
    other.join();
    std::fclose(stream);

    EXPECT_FALSE(printed_while_held);
    EXPECT_EQ(while_held, "first line\r\nsecond line\r\n");
    EXPECT_EQ(read_file(path), "first line\r\nsecond line\r\nother thread\r\n");
    remove_tree(directory);
}

INSTANTIATE_TEST_SUITE_P(WindowsProcess, WindowsOutputHeld, testing::ValuesIn(hold_cases),
                         case_name<HoldCase>);

} // namespace
