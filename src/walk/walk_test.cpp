// The directory walk on real temporary directories: its order, the entries it passes over, the
// loops it does not follow and the entries whose type only the status query tells.
#include "walk/walk.h"

#include "database/database.h"
#include "results/results.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string matching = "contents the database lists";
const std::string other_matching = "other contents the database lists";
const std::string not_listed = "contents the database does not list";

// A path as the walk shows it: POSIX slashes, or the backslashes of Windows.
std::string shown(std::string path) {
    if (windows_system)
        std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// What one walk wrote.
struct Walked {
    std::string out;
    std::string err;
    int matches;
    bool listed; // what scan_directory returned
};

// Each case runs in a fresh working directory, with a database that lists `matching` and
// `other_matching`, and a results log outside the walked tree.
class Walk : public testing::Test {
  protected:
    void SetUp() override {
        reset_database();
        std::string lines = reference_sha1(matching) + "  one.png\n" +
                            reference_sha1(other_matching) + "  two.png\n";
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::fwrite(lines.data(), 1, lines.size(), stream), lines.size());
        std::rewind(stream);
        ASSERT_EQ(read_database(stream), 0);
        std::fclose(stream);
        log_directory = make_temp_dir();
        previous = enter_directory(log_directory);
        ASSERT_TRUE(open_results_log());
        directory = make_temp_dir();
        enter_directory(directory);
    }

    void TearDown() override {
        close_results_log();
        enter_directory(previous);
        remove_tree(directory);
        remove_tree(log_directory);
        reset_database();
    }

    // Walks `start` and returns what it wrote to each stream and how many matches it counted.
    static Walked walk(const PathText& start = PT(".")) {
        int before = match_count;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Walked walked;
        walked.listed = scan_directory(start);
        walked.err = testing::internal::GetCapturedStderr();
        walked.out = testing::internal::GetCapturedStdout();
        walked.matches = match_count - before;
        return walked;
    }

    // The "MATCH:" lines of `names` below `parent`, in the order the file system lists them.
    static std::string matches_in_listing_order(const std::string& parent,
                                                const std::vector<std::string>& names) {
        std::string lines;
        for (const std::string& name : listing_order(parent)) {
            if (std::find(names.begin(), names.end(), name) != names.end())
                lines += "MATCH: " + shown(parent + "/" + name) + "\n";
        }
        return lines;
    }

    std::string directory;
    std::string log_directory;
    std::string previous;
};

// The files of a directory come in listing order, before any of its subdirectories, also those
// listed between them; the subdirectory's progress line follows the parent's files.
TEST_F(Walk, FilesComeBeforeSubdirectoriesInListingOrder) {
    write_file("a.bin", matching);
    ASSERT_EQ(make_directory("sub"), 0);
    write_file("b.bin", other_matching);
    write_file("c.txt", not_listed);
    write_file("sub/c.bin", matching);
    Walked walked = walk();
    EXPECT_EQ(walked.out, matches_in_listing_order(".", {"a.bin", "b.bin"}) +
                              "MATCH: " + shown("./sub/c.bin") + "\n");
    EXPECT_EQ(walked.err, "Scanning: .\nScanning: " + shown("./sub") + "\n");
    EXPECT_EQ(walked.matches, 3);
}

// scan_directory says whether its start directory could be listed; one that cannot is reported
// like any other directory.
TEST_F(Walk, StartDirectoryThatCannotBeOpenedFailsTheWalk) {
    write_file("a.bin", matching);
    Walked missing = walk(PT("./missing"));
    EXPECT_FALSE(missing.listed);
    EXPECT_EQ(missing.err, "Error opening directory './missing'.\n");
    EXPECT_EQ(missing.out, "");

    ASSERT_EQ(make_directory("sub"), 0);
    Walked walked = walk();
    EXPECT_TRUE(walked.listed);
    EXPECT_EQ(walked.out, "MATCH: " + shown("./a.bin") + "\n");
}

// Subdirectories are walked in listing order, each with its whole tree before the next.
TEST_F(Walk, SubdirectoriesAreWalkedDepthFirstInListingOrder) {
    for (const char* name : {"one", "two", "three"}) {
        ASSERT_EQ(make_directory(name), 0);
        ASSERT_EQ(make_directory(std::string(name) + "/inner"), 0);
    }
    std::string expected = "Scanning: .\n";
    for (const std::string& name : listing_order("."))
        expected += "Scanning: " + shown("./" + name) +
                    "\nScanning: " + shown("./" + name + "/inner") + "\n";
    EXPECT_EQ(walk().err, expected);
}

