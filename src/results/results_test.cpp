// MATCH.log and the reporting of matches: what each stream gets, and a log that cannot be
// written.
#include "results/results.h"

#include "platform/console.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Each case runs in a fresh working directory of its own.
class Results : public testing::Test {
  protected:
    void SetUp() override {
        directory = make_temp_dir();
        previous = enter_directory(directory);
    }

    void TearDown() override {
        if (results_log != nullptr)
            close_results_log();
        enter_directory(previous);
        remove_tree(directory);
    }

    std::string directory;
    std::string previous;
};

TEST_F(Results, MatchGoesToStandardOutputThenLogAndIsCounted) {
    ASSERT_TRUE(open_results_log());
    int before = match_count;
    testing::internal::CaptureStdout();
    report_match(PT("./a\nb.bin"));
    report_match(PT("./c.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MATCH: ./a\\nb.bin\nMATCH: ./c.bin\n");
    // Each line is in the file as soon as it is reported, before the log is closed.
    EXPECT_EQ(read_file("MATCH.log"),
              windows_system ? "./a\\nb.bin\r\n./c.bin\r\n" : "./a\\nb.bin\n./c.bin\n");
    EXPECT_EQ(match_count, before + 2);
    close_results_log();
    EXPECT_EQ(results_log, nullptr);
    EXPECT_FALSE(results_log_failed());
}

TEST_F(Results, LogIsEmptiedWhenOpened) {
    write_file("MATCH.log", "an earlier run's lines\n");
    ASSERT_TRUE(open_results_log());
    close_results_log();
    EXPECT_EQ(read_file("MATCH.log"), "");
}

TEST_F(Results, LogThatCannotBeCreatedIsRefused) {
    ASSERT_EQ(make_directory("MATCH.log"), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_results_log());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(results_log, nullptr);
}

// A log on a device that takes nothing: every write fails, and the failure is reported once.
TEST_F(Results, FailedLogWritesAreReportedOnce) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    results_log = full;
    testing::internal::CaptureStderr();
    write_log(PT("%s\n"), PT("first"));
    write_log(PT("%s\n"), PT("second"));
    close_results_log();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not write to MATCH.log.\n");
    EXPECT_TRUE(results_log_failed());
}

// Once a write has failed, nothing more is written to the log, even when it could be again: a
// later line would follow the part of the failed one that was written and run the two together.
// The log is a pipe here, which takes no more once full and takes more again once read.
TEST_F(Results, NothingIsWrittenToTheLogAfterAFailedWrite) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "a pipe that fills without blocking is a POSIX fixture";
    } else {
        // A log opened afresh has no failed write behind it, whatever an earlier case left.
        ASSERT_TRUE(open_results_log());
        close_results_log();
        int reader = -1;
        results_log = pipe_that_fills(&reader);
        ASSERT_NE(results_log, nullptr);
        make_unbuffered(results_log); // as open_results_log leaves the log
        const PathText longer_than_the_pipe(1 << 20, PT('x'));
        testing::internal::CaptureStderr();
        write_log(PT("%s\n"), longer_than_the_pipe.c_str());
        std::string taken = read_available(reader);
        write_log(PT("%s\n"), PT("later line"));
        write_log(PT("%s\n"), PT("and the summary"));
        close_results_log();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not write to MATCH.log.\n");
        EXPECT_TRUE(results_log_failed());
        EXPECT_LT(taken.size(), longer_than_the_pipe.size());
        EXPECT_EQ(taken, std::string(taken.size(), 'x'));
        EXPECT_EQ(read_available(reader), "");
        close(reader);
    }
}

} // namespace
