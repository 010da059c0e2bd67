// The walk's cursor on a real tree, taken through in the walk's order: the look-ahead window
// runs across directories from the first file on, every file the walk comes to is the one the
// window holds next, and nothing is left open at the end.
#include "walk/lookahead.h"

#include "platform/readahead.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Cursor : public testing::Test {
  protected:
    void SetUp() override {
        read_ahead_at_once(true);
        root = make_temp_dir();
    }

    void TearDown() override {
        end_cursor();
        remove_tree(root);
        read_ahead_at_once(false);
    }

    // Takes `directory`'s listing, its files and then its subdirectories from the cursor, in
    // the walk's order, and checks each file's open and the window at every step.
    void take_tree(Directory* directory, const std::string& path) {
        const Listing& listing = take_listing(directory);
        ASSERT_TRUE(listing.opened) << path;
        const std::vector<PathText> subdirectories = walked_subdirectories(listing);
        std::vector<std::string> names;
        for (const ListedEntry& entry : listing.entries) {
            if (entry.type == EntryType::regular_file)
                names.push_back(path + "/" + std::string(entry.name.begin(), entry.name.end()));
        }
        std::size_t at = 0;
        for (const ListedEntry& entry : listing.entries) {
            if (entry.type != EntryType::regular_file)
                continue;
            std::size_t held = read_ahead_files_held();
            EntryOpen opened = take_entry_open(directory, entry.name);
            ASSERT_EQ(opened.outcome, OpenOutcome::opened) << names[at];
            close_file(opened.file);
            ++taken;
            // The file came out of the window, which holds every file still to come.
            if (read_ahead_file_limit > 0) {
                EXPECT_EQ(held, files - taken + 1) << names[at];
                EXPECT_EQ(read_ahead_files_held(), files - taken) << names[at];
            }
            ++at;
        }
        for (const PathText& name : subdirectories) {
            Directory* subdirectory = take_subdirectory(directory, name);
            ASSERT_NE(subdirectory, nullptr);
            take_tree(subdirectory, path + "/" + std::string(name.begin(), name.end()));
            close_directory(subdirectory);
        }
    }

    std::string root;
    std::size_t files = 0;
    std::size_t taken = 0;
};

// Three directories of a few files below a directory of two, one of them nested: far fewer
// files than the window takes, so all of them are started before the walk reads the first.
TEST_F(Cursor, WindowRunsAheadAcrossDirectoriesInTheWalksOrder) {
    write_file(root + "/a", "a");
    write_file(root + "/b", "b");
    for (const char* sub : {"s1", "s2", "s3"}) {
        ASSERT_EQ(make_directory(root + "/" + sub), 0);
        for (const char* file : {"x", "y", "z"})
            write_file(root + "/" + sub + "/" + file, file);
    }
    ASSERT_EQ(make_directory(root + "/s2/inner"), 0);
    write_file(root + "/s2/inner/deep", "deep");
    files = 2 + 3 * 3 + 1;
    // The process's descriptors, where the system lists them (not on Windows).
    auto descriptors_open = [] {
        return windows_system ? 0 : listing_order("/proc/self/fd").size();
    };
    std::size_t descriptors = descriptors_open();

    Directory* start = open_directory(path_text(root));
    ASSERT_NE(start, nullptr);
    start_cursor(start);
    take_tree(start, root);
    end_cursor();
    close_directory(start);

    EXPECT_EQ(taken, files);
    EXPECT_EQ(read_ahead_files_held(), 0u);
    // The mechanism may keep one descriptor of its own (an io_uring) from its first use.
    EXPECT_LE(descriptors_open(), descriptors + 1);
    for (const char* file : {"a", "b", "s1/x", "s2/y", "s3/z", "s2/inner/deep"})
        EXPECT_FALSE(held_open(root + "/" + file)) << file << " left open";
}

} // namespace