// "." and ".." are not walked again; other names that begin with a period are walked.
TEST_F(Walk, DotEntriesArePassedOverButDotNamesAreWalked) {
    struct Case {
        const char* name;
        bool directory;
    };
    const Case cases[] = {{".hidden", true}, {"...", true}, {"..a", true}, {".file", false}};
    for (const Case& tested : cases) {
        if (tested.directory) {
            ASSERT_EQ(make_directory(tested.name), 0);
            write_file(std::string(tested.name) + "/inside.bin", matching);
        } else {
            write_file(tested.name, matching);
        }
    }
    Walked walked = walk();
    EXPECT_EQ(walked.matches, 4);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        std::string path = std::string("./") + tested.name;
        std::string reported = tested.directory ? path + "/inside.bin" : path;
        EXPECT_NE(walked.out.find("MATCH: " + shown(reported) + "\n"), std::string::npos);
        if (tested.directory) {
            EXPECT_NE(walked.err.find("Scanning: " + shown(path) + "\n"), std::string::npos);
        }
    }
}

TEST_F(Walk, EmptyDirectoryGivesOnlyItsProgressLine) {
    Walked walked = walk();
    EXPECT_EQ(walked.out, "");
    EXPECT_EQ(walked.err, "Scanning: .\n");
    EXPECT_EQ(walked.matches, 0);
}

// The same contents under two paths are two matches: a match does not use up its entry.
TEST_F(Walk, EveryCopyOfListedContentsIsReported) {
    write_file("copy1", matching);
    write_file("copy2", matching);
    Walked walked = walk();
    EXPECT_EQ(walked.out, matches_in_listing_order(".", {"copy1", "copy2"}));
    EXPECT_EQ(walked.matches, 2);
}

// A link to an ancestor is not followed; a link to a directory elsewhere is walked under the
// link's path.
TEST_F(Walk, LinkBackToAnAncestorIsSkipped) {
    if (windows_system)
        GTEST_SKIP() << "a symbolic link, which Windows makes only with a privilege";
    ASSERT_EQ(make_directory("sub"), 0);
    ASSERT_EQ(make_directory("elsewhere"), 0);
    write_file("elsewhere/found.bin", matching);
    ASSERT_EQ(make_symlink("..", "sub/up"), 0);
    ASSERT_EQ(make_symlink(".", "sub/self"), 0);
    ASSERT_EQ(make_symlink("../elsewhere", "sub/across"), 0);
    Walked walked = walk();
    for (const char* line :
         {"Skipping directory loop './sub/up'.\n", "Skipping directory loop './sub/self'.\n",
          "Scanning: ./sub/across\n"}) {
        EXPECT_NE(walked.err.find(line), std::string::npos) << line;
    }
    EXPECT_NE(walked.out.find("MATCH: ./sub/across/found.bin\n"), std::string::npos);
    EXPECT_NE(walked.out.find("MATCH: ./elsewhere/found.bin\n"), std::string::npos);
    EXPECT_EQ(walked.matches, 2);
}

// A symbolic link's type is not in the listing: the status query of its path tells what it
// leads to. A link that leads nowhere is passed over silently.
TEST_F(Walk, EntryWhoseTypeTheListingDoesNotGiveIsQueried) {
    if (windows_system)
        GTEST_SKIP() << "a symbolic link, which Windows makes only with a privilege";
    write_file("target.bin", matching);
    ASSERT_EQ(make_directory("dir"), 0);
    write_file("dir/inner.bin", other_matching);
    ASSERT_EQ(make_symlink("target.bin", "to_file"), 0);
    ASSERT_EQ(make_symlink("dir", "to_dir"), 0);
    ASSERT_EQ(make_symlink("missing", "nowhere"), 0);
    ASSERT_EQ(make_symlink("loop", "loop"), 0);
    Walked walked = walk();
    EXPECT_EQ(walked.matches, 4);
    for (const char* line : {"MATCH: ./to_file\n", "MATCH: ./target.bin\n",
                             "MATCH: ./to_dir/inner.bin\n", "MATCH: ./dir/inner.bin\n"}) {
        EXPECT_NE(walked.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(walked.err.find("Error"), std::string::npos) << walked.err;
}

// A file that cannot be read gives its path on standard error and the system's error on
// standard output, and the walk goes on.
TEST_F(Walk, UnreadableFileIsReportedAndPassedOver) {
    if (windows_system)
        GTEST_SKIP() << "a link to /proc/self/mem, which Windows does not have";
    ASSERT_EQ(make_symlink("/proc/self/mem", "unreadable"), 0);
    write_file("z.bin", matching);
    Walked walked = walk();
    EXPECT_EQ(walked.err, "Scanning: .\nError reading file './unreadable'.\n");
    std::string error_line = "Error: 5: Input/output error\n";
    EXPECT_NE(walked.out.find(error_line), std::string::npos);
    EXPECT_NE(walked.out.find("MATCH: ./z.bin\n"), std::string::npos);
    EXPECT_EQ(walked.out.size(), error_line.size() + std::string("MATCH: ./z.bin\n").size());
    EXPECT_EQ(walked.matches, 1);
}

} // namespace
