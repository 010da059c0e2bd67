// What only the Windows platform layer does, in both widths: line ends in files opened in text
// mode, the backslash between a directory and its entries, and status and identity from the
// Windows runtime and system.
#include "platform/console.h"
#include "platform/filesystem.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

const bool wide_build = sizeof(PathChar) > 1;

// Up to 32 bytes read from `stream`, which is then closed.
std::string read_and_close(std::FILE* stream) {
    char bytes[32] = {};
    std::size_t count = std::fread(bytes, 1, sizeof bytes, stream);
    std::fclose(stream);
    return std::string(bytes, count);
}

// Each case runs in a fresh directory of its own.
class Windows : public testing::Test {
  protected:
    void SetUp() override {
        directory = make_temp_dir();
    }

    void TearDown() override {
        remove_tree(directory);
    }

    std::string directory;
};

struct TextModeCase {
    const char* name;
    const PathChar* format;
    const PathChar* path; // the %s of the format
    std::string expected;
};

void PrintTo(const TextModeCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// MATCH.log is opened with "w", in text mode. The runtime then writes each line feed as CR LF,
// whatever comes before it (the C runtime's documentation of fopen and _setmode; seen so under
// Wine 8 with msvcrt.dll). Line ends inside a path are escaped before they reach the runtime.
const TextModeCase text_mode_cases[] = {
    {"LineFeedIsWrittenAsCarriageReturnLineFeed", PT("one%s\n"), PT(""), "one\r\n"},
    {"EveryLineFeedIsTranslated", PT("a\n%s\n\n"), PT("b"), "a\r\nb\r\n\r\n"},
    {"CarriageReturnBeforeLineFeedIsKept", PT("a%s\r\n"), PT(""), "a\r\r\n"},
    {"LoneCarriageReturnIsUnchanged", PT("a\r%s"), PT("b"), "a\rb"},
    {"LineFeedInPathStaysEscaped", PT("MATCH: %s\n"), PT("x\ny\rz"), "MATCH: x\\ny\\rz\r\n"},
    {"NonAsciiLineIsUtf8", PT("caf\u00e9 %s\n"), PT("\u4e2d"), "caf\xc3\xa9 \xe4\xb8\xad\r\n"},
};

class WindowsTextMode : public Windows, public testing::WithParamInterface<TextModeCase> {};

TEST_P(WindowsTextMode, PrintToTextFileWritesCarriageReturnLineFeed) {
    std::string path = directory + "\\MATCH.log";
    std::FILE* stream = open_stream(path_text(path), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(print_text(stream, GetParam().format, GetParam().path), 0);
    std::fclose(stream);
    EXPECT_EQ(read_file(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsTextMode, testing::ValuesIn(text_mode_cases),
                         case_name<TextModeCase>);

// The log is written as the driver writes it: the mark, then its lines, in text mode.
TEST_F(Windows, LogStartsWithByteOrderMarkInWideBuildOnly) {
    std::string path = directory + "\\MATCH.log";
    std::FILE* stream = open_stream(path_text(path), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(print_text(stream, log_mark), 0);
    EXPECT_EQ(print_text(stream, PT("List\n")), 0);
    std::fclose(stream);
    EXPECT_EQ(read_file(path), wide_build ? "\xEF\xBB\xBFList\r\n" : "List\r\n");
}

TEST_F(Windows, PathSeparatorIsBackslashAndJoinsPathsTheSystemOpens) {
    EXPECT_EQ(path_separator, PT('\\'));
    write_file(directory + "\\inner.bin", "inner bytes");
    PathText path = path_text(directory);
    path += path_separator;
    path += PT("inner.bin");
    std::FILE* stream = open_stream(path, "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_and_close(stream), "inner bytes");
}

// The entries of a directory are opened below it, not beside it.
TEST_F(Windows, EntryIsOpenedBelowItsDirectory) {
    ASSERT_EQ(make_directory(directory + "\\sub"), 0);
    write_file(directory + "\\sub\\entry.bin", "below");
    write_file(directory + "\\entry.bin", "beside");
    Directory* opened = open_directory(path_text(directory + "\\sub"));
    ASSERT_NE(opened, nullptr);
    EntryOpen entry = open_entry(opened, PT("entry.bin"));
    close_directory(opened);
    ASSERT_EQ(entry.outcome, OpenOutcome::opened);
    unsigned char bytes[32];
    ChunkRead read = read_chunk(entry.file, bytes, sizeof bytes);
    close_file(entry.file);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), read.count), "below");
}

TEST_F(Windows, StatusGivesTypeOfDirectoryAndRegularFile) {
    struct Case {
        const char* name;
        StatusOutcome outcome;
        EntryType type;
    };
    const Case cases[] = {
        {"directory", StatusOutcome::known, EntryType::directory},
        {"file.bin", StatusOutcome::known, EntryType::regular_file},
        {"missing", StatusOutcome::failed, EntryType::unknown},
    };
    ASSERT_EQ(make_directory(directory + "\\directory"), 0);
    write_file(directory + "\\file.bin", "bytes");
    Directory* opened = open_directory(path_text(directory));
    ASSERT_NE(opened, nullptr);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        EntryStatus status = query_status(opened, path_text(tested.name));
        EXPECT_EQ(status.outcome, tested.outcome);
        EXPECT_EQ(status.type, tested.type);
    }
    close_directory(opened);
}

// The walk recognises a directory met again by this identity, so that a loop is not followed.
TEST_F(Windows, DirectoryIdentityTellsDirectoriesApart) {
    ASSERT_EQ(make_directory(directory + "\\one"), 0);
    ASSERT_EQ(make_directory(directory + "\\two"), 0);
    struct Listed {
        std::string path;
        DirectoryIdentity identity;
    };
    Listed listed[] = {
        {directory + "\\one", {}}, {directory + "\\two", {}}, {directory + "\\two\\..\\one", {}}};
    for (Listed& each : listed) {
        SCOPED_TRACE(each.path);
        Directory* opened = open_directory(path_text(each.path));
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(directory_identity(opened, &each.identity));
        close_directory(opened);
    }
    auto same = [](const DirectoryIdentity& a, const DirectoryIdentity& b) {
        return a.device == b.device && a.inode == b.inode;
    };
    EXPECT_FALSE(same(listed[0].identity, listed[1].identity));
    EXPECT_TRUE(same(listed[0].identity, listed[2].identity));
    EXPECT_EQ(listed[0].identity.device, listed[1].identity.device);
}

} // namespace
