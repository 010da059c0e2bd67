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

// The events of a whole traversal of `start`, one line each: the step, the path and, for a file,
// whether it was read ahead.
std::vector<std::string> traverse(const std::string& start, bool ahead) {
    read_ahead_at_once(ahead);
    std::vector<std::string> lines;
    start_traversal(path_text(start));
    for (const WalkEvent* event = &next_event(); event->step != WalkStep::end;
         event = &next_event()) {
        std::string line = std::to_string(static_cast<int>(event->step)) + " " +
                           std::string(event->path.begin(), event->path.end());
        if (event->step == WalkStep::regular_file) {
            line += event->read_ahead ? " ahead" : "";
            // Taken as the walk takes it, so that the window moves on.
            EntryOpen opened = event->read_ahead ? take_read_ahead(event->directory, event->name)
                                                 : open_entry(event->directory, event->name);
            if (opened.outcome == OpenOutcome::opened)
                close_file(opened.file);
        }
        lines.push_back(line);
    }
    end_traversal();
    read_ahead_at_once(false);
    return lines;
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
    std::size_t read_ahead = 0;
    for (const std::string& line : ahead)
        read_ahead += line.find(" ahead") != std::string::npos ? 1u : 0u;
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
