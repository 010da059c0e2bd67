// Staged files in a real DEST: created under a name of this process that nothing had, committed
// only where the final name is free and only as the file written, rolled back to nothing, those
// still staged removed on a fatal signal, and those of earlier runs cleared.
#include "restore/staged_file.h"

#include "platform/process.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Staged : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        StoreOpen opened = open_store(path_text(root + "/dest"), true);
        ASSERT_NE(opened.store, nullptr) << opened.error;
        store = opened.store;
    }
    void TearDown() override {
        if (store != nullptr) {
            EXPECT_EQ(close_store(store), 0);
        }
        InTemporaryDirectory::TearDown();
    }

    // A staged file holding `bytes`, sealed with a time of 2017.
    StagedFile* staged_with(const std::string& bytes) {
        Staging staging = staged_create(store);
        EXPECT_NE(staging.staged, nullptr) << staging.error;
        if (staging.staged == nullptr)
            return nullptr;
        EXPECT_EQ(staged_write(staging.staged, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()),
                  0);
        EXPECT_EQ(staged_seal(staging.staged, StoredTime{1500000000, 0}), 0);
        return staging.staged;
    }

    std::vector<std::string> left() const {
        std::vector<std::string> names = listing_order(root + "/dest");
        std::sort(names.begin(), names.end());
        return names;
    }

    ::Store* store = nullptr;
};

// Two runs into one DEST never share a temporary name: it holds the process's number.
TEST_F(Staged, TemporaryNamesHoldTheProcessAndAreNeverReused) {
    StagedFile* first = staged_with("one");
    StagedFile* second = staged_with("two");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string process = ".imgrecover_restore." + std::to_string(process_number()) + ".";
    EXPECT_EQ(system_bytes(first->name).compare(0, process.size(), process), 0)
        << system_bytes(first->name);
    EXPECT_NE(first->name, second->name);
    EXPECT_TRUE(is_staged_name(first->name));
    staged_roll_back(store, first);
    staged_roll_back(store, second);
    EXPECT_EQ(left(), std::vector<std::string>{});
}

TEST_F(Staged, CommitNamesTheFileWrittenOnlyWhereTheNameIsFree) {
    write_file(root + "/dest/Taken.png", "the user's");
    StagedFile* staged = staged_with("image bytes");
    ASSERT_NE(staged, nullptr);
    PathText temporary = staged->name;
    EXPECT_EQ(staged_commit(store, staged, path_text("Taken.png")).outcome, Commit::taken);
    EXPECT_EQ(read_file(root + "/dest/Taken.png"), "the user's");
    EXPECT_EQ(stored_entry(store, temporary).kind, StoredKind::regular);

    EXPECT_EQ(staged_commit(store, staged, path_text("Image.png")).outcome, Commit::placed);
    EXPECT_EQ(staged_link(store, staged, path_text("Image.png"), path_text("Again.png")).outcome,
              Commit::placed);
    EXPECT_EQ(staged_link(store, staged, path_text("Image.png"), path_text("Taken.png")).outcome,
              Commit::taken);
    EXPECT_EQ(staged_close(staged), 0);
    EXPECT_EQ(read_file(root + "/dest/Image.png"), "image bytes");
    EXPECT_EQ(read_file(root + "/dest/Again.png"), "image bytes");
    StoredEntry image = stored_entry(store, path_text("Image.png"));
    StoredEntry again = stored_entry(store, path_text("Again.png"));
    EXPECT_EQ(image.inode, again.inode);
    EXPECT_EQ(image.modified.seconds, 1500000000);
    EXPECT_EQ(stored_entry(store, temporary).kind, StoredKind::absent);
    EXPECT_EQ(left(), (std::vector<std::string>{"Again.png", "Image.png", "Taken.png"}));
}

// Another writer in DEST that puts a file of its own (or a link) under the temporary name
// before the commit gets nothing named: the rename's result is not the file written, and it is
// taken away from the name again.
TEST_F(Staged, FileSwappedUnderTheTemporaryNameIsNeverNamed) {
    if (windows_system)
        GTEST_SKIP() << "an open file cannot be replaced on Windows";
    const std::string swaps[] = {"a file", "a link"};
    for (const std::string& swap : swaps) {
        SCOPED_TRACE(swap);
        StagedFile* staged = staged_with("image bytes");
        ASSERT_NE(staged, nullptr);
        std::string temporary = root + "/dest/" + system_bytes(staged->name);
        if (swap == "a file") {
            write_file(root + "/other", "other bytes");
            ASSERT_EQ(std::rename((root + "/other").c_str(), temporary.c_str()), 0);
        } else {
            ASSERT_EQ(std::remove(temporary.c_str()), 0);
            ASSERT_EQ(make_symlink(root + "/outside", temporary), 0);
        }
        EXPECT_EQ(staged_commit(store, staged, path_text("Image.png")).outcome, Commit::swapped);
        EXPECT_EQ(stored_entry(store, path_text("Image.png")).kind, StoredKind::absent);
        staged_roll_back(store, staged);
        EXPECT_EQ(left(), std::vector<std::string>{});
    }
}

// What a fatal signal removes: the temporary names of the files still staged, not a name that a
// commit or a roll back gave up (which may hold another's file by then), nor a committed file.
TEST_F(Staged, SignalRemovesOnlyTheTemporariesStillStaged) {
    StagedFile* committed = staged_with("committed");
    StagedFile* open = staged_with("still staged");
    StagedFile* rolled = staged_with("rolled back");
    ASSERT_NE(committed, nullptr);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(rolled, nullptr);
    std::string given_up = system_bytes(rolled->name);
    std::string moved = system_bytes(committed->name);
    EXPECT_EQ(staged_commit(store, committed, path_text("Image.png")).outcome, Commit::placed);
    staged_roll_back(store, rolled);
    write_file(root + "/dest/" + given_up, "another's");
    write_file(root + "/dest/" + moved, "another's too");

    staged_remove_on_signal();
    EXPECT_EQ(staged_close(open), 0);
    EXPECT_EQ(staged_close(committed), 0);
    std::vector<std::string> expected = {given_up, moved, "Image.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left(), expected);
    EXPECT_EQ(read_file(root + "/dest/Image.png"), "committed");
}

TEST_F(Staged, EarlierRunsTemporariesAreClearedAndNothingElse) {
    write_file(root + "/dest/.imgrecover_restore.4242.1.part", "left by a run that ended");
    write_file(root + "/dest/.imgrecover_restore.1.1.part", "left by an older run");
    write_file(root + "/dest/.imgrecover_restore.index", "the index");
    write_file(root + "/dest/Image.png", "an image");
    write_file(root + "/dest/x.part", "the user's");
    clear_staged_files(store);
    EXPECT_EQ(left(),
              (std::vector<std::string>{".imgrecover_restore.index", "Image.png", "x.part"}));
}

} // namespace
