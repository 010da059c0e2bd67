// The traversal on real trees: its events in the walk's order, the same whether the file source
// takes files ahead of their turn or not; a link is resolved at its turn; a subtree whose
// ancestor is renamed while the traversal lists ahead is walked whole; and a directory can be
// listed again, as a deferred listing at its turn needs.
#include "walk/traversal.h"

#include "platform/file_system.h"
#include "read_ahead_switch.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Whether this build's file source reads small files whole ahead of their turn (through
// io_uring; posix_fadvise only warms the cache).
#ifdef IMGRECOVER_TEST_READS_WHOLE
const bool reads_whole = true;
#else
const bool reads_whole = false;
#endif

// The events of a whole traversal of `start`, one line each: the step, the path and, for a file
// whose contents came whole from the file source rather than as a file to read, " whole". Files
// are taken and given back as the walk does. With `ahead` the source takes files ahead of their
// turn as the programs do, else every file at its turn. `at_event` is called with each line as it
// is made.
std::vector<std::string> traverse(const std::string& start, bool ahead,
                                  const std::function<void(const std::string&)>& at_event = {}) {
    read_ahead_in_tests(ahead);
    std::vector<std::string> lines;
    Traversal* traversal = start_traversal(path_text(start));
    for (const WalkEvent* event = &next_event(traversal); event->step != WalkStep::end;
         event = &next_event(traversal)) {
        std::string line = std::to_string(static_cast<int>(event->step)) + " " +
                           std::string(event->path.begin(), event->path.end());
        if (event->step == WalkStep::regular_file) {
            FileContents contents = event_file(traversal);
            if (contents.open.outcome == OpenOutcome::opened) {
                line += contents.open.file == nullptr ? " whole" : "";
                if (contents.open.file != nullptr) {
                    unsigned char buffer[4096];
                    static_cast<void>(read_chunk(contents.open.file, buffer, sizeof buffer));
                }
                event_file_done(contents);
            }
        }
        if (at_event)
            at_event(line);
        lines.push_back(line);
    }
    end_traversal(traversal);
    read_ahead_in_tests(true);
    return lines;
}

std::size_t whole_in(const std::vector<std::string>& lines) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(" whole") != std::string::npos ? 1u : 0u;
    return count;
}

// Strips the marks of files read whole ahead.
std::vector<std::string> steps_of(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        std::size_t mark = line.find(" whole");
        if (mark != std::string::npos)
            line.erase(mark);
    }
    return lines;
}

class Traversal : public InTemporaryDirectory {};

// The system's file system, counting the opens of directories.
int directory_opens = 0;

FsOpened counted_open(FsNode* at, const PathText& name, FsOpenMode mode) {
    directory_opens += mode == FsOpenMode::directory ? 1 : 0;
    return system_file_system.open(at, name, mode);
}

// Listing ahead takes fewer descriptors than the walk holds of directories (32): the directory the
// walk is in and the one whose subdirectories it opens keep theirs, so no directory is opened
// again by its path or its ancestors' names. A tree of 48 directories of one file each, whose
// files the window wants all at once, is walked with one open of each directory, taken ahead of
// the walk or not.
TEST_F(Traversal, ListingAheadLeavesTheWalkItsOwnDirectories) {
    const int directories = 48;
    for (int d = 0; d < directories; ++d) {
        std::string sub = root + "/s" + std::to_string(d);
        ASSERT_EQ(make_directory(sub), 0);
        write_file(sub + "/f", std::to_string(d));
    }
    static const FileSystem counting = [] {
        FileSystem table = system_file_system;
        table.open = counted_open;
        return table;
    }();
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "ahead" : "at each turn");
        directory_opens = 0;
        use_file_system(&counting);
        std::vector<std::string> lines = traverse(root, ahead);
        use_file_system(nullptr);
        EXPECT_EQ(lines.size(), 1u + 2u * directories);
        EXPECT_EQ(directory_opens, 1 + directories);
    }
}

TEST_F(Traversal, TakingFilesAheadGivesTheSameEventsInTheSameOrder) {
    for (int d = 0; d < 5; ++d) {
        std::string sub = root + "/s" + std::to_string(d);
        ASSERT_EQ(make_directory(sub), 0);
        ASSERT_EQ(make_directory(sub + "/inner"), 0);
        for (int f = 0; f < 40; ++f) {
            write_file(sub + "/f" + std::to_string(f), std::to_string(f));
            write_file(sub + "/inner/g" + std::to_string(f), std::to_string(f));
        }
    }
    write_file(root + "/top", "top");
    std::vector<std::string> at_turn = traverse(root, false);
    std::vector<std::string> ahead = traverse(root, true);
    EXPECT_EQ(steps_of(ahead), at_turn);
    EXPECT_EQ(at_turn.size(), 1u + 1u + 5u * (2u + 80u));
    EXPECT_EQ(whole_in(at_turn), 0u);
    if (reads_whole) {
        EXPECT_GT(whole_in(ahead), 300u) << "the source read files whole ahead of the walk";
    } else {
        EXPECT_EQ(whole_in(ahead), 0u);
    }
}

