// The directory walk on real temporary directories: its order, the entries it passes over, the
// loops it does not follow and the entries whose type only the status query tells.
#include "walk/walk.h"

#include "database/database.h"
#include "platform/filesystem.h"
#include "results/results.h"
#include "walk/traversal.h"

#include "faulting_file_system.h"
#include "read_ahead_switch.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ostream>
#include <string>
#include <tuple>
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
// `other_matching`, and a results log outside the walked tree; once with every file read at
// its turn, and once reading ahead as the programs do (where the build has a read-ahead), which
// must give the same lines in the same order.
class WalkIn : public testing::Test {
  protected:
    // Whether the files are read ahead.
    virtual bool reads_ahead() const = 0;

    void SetUp() override {
        read_ahead_in_tests(reads_ahead());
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
        clear_faults();
        close_results_log();
        enter_directory(previous);
        remove_tree(directory);
        remove_tree(log_directory);
        reset_database();
        read_ahead_in_tests(true);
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

class Walk : public WalkIn, public testing::WithParamInterface<bool> {
  protected:
    bool reads_ahead() const override {
        return GetParam();
    }
};

// The files of a directory come in listing order, before any of its subdirectories, also those
// listed between them; the subdirectory's progress line follows the parent's files.
TEST_P(Walk, FilesComeBeforeSubdirectoriesInListingOrder) {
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
TEST_P(Walk, StartDirectoryThatCannotBeOpenedFailsTheWalk) {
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
TEST_P(Walk, SubdirectoriesAreWalkedDepthFirstInListingOrder) {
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
TEST_P(Walk, DotEntriesArePassedOverButDotNamesAreWalked) {
    struct Case {
        const char* name;
        bool directory;
        bool posix_only; // Windows drops a name's trailing dots, so the test cannot make it
    };
    const Case all_cases[] = {{".hidden", true, false},
                              {"...", true, true},
                              {"..a", true, false},
                              {".file", false, false}};
    std::vector<Case> cases;
    for (const Case& tested : all_cases) {
        if (!(windows_system && tested.posix_only))
            cases.push_back(tested);
    }
    for (const Case& tested : cases) {
        if (tested.directory) {
            ASSERT_EQ(make_directory(tested.name), 0);
            write_file(std::string(tested.name) + "/inside.bin", matching);
        } else {
            write_file(tested.name, matching);
        }
    }
    Walked walked = walk();
    EXPECT_EQ(walked.matches, static_cast<int>(cases.size()));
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

TEST_P(Walk, EmptyDirectoryGivesOnlyItsProgressLine) {
    Walked walked = walk();
    EXPECT_EQ(walked.out, "");
    EXPECT_EQ(walked.err, "Scanning: .\n");
    EXPECT_EQ(walked.matches, 0);
}

// The same contents under two paths are two matches: a match does not use up its entry.
TEST_P(Walk, EveryCopyOfListedContentsIsReported) {
    write_file("copy1", matching);
    write_file("copy2", matching);
    Walked walked = walk();
    EXPECT_EQ(walked.out, matches_in_listing_order(".", {"copy1", "copy2"}));
    EXPECT_EQ(walked.matches, 2);
}

// A link to an ancestor is not followed; a link to a directory elsewhere is walked under the
// link's path.
TEST_P(Walk, LinkBackToAnAncestorIsSkipped) {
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
TEST_P(Walk, EntryWhoseTypeTheListingDoesNotGiveIsQueried) {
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
TEST_P(Walk, UnreadableFileIsReportedAndPassedOver) {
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

// The lines a walk of `directory` gives, from the listing order of every directory: its
// progress line, the matches among its files, then each subdirectory's tree. The files that
// match are those whose names begin with "m".
std::string expected_walk(const std::string& directory) {
    std::string lines = "Scanning: " + shown(directory) + "\n";
    std::vector<std::string> subdirectories;
    for (const std::string& name : listing_order(directory)) {
        std::string path = directory + "/" + name;
        if (name.rfind("sub", 0) == 0)
            subdirectories.push_back(path);
        else if (name.rfind('m', 0) == 0)
            lines += "MATCH: " + shown(path) + "\n";
    }
    for (const std::string& path : subdirectories)
        lines += expected_walk(path);
    return lines;
}

// Hundreds of files in directories of a few dozen, nested, so that a window of look-ahead
// spans several directories at once; among them empty files, files longer than a read, and
// subdirectories with nothing but subdirectories. Every line comes where a walk at each
// file's turn puts it, and the walk leaves nothing open that it opened.
TEST_P(Walk, LinesFollowTheWalksOrderAcrossManyDirectories) {
    int images = 0;
    for (int top = 0; top < 6; ++top) {
        std::string sub = "sub" + std::to_string(top);
        ASSERT_EQ(make_directory(sub), 0);
        ASSERT_EQ(make_directory(sub + "/sub_inner"), 0);
        ASSERT_EQ(make_directory(sub + "/sub_inner/sub_deeper"), 0);
        for (int file = 0; file < 70; ++file) {
            std::string name = std::to_string(file);
            bool image = file % 9 == top;
            std::string contents = file % 2 == 0 ? matching : other_matching;
            if (!image)
                contents = file % 10 == 0 ? std::string() : not_listed + name;
            if (file == 5 && !image)
                contents = std::string(1048576 + 5, 'x');
            write_file(sub + (image ? "/m" : "/f") + name, contents);
            write_file(sub + "/sub_inner/sub_deeper/" + (image ? "m" : "f") + name, contents);
            images += image ? 2 : 0;
        }
    }
    write_file("m_top", matching);
    images += 1;
    // A first walk makes what the look-ahead keeps for the whole run (its io_uring).
    walk();
    std::size_t descriptors_before = windows_system ? 0 : listing_order("/proc/self/fd").size();

    Walked walked = walk();

    std::string expected = expected_walk(".");
    std::string expected_matches;
    std::string expected_progress;
    for (std::size_t at = 0; at < expected.size();) {
        std::size_t end = expected.find('\n', at) + 1;
        std::string line = expected.substr(at, end - at);
        (line.rfind("MATCH: ", 0) == 0 ? expected_matches : expected_progress) += line;
        at = end;
    }
    EXPECT_EQ(walked.out, expected_matches);
    EXPECT_EQ(walked.err, expected_progress);
    EXPECT_EQ(walked.matches, images);
    if (!windows_system) {
        EXPECT_EQ(listing_order("/proc/self/fd").size(), descriptors_before);
    }
}

// A chain of directories deeper than the platform holds descriptors for, a file at every level
// and an image at the bottom: every level is walked in order, also while the look-ahead opens
// and lists the levels below the walk, and nothing is left open.
TEST_P(Walk, ChainDeeperThanTheHeldDescriptorsIsWalkedInOrder) {
    // On Windows the test helpers make directories through the runtime's calls, which stop at
    // MAX_PATH; the program holds no descriptors there, so a shorter chain shows the order.
    const int depth = windows_system ? 40 : 80;
    std::string path = ".";
    std::string expected_err = "Scanning: .\n";
    for (int level = 0; level < depth; ++level) {
        path += "/l" + std::to_string(level);
        ASSERT_EQ(make_directory(path), 0);
        write_file(path + "/file", not_listed + std::to_string(level));
        expected_err += "Scanning: " + shown(path) + "\n";
    }
    write_file(path + "/image", matching);
    walk();
    std::size_t descriptors_before = windows_system ? 0 : listing_order("/proc/self/fd").size();

    Walked walked = walk();

    EXPECT_EQ(walked.out, "MATCH: " + shown(path + "/image") + "\n");
    EXPECT_EQ(walked.err, expected_err);
    EXPECT_EQ(walked.matches, 1);
    if (!windows_system) {
        EXPECT_EQ(listing_order("/proc/self/fd").size(), descriptors_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Reading, Walk, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& tested) {
                             return tested.param ? "Ahead" : "AtItsTurn";
                         });

// Every name the listing of `directory` gives, in its order, the dot entries among them.
std::vector<std::string> every_listed_name(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return names;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated; this listing is the thread's own.
    while (const struct dirent* entry = readdir(listing))
        names.emplace_back(entry->d_name);
    closedir(listing);
    return names;
}

// The listing of "." fails, as one on a damaged disk does, after giving `entries` entries: each
// case cuts it at another place. The directory holds a.bin, sub (which holds c.bin) and b.bin,
// all three matching, and on file systems that list them the two dot entries: five entries, so
// that the failure after five comes in place of the listing's end.
// A file of several reads, and files of a few bytes.
void write_tree_of_reads() {
    write_file("a.bin", matching);
    std::string large(3 * 1048576 + 5, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i % 253);
    write_file("large.bin", large);
    ASSERT_EQ(make_directory("sub"), 0);
    write_file("sub/b.bin", other_matching);
    write_file("sub/c.bin", not_listed);
}

// Reads that a signal interrupts (EINTR) are made again, and a read that gives only part of
// what it was asked is no failure: the walk writes what a walk without them writes.
TEST_P(Walk, InterruptedOrShortReadsGiveTheSameLines) {
    struct Case {
        const char* name;
        FsFault fault;
    };
    const Case cases[] = {
        {"every third read interrupted", {FsCall::read, 3, 3, EINTR}},
        {"every other read interrupted", {FsCall::read, 1, 2, EINTR}},
        {"every other read cut to half", {FsCall::read, 2, 2, 0}},
        {"every read cut to half", {FsCall::read, 1, 1, 0}},
    };
    write_tree_of_reads();
    Walked expected = walk();
    ASSERT_EQ(expected.matches, 2);
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        add_fault(tested.fault);
        Walked walked = walk();
        EXPECT_GT(calls_failed(FsCall::read), 0); // the fault was made
        clear_faults();
        EXPECT_EQ(walked.out, expected.out);
        EXPECT_EQ(walked.err, expected.err);
        EXPECT_EQ(walked.matches, 2);
    }
}

class WalkAtItsTurn : public WalkIn {
  protected:
    bool reads_ahead() const override {
        return false;
    }
};

// An open that finds no descriptor left (EMFILE), of a file or of a directory, is reported with
// the system's reason, and the walk goes on with the rest.
TEST_F(WalkAtItsTurn, OpenThatFindsNoDescriptorIsReportedAndTheWalkGoesOn) {
    write_file("a.bin", matching);
    ASSERT_EQ(make_directory("sub"), 0);
    write_file("sub/b.bin", other_matching);

    add_fault(FsFault{FsCall::open, 1, 0, EMFILE, false, FsOpenMode::read});
    Walked file = walk();
    clear_faults();
    EXPECT_EQ(file.err, "Scanning: .\nError opening file '" + shown("./a.bin") +
                            "'.\nScanning: " + shown("./sub") + "\n");
    EXPECT_EQ(file.out, "Error: " + std::to_string(EMFILE) + ": " + std::strerror(EMFILE) +
                            "\nMATCH: " + shown("./sub/b.bin") + "\n");
    EXPECT_EQ(file.matches, 1);

    // The first directory opened is the start directory.
    add_fault(FsFault{FsCall::open, 2, 0, EMFILE, false, FsOpenMode::directory});
    Walked subdirectory = walk();
    clear_faults();
    EXPECT_EQ(subdirectory.err, "Scanning: .\nError opening directory '" + shown("./sub") + "'.\n");
    EXPECT_EQ(subdirectory.out, "MATCH: " + shown("./a.bin") + "\n");
    EXPECT_EQ(subdirectory.matches, 1);
}

struct ListingFailureCase {
    const char* name;
    std::size_t entries;
};

void PrintTo(const ListingFailureCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const ListingFailureCase listing_failure_cases[] = {
    {"BeforeTheFirstEntry", 0}, {"AfterOneEntry", 1},    {"AfterTwoEntries", 2},
    {"AfterThreeEntries", 3},   {"AfterFourEntries", 4}, {"InPlaceOfTheEnd", 5},
};

// Each case once read at each file's turn and once read ahead.
class WalkOfFailingListing
    : public WalkIn,
      public testing::WithParamInterface<std::tuple<ListingFailureCase, bool>> {
  protected:
    bool reads_ahead() const override {
        return std::get<1>(GetParam());
    }
};

// The entries given before the failure are handled as usual; the failure is reported at once,
// before any subdirectory is walked; the subdirectories given before it are then walked.
TEST_P(WalkOfFailingListing, IsReportedAndWhatItGaveIsWalked) {
    write_file("a.bin", matching);
    ASSERT_EQ(make_directory("sub"), 0);
    write_file("sub/c.bin", other_matching);
    write_file("b.bin", matching);
    const std::vector<std::string> listed = every_listed_name(".");
    const std::size_t entries = std::get<0>(GetParam()).entries;
    // The first listing read is the start directory's, whole before any other: its read after
    // `entries` entries fails, as on a damaged disk.
    add_fault(FsFault{FsCall::next_entry, static_cast<int>(entries) + 1, 0, EIO});

    Walked walked = walk();

    std::string out;
    std::string err = "Scanning: .\n";
    bool sub_given = false;
    int matches = 0;
    for (std::size_t i = 0; i < entries && i < listed.size(); ++i) {
        if (listed[i] == "a.bin" || listed[i] == "b.bin") {
            out += "MATCH: " + shown("./" + listed[i]) + "\n";
            ++matches;
        }
        sub_given = sub_given || listed[i] == "sub";
    }
    if (entries <= listed.size())
        err += "Error reading directory '.'.\n";
    if (sub_given) {
        out += "MATCH: " + shown("./sub/c.bin") + "\n";
        err += "Scanning: " + shown("./sub") + "\n";
        ++matches;
    }
    EXPECT_EQ(walked.out, out);
    EXPECT_EQ(walked.err, err);
    EXPECT_EQ(walked.matches, matches);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, WalkOfFailingListing,
    testing::Combine(testing::ValuesIn(listing_failure_cases), testing::Values(false, true)),
    [](const testing::TestParamInfo<std::tuple<ListingFailureCase, bool>>& tested) {
        return std::string(std::get<0>(tested.param).name) +
               (std::get<1>(tested.param) ? "Ahead" : "AtItsTurn");
    });

} // namespace
