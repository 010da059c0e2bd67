// The traversal on real trees: its events in the walk's order, the same whether it looks ahead
// or not; only files that the listing gave as regular files, on a disk's file system, are read
// ahead; and a directory can be listed again, as a deferred listing at its turn needs.
#include "walk/traversal.h"

#include "readahead/readahead.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A mechanism that wraps the system's and records the names it is asked to start; the first reads
// of what it finishes are told as `answer` where the system's did not tell, as a cold disk
// (waited) or a warm one (cached) would.
std::vector<PathText> started;
FirstRead answer = FirstRead::unknown;

AheadRequest* recording_start(Directory* directory, const PathText& name, ChunkBudget* budget) {
    started.push_back(name);
    return read_ahead_mechanism()->start(directory, name, budget);
}

void recording_submit() {
    read_ahead_mechanism()->submit();
}

AheadResult recording_finish(AheadRequest* request) {
    AheadResult result = read_ahead_mechanism()->finish(request);
    if (answer != FirstRead::unknown)
        result.first_read = answer;
    return result;
}

void recording_cancel(AheadRequest* request) {
    read_ahead_mechanism()->cancel(request);
}

const ReadAheadMechanism recording_mechanism = {"recording", recording_start,  recording_submit,
                                                nullptr,     recording_finish, recording_cancel,
                                                nullptr};

// The events of a whole traversal of `start`, one line each: the step, the path and, for a file,
// whether it was read ahead. Files are opened and closed as the walk does, so that the window
// moves on and hears how their first reads went. With `ahead` the window runs from the start;
// with `keep_rule`, by the start rule as the reads noted before have left it; with neither,
// every file is read at its turn.
std::vector<std::string> traverse(const std::string& start, bool ahead, bool keep_rule = false) {
    if (!keep_rule)
        read_ahead_at_once(ahead);
    // Read at their turn, nothing is read ahead whatever the first reads say (under Wine every
    // overlapped read is left pending, which reads as a wait for the disk).
    use_read_ahead_mechanism(ahead || keep_rule ? &recording_mechanism : nullptr);
    started.clear();
    std::size_t taken = 0;
    std::vector<std::string> lines;
    start_traversal(path_text(start));
    for (const WalkEvent* event = &next_event(); event->step != WalkStep::end;
         event = &next_event()) {
        std::string line = std::to_string(static_cast<int>(event->step)) + " " +
                           std::string(event->path.begin(), event->path.end());
        if (event->step == WalkStep::regular_file) {
            // The window starts files in the walk's order, so the next one it started is this
            // one when this one was read ahead.
            const PathText& path = event->path;
            bool was_ahead = taken < started.size() && path.size() > started[taken].size() &&
                             path.compare(path.size() - started[taken].size(),
                                          started[taken].size(), started[taken]) == 0;
            taken += was_ahead ? 1u : 0u;
            line += was_ahead ? " ahead" : "";
            EntryOpen opened = open_event_file(*event);
            if (opened.outcome == OpenOutcome::opened) {
                unsigned char buffer[4096];
                static_cast<void>(read_chunk(opened.file, buffer, sizeof buffer));
                close_event_file(opened.file);
            }
        }
        lines.push_back(line);
    }
    end_traversal();
    use_read_ahead_mechanism(read_ahead_mechanism());
    read_ahead_at_once(false);
    answer = FirstRead::unknown;
    return lines;
}

std::size_t read_ahead_in(const std::vector<std::string>& lines) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(" ahead") != std::string::npos ? 1u : 0u;
    return count;
}

// Strips the read-ahead marks.
std::vector<std::string> steps_of(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        std::size_t mark = line.find(" ahead");
        if (mark != std::string::npos)
            line.erase(mark);
    }
    return lines;
}

class Traversal : public InTemporaryDirectory {};

TEST_F(Traversal, LookingAheadGivesTheSameEventsInTheSameOrder) {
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
    std::size_t read_ahead = read_ahead_in(ahead);
    if (read_ahead_mechanism() != nullptr) {
        EXPECT_GT(read_ahead, 300u) << "the window ran ahead of the walk";
    } else {
        EXPECT_EQ(read_ahead, 0u);
    }
}

// A link is resolved by the status query at the walk's own turn, never read ahead; the file it
// leads to, listed as itself, is.
TEST_F(Traversal, OnlyFilesListedAsRegularAreReadAhead) {
    if (windows_system || read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "symbolic links and a way of reading ahead are needed";
    write_file(root + "/target", "target");
    ASSERT_EQ(make_symlink("target", root + "/link"), 0);
    for (const std::string& line : traverse(root, true)) {
        if (line.find("/link") != std::string::npos) {
            EXPECT_EQ(line.find(" ahead"), std::string::npos) << line;
        }
        if (line.find("/target") != std::string::npos) {
            EXPECT_NE(line.find(" ahead"), std::string::npos) << line;
        }
    }
}

// Once the first reads have waited, the window runs on as long as the files it fetches are told
// as waited for; told as found in memory, it stops after a few dozen. The reads the walk makes of
// the files the window fetched find their data in memory only because of the window, and never
// count as a warm tree.
TEST_F(Traversal, WindowRunsOnAsLongAsItsOwnFirstReadsWait) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    for (int d = 0; d < 4; ++d) {
        std::string sub = root + "/s" + std::to_string(d);
        ASSERT_EQ(make_directory(sub), 0);
        for (int f = 0; f < 50; ++f)
            write_file(sub + "/f" + std::to_string(f), std::to_string(f));
    }
    struct Case {
        const char* name;
        FirstRead told;
        bool all_ahead;
    };
    for (const Case& tested :
         {Case{"cold", FirstRead::waited, true}, Case{"warm", FirstRead::cached, false}}) {
        SCOPED_TRACE(tested.name);
        read_ahead_at_once(false);
        for (int i = 0; i < waits_to_start; ++i)
            note_first_read(FirstRead::waited);
        answer = tested.told;
        std::size_t ahead = read_ahead_in(traverse(root, false, true));
        if (tested.all_ahead) {
            EXPECT_EQ(ahead, 200u);
        } else {
            EXPECT_LT(ahead, 200u);
            EXPECT_GE(ahead, static_cast<std::size_t>(rule_reads - waits_to_keep_going));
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