// A link is resolved by the status query and opened at the walk's own turn, never read ahead;
// the file it leads to, listed as itself, is.
TEST_F(Traversal, LinkIsOpenedAtItsTurn) {
    if (windows_system || !reads_whole)
        GTEST_SKIP() << "symbolic links and a source that reads files whole ahead are needed";
    write_file(root + "/target", "target");
    ASSERT_EQ(make_symlink("target", root + "/link"), 0);
    for (const std::string& line : traverse(root, true)) {
        if (line.find("/link") != std::string::npos) {
            EXPECT_EQ(line.find(" whole"), std::string::npos) << line;
        }
        if (line.find("/target") != std::string::npos) {
            EXPECT_NE(line.find(" whole"), std::string::npos) << line;
        }
    }
}

// A chain of directories, each with a side directory holding one file, walked while an ancestor
// high up is renamed once the walk is deep down: the directories below were opened relative to
// their parents, so every side file is still found and no directory fails to open, with the
// source taking files ahead or not. Listing ahead gives no directory's descriptor away that the
// walk then opens again by its ancestors' names, through the old name.
TEST_F(Traversal, AncestorRenamedDuringTheWalkLosesNoSubtree) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "Windows opens each directory by its whole path";
    } else {
        const int levels = 120;
        std::string at = root + "/top";
        ASSERT_EQ(make_directory(at), 0);
        std::vector<std::string> chain;
        for (int level = 0; level < levels; ++level) {
            at += "/n";
            ASSERT_EQ(make_directory(at), 0);
            ASSERT_EQ(make_directory(at + "/side"), 0);
            write_file(at + "/side/s", "s");
            write_file(at + "/here", "h");
            chain.push_back(at);
        }
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "ahead" : "at each turn");
            const std::string from = root + (ahead ? "/moved" : "/top");
            const std::string to = root + (ahead ? "/top" : "/moved");
            bool renamed = false;
            std::vector<std::string> lines = traverse(root, ahead, [&](const std::string& line) {
                std::size_t depth = 0;
                for (std::size_t mark = line.find("/n/"); mark != std::string::npos;
                     mark = line.find("/n/", mark + 1))
                    ++depth;
                if (!renamed && depth >= 100 && line.find("/here") != std::string::npos) {
                    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
                    renamed = true;
                }
            });
            EXPECT_TRUE(renamed);
            std::size_t sides = 0;
            const std::string not_opened =
                std::to_string(static_cast<int>(WalkStep::not_opened)) + " ";
            for (const std::string& line : lines) {
                EXPECT_NE(line.compare(0, not_opened.size(), not_opened), 0) << line;
                sides += line.find("/side/s") != std::string::npos ? 1u : 0u;
            }
            EXPECT_EQ(sides, static_cast<std::size_t>(levels));
        }
    }
}

TEST(PseudoFileSystem, IsToldFromADisksFileSystem) {
    struct Case {
        std::string path;
        bool pseudo;
    };
    std::vector<Case> cases = {{make_temp_dir(), false}};
    if (!windows_system) {
        cases.push_back({"/proc/self", true});
        cases.push_back({"/sys/kernel", true});
    }
    for (const Case& tested : cases) {
        Directory* directory = open_directory(path_text(tested.path));
        ASSERT_NE(directory, nullptr) << tested.path;
        EXPECT_EQ(on_pseudo_file_system(directory), tested.pseudo) << tested.path;
        close_directory(directory);
    }
    remove_tree(cases.front().path);
}

// A file system that does not answer statfs (a FUSE share may leave it unanswered) is not taken
// for a pseudo file system, whose kernel always answers: its files are read ahead like a disk's.
TEST(PseudoFileSystem, FileSystemThatDoesNotAnswerStatfsIsADisksForReadingAhead) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "statfs is a POSIX call";
    } else {
        std::string path = make_temp_dir();
        int pseudo = run_without_statfs([&] {
            Directory* directory = open_directory(path_text(path));
            bool found = directory != nullptr && on_pseudo_file_system(directory);
            if (directory != nullptr)
                close_directory(directory);
            return found;
        });
        remove_tree(path);
        if (pseudo < 0) {
            SKIP_WITHOUT_FIXTURE() << "statfs cannot be refused here (no seccomp filter)";
        }
        EXPECT_EQ(pseudo, 0);
    }
}

// A directory listed a second time gives every entry again, from the first.
TEST_F(Traversal, DirectoryListedTwiceGivesTheSameEntries) {
    for (const char* name : {"one", "two", "three"})
        write_file(root + "/" + name, name);
    Directory* directory = open_directory(path_text(root));
    ASSERT_NE(directory, nullptr);
    auto names = [&] {
        std::vector<PathText> listed;
        DirectoryListing* listing = open_listing(directory);
        EXPECT_NE(listing, nullptr);
        PathText name;
        EntryType type = EntryType::unknown;
        while (listing != nullptr && next_entry(listing, name, &type) == ListingStep::entry)
            listed.push_back(name);
        if (listing != nullptr)
            close_listing(listing);
        return listed;
    };
    std::vector<PathText> first = names();
    EXPECT_GE(first.size(), 3u);
    EXPECT_EQ(names(), first);
    close_directory(directory);
}

} // namespace
