// The sinks: the writing one names nothing before its batch is durable, writes an image once and
// links (or, without links, copies) its other names, and leaves nothing of a file it cannot
// finish; the dry one says what it would do and writes nothing.
#include "restore/sink.h"

#include "faulting_file_system.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string image = "the bytes of one image";

class Sinks : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        AllNames all;
        all.entries = {{reference_sha1(image), "A.png", 1},
                       {reference_sha1("other"), "Other.png", 2},
                       {reference_sha1(image), "B.png", 3},
                       {reference_sha1(image), "C.png", 4}};
        catalogue = catalogue_of(all);
        run.catalogue = &catalogue;
        run.holdings = holdings_of(catalogue);
        run.dest = path_text(root + "/dest");
    }
    void TearDown() override {
        clear_faults();
        if (run.store != nullptr)
            static_cast<void>(close_store(run.store));
        InTemporaryDirectory::TearDown();
    }

    void open_dest() {
        StoreOpen opened = open_store(run.dest, true);
        ASSERT_NE(opened.store, nullptr) << opened.error;
        run.store = opened.store;
    }

    Gift gift_of_image() {
        return Gift{reference_sha1(image),
                    {0, 2, 3},
                    path_text("./a.bin"),
                    StoredTime{1500000000, 250},
                    reinterpret_cast<const unsigned char*>(image.data()),
                    image.size(),
                    nullptr};
    }

    std::vector<std::string> left() const {
        std::vector<std::string> names = listing_order(root + "/dest");
        std::sort(names.begin(), names.end());
        return names;
    }

    Catalogue catalogue;
    Restoring run;
};

TEST_F(Sinks, ImageIsWrittenOnceNamedAfterItsBatchAndLinkedForItsOtherNames) {
    open_dest();
    Gift gift = gift_of_image();
    testing::internal::CaptureStderr();
    writing_sink.give(run, gift);
    // Written and waiting for its batch: no name yet, the names held by it already.
    EXPECT_EQ(left().size(), 1u);
    EXPECT_EQ(run.holdings.absent, 1u);
    writing_sink.finish(run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(left(), (std::vector<std::string>{"A.png", "B.png", "C.png"}));
    StoredEntry a = stored_entry(run.store, path_text("A.png"));
    for (const char* name : {"B.png", "C.png"}) {
        StoredEntry linked = stored_entry(run.store, path_text(name));
        EXPECT_EQ(linked.inode, a.inode) << name;
        EXPECT_EQ(read_file(root + "/dest/" + name), image);
    }
    EXPECT_EQ(a.modified.seconds, 1500000000);
    EXPECT_EQ(run.holdings.names[2].copied_from, path_text("./a.bin"));
    EXPECT_EQ(run.next_index.files.at("C.png").digest, reference_sha1(image));
    EXPECT_EQ(run.next_index.files.at("C.png").size, image.size());
}

// A file system without hard links (FAT): the other names get copies made from the file
// written, each whole and of its own.
TEST_F(Sinks, WithoutLinksTheOtherNamesAreCopiesOfTheFileWritten) {
    open_dest();
    add_fault({FsCall::link, 1, 1, EPERM});
    Gift gift = gift_of_image();
    writing_sink.give(run, gift);
    writing_sink.finish(run);
    EXPECT_GT(calls_failed(FsCall::link), 0);
    clear_faults();
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(left(), (std::vector<std::string>{"A.png", "B.png", "C.png"}));
    StoredEntry a = stored_entry(run.store, path_text("A.png"));
    for (const char* name : {"B.png", "C.png"}) {
        StoredEntry copy = stored_entry(run.store, path_text(name));
        EXPECT_NE(copy.inode, a.inode) << name;
        EXPECT_EQ(copy.modified.seconds, 1500000000) << name;
        EXPECT_EQ(read_file(root + "/dest/" + name), image);
    }
}

// A batch whose sync fails names none of its files, leaves no temporary behind, and gives its
// names back, so that a later source may give them.
TEST_F(Sinks, BatchThatCannotBeMadeDurableNamesNothing) {
    open_dest();
    add_fault({FsCall::sync, 1, 1, EIO});
    Gift gift = gift_of_image();
    testing::internal::CaptureStderr();
    writing_sink.give(run, gift);
    writing_sink.finish(run);
    std::string said = testing::internal::GetCapturedStderr();
    clear_faults();
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(said, "imgrecover_restore: cannot write into " + root +
                        "/dest: " + std::strerror(EIO) + "\n");
    EXPECT_EQ(left(), std::vector<std::string>{});
    EXPECT_EQ(run.holdings.absent, 4u);
    EXPECT_TRUE(run.holdings.names[0].copied_from.empty());
}

// Another writer in DEST swaps the written temporary for a file of its own before the batch is
// named: none of the image's names gets it, and it is said.
TEST_F(Sinks, FileSwappedBeforeTheBatchIsNamedGivesNoName) {
    if (windows_system)
        GTEST_SKIP() << "an open file cannot be replaced on Windows";
    open_dest();
    Gift gift = gift_of_image();
    testing::internal::CaptureStderr();
    writing_sink.give(run, gift);
    std::vector<std::string> staged = left();
    ASSERT_EQ(staged.size(), 1u);
    write_file(root + "/other", "other bytes of the same length!");
    ASSERT_EQ(std::rename((root + "/other").c_str(), (root + "/dest/" + staged[0]).c_str()), 0);
    writing_sink.finish(run);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(run.failed);
    EXPECT_NE(said.find("A.png: another file took the place of the copy"), std::string::npos)
        << said;
    EXPECT_EQ(left(), std::vector<std::string>{});
    EXPECT_EQ(run.holdings.absent, 4u);
    EXPECT_TRUE(run.next_index.files.empty());
}

TEST_F(Sinks, DrySinkSaysWhatItWouldDoAndWritesNothing) {
    Gift gift = gift_of_image();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dry_sink.give(run, gift);
    set_held(run.holdings, 1, Held::other);
    dry_sink.conflict(run, 1);
    dry_sink.conflict(run, 1); // said once
    dry_sink.finish(run);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string dest = root + "/dest" + (windows_system ? "\\" : "/");
    EXPECT_EQ(out, "Would copy ./a.bin to " + dest + "A.png\nWould copy ./a.bin to " + dest +
                       "B.png\nWould copy ./a.bin to " + dest + "C.png\n");
    EXPECT_EQ(err, "imgrecover_restore: " + dest +
                       "Other.png: something else is there already: Other.png would not be "
                       "restored\n");
    EXPECT_FALSE(writing_sink.writes == dry_sink.writes);
    EXPECT_EQ(run.holdings.absent, 0u);
    StoreOpen opened = open_store(run.dest, false);
    EXPECT_EQ(opened.store, nullptr);
    EXPECT_EQ(opened.error, ENOENT);
}

} // namespace
