// Writing build-width text to streams: what reaches a file, and failures the stream reports.
#include "platform/console.h"
#include "platform/filesystem.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

const bool wide_build = sizeof(PathChar) > 1;

// Captures what print_text writes to a temporary file.
class PrintedBytes {
  public:
    PrintedBytes() : stream(std::tmpfile()) {}
    ~PrintedBytes() {
        if (stream != nullptr)
            std::fclose(stream);
    }
    PrintedBytes(const PrintedBytes&) = delete;
    PrintedBytes& operator=(const PrintedBytes&) = delete;

    template <typename... Arguments> int print(const PathChar* format, Arguments... arguments) {
        return print_text(stream, format, arguments...);
    }

    // Everything written so far.
    std::string bytes() {
        return written_to(stream);
    }

    std::FILE* stream;
};

TEST(Console, FormatTextIsWrittenWithItsOwnLineEnds) {
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(PT("caf\u00e9 %s: %d%s%%\r\n"), PT("a\nb"), -12,
                           PathText(1, path_separator).c_str()),
              0);
    EXPECT_EQ(output.bytes(),
              windows_system ? "caf\xc3\xa9 a\\nb: -12\\%\r\n" : "caf\xc3\xa9 a\\nb: -12/%\r\n");
}

TEST(Console, SuccessivePrintsFollowOneAnother) {
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(PT("a very long first text, longer than the second: %s\n"), PT("x")), 0);
    EXPECT_EQ(output.print(PT("%d\n"), 2), 0);
    EXPECT_EQ(output.bytes(), "a very long first text, longer than the second: x\n2\n");
}

struct RefusingStream {
    const char* name;
    const char* path; // what the stream is opened on; in the test's directory when relative
    const char* mode; // how it is opened
    const char* kept; // what the file holds before and after; nullptr: not a file of the test
    bool posix_only;  // a device that only POSIX systems have
};

void PrintTo(const RefusingStream& stream, std::ostream* out) {
    *out << stream.name;
}

class RefusingStreams : public testing::TestWithParam<RefusingStream> {};

// A stream that takes no output makes the write fail: a full device, and on every system a
// stream opened for reading only.
INSTANTIATE_TEST_SUITE_P(
    Streams, RefusingStreams,
    testing::Values(RefusingStream{"FullDevice", "/dev/full", "w", nullptr, true},
                    RefusingStream{"ReadOnlyStream", "read-only.txt", "r", "kept\n", false}),
    case_name<RefusingStream>);

TEST_P(RefusingStreams, PrintReportsFailure) {
    const RefusingStream& c = GetParam();
    if (c.posix_only && windows_system)
        GTEST_SKIP() << "Windows has no " << c.path;
    std::string directory = make_temp_dir();
    std::string path = c.kept != nullptr ? directory + "/" + c.path : c.path;
    if (c.kept != nullptr)
        write_file(path, c.kept);
    std::FILE* stream = std::fopen(path.c_str(), c.mode);
    EXPECT_NE(stream, nullptr) << path;
    if (stream != nullptr) {
        EXPECT_EQ(print_text(stream, PT("%s\n"), PT("will not be written")), -1);
        std::fclose(stream);
    }
    if (c.kept != nullptr) {
        EXPECT_EQ(read_file(path), c.kept);
    }
    remove_tree(directory);
}

// The log is cut back to the length it had before a text that did not go in whole: in bytes as
// the file holds them, line ends as the platform writes them.
TEST(Console, FileIsCutBackToALengthItHad) {
    std::string directory = make_temp_dir();
    std::string path = directory + "/cut.txt";
    std::FILE* stream = create_log_stream(path_text(path));
    ASSERT_NE(stream, nullptr);
    make_unbuffered(stream);
    long long first = -1;
    EXPECT_EQ(print_text(stream, PT("%s\n"), PT("first")), 0);
    EXPECT_TRUE(stream_file_length(stream, &first));
    EXPECT_EQ(print_text(stream, PT("%s\n"), PT("second")), 0);
    EXPECT_TRUE(cut_stream_file(stream, first));
    std::fclose(stream);
    EXPECT_EQ(read_file(path), windows_system ? "first\r\n" : "first\n");
    remove_tree(directory);
}

TEST(Console, LogMarkIsByteOrderMarkInWideBuildOnly) {
    std::string expected = wide_build ? "\xEF\xBB\xBF" : "";
    PrintedBytes output;
    ASSERT_NE(output.stream, nullptr);
    EXPECT_EQ(output.print(PT("%s"), log_mark), 0);
    EXPECT_EQ(output.print(log_mark), 0);
    EXPECT_EQ(output.bytes(), expected + expected);
}

} // namespace
