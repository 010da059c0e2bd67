// The restore run over a file system that fails as a broken or full disk, a signal or a file
// system without renames that never replace would make it fail: a run either gives DEST its
// image whole, as a run without the faults does, or exits with 1 and leaves nothing under the
// image's name nor any temporary file.
#include "restore/restore.h"

#include "platform/store.h"

#include "faulting_file_system.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Ran {
    int status;
    std::string out;
    std::string err;
};

class RestoreOverFaults : public InTemporaryDirectory {
  protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        previous = enter_directory(root);
        image.assign(300000, '\0');
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
        write_file("a.bin", image);
        write_file("quarrowfix.dat", reference_sha1(image) + "  One.png\n");
        write_file("MATCH.log",
                   std::string("List of files matching the Quarrow wiki database:\n\n") +
                       (windows_system ? ".\\a.bin\n" : "./a.bin\n"));
    }

    void TearDown() override {
        clear_faults();
        enter_directory(previous);
        InTemporaryDirectory::TearDown();
    }

    static Ran restore() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Ran ran;
        ran.status = run_restore({PT("dest")});
        ran.err = testing::internal::GetCapturedStderr();
        ran.out = testing::internal::GetCapturedStdout();
        return ran;
    }

    void expect_duplicates_not_copied();

    std::string previous;
    std::string image;
};

struct Case {
    const char* name;
    std::vector<FsFault> faults; // the first fires where more than one would
    int error;                   // 0: the run restores the image; else the errno it fails with
};

TEST_F(RestoreOverFaults, CopyIsWholeOrFailsLeavingNothingUnderItsName) {
    const FsFault half_writes{FsCall::write, 1, 1, 0};
    const Case cases[] = {
        {"no fault", {}, 0},
        {"every other write interrupted, the others cut to half",
         {{FsCall::write, 1, 2, EINTR}, half_writes},
         0},
        {"every other read interrupted", {{FsCall::read, 1, 2, EINTR}}, 0},
        {"every read cut to half", {{FsCall::read, 1, 1, 0}}, 0},
        {"a rename without replacing not supported",
         {{FsCall::rename_noreplace, 1, 1, ENOTSUP}},
         0},
        {"no rename without replacing, nor links (vfat)",
         {{FsCall::rename_noreplace, 1, 1, EINVAL}, {FsCall::link, 1, 1, EPERM}},
         0},
        {"disk full after two short writes", {{FsCall::write, 3, 1, ENOSPC}, half_writes}, ENOSPC},
        {"a write into DEST that fails for good", {{FsCall::write, 1, 1, EIO}}, EIO},
        {"the copy's sync fails", {{FsCall::sync, 1, 0, EIO}}, EIO},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        remove_tree(root + "/dest");
        for (const FsFault& fault : tested.faults)
            add_fault(fault);
        Ran ran = restore();
        for (const FsFault& fault : tested.faults)
            EXPECT_GT(calls_failed(fault.call), 0) << "the fault was not made";
        clear_faults();
        std::vector<std::string> left = listing_order(root + "/dest");
        if (tested.error == 0) {
            EXPECT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(ran.err, "");
            EXPECT_TRUE(read_file(root + "/dest/One.png") == image);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{".imgrecover_restore.index",
                                                      ".imgrecover_restore.lock", "One.png"}));
        } else {
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.err.find(std::string("imgrecover_restore: cannot write into dest: ") +
                                   std::strerror(tested.error) + "\n"),
                      std::string::npos)
                << ran.err;
            for (const std::string& name : left) {
                EXPECT_NE(name, "One.png");
                EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            }
        }
    }
}

// A second run into a DEST that another run holds says so and exits 2, and leaves that run's
// temporary file alone.
TEST_F(RestoreOverFaults, SecondRunIntoOneDestSaysSoAndTouchesNothing) {
    StoreOpen other = open_store(path_text("dest"), true);
    ASSERT_NE(other.store, nullptr);
    ASSERT_EQ(lock_store(other.store, path_text(".imgrecover_restore.lock")).outcome,
              StoreLock::locked);
    write_file(root + "/dest/.imgrecover_restore.99999.1.part", "the other run's copy");
    Ran ran = restore();
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "imgrecover_restore: dest is in use by another run of imgrecover_restore\n");
    EXPECT_EQ(ran.out, "");
    std::vector<std::string> left = listing_order(root + "/dest");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".imgrecover_restore.99999.1.part",
                                              ".imgrecover_restore.lock"}));
    EXPECT_EQ(close_store(other.store), 0);

    Ran after = restore(); // the lock given back, the next run clears what is left
    EXPECT_EQ(after.status, 0) << after.err;
    left = listing_order(root + "/dest");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".imgrecover_restore.index",
                                              ".imgrecover_restore.lock", "One.png"}));
}

// Sources that are copies of an image DEST holds already are digested, never copied: no file is
// written but the index, and nothing is removed (a name still lacks its image all the while).
// An image too large to hold in memory (over 32 MiB) is read a second time only where a name
// needs it, so its copies are not staged either.
TEST_F(RestoreOverFaults, DuplicatesOfAnImageInDestAreNotCopied) {
    expect_duplicates_not_copied();
}

TEST_F(RestoreOverFaults, DuplicatesOfAnImageTooLargeToHoldAreNotCopied) {
    image.assign((33u << 20) + 7, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    write_file("a.bin", image);
    expect_duplicates_not_copied();
    // A large image that a name needs is still restored whole, from its second read.
    write_file("quarrowfix.dat",
               reference_sha1(image) + "  One.png\n" + reference_sha1(image) + "  Two.png\n");
    Ran ran = restore();
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(read_file(root + "/dest/Two.png") == image);
}

void RestoreOverFaults::expect_duplicates_not_copied() {
    write_file("quarrowfix.dat", reference_sha1(image) + "  One.png\n" +
                                     reference_sha1("never found") + "  Gone.png\n");
    ASSERT_EQ(restore().status, 0); // Gone.png is missing, its image not found
    write_file("b.bin", image);
    write_file("c.bin", image);
    const std::string sep = windows_system ? "\\" : "/";
    write_file("MATCH.log", "List:\n\n." + sep + "a.bin\n." + sep + "b.bin\n." + sep + "c.bin\n");
    add_fault({FsCall::remove, 1000000, 0, EIO}); // counts the calls, fails none
    Ran ran = restore();
    int removed = calls_made(FsCall::remove);
    int written = calls_made(FsCall::write);
    clear_faults();
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(written, 1); // the index, which now knows the two new sources
    EXPECT_TRUE(read_file(root + "/dest/One.png") == image);
}

// A disk seen in any earlier run is not read again where nothing changed: one path that holds
// another file on each of two disks, mounted in turn, is two sources in the index.
TEST_F(RestoreOverFaults, RerunOnADiskSeenBeforeOpensNoUnchangedSource) {
    const std::string other = image.substr(1000) + "another image";
    write_file("quarrowfix.dat", reference_sha1(image) + "  One.png\n" + reference_sha1(other) +
                                     "  Two.png\n" + reference_sha1("never found") +
                                     "  Gone.png\n");
    ASSERT_EQ(make_directory(root + "/disk1"), 0);
    ASSERT_EQ(make_directory(root + "/disk2"), 0);
    write_file(root + "/disk1/a.bin", image);
    write_file(root + "/disk2/a.bin", other);
    const std::string sep = windows_system ? "\\" : "/";
    write_file("MATCH.log", "List:\n\n." + sep + "disk" + sep + "a.bin\n");
    auto mount = [this](const std::string& from, const std::string& to) {
        ASSERT_EQ(std::rename((root + "/" + from).c_str(), (root + "/" + to).c_str()), 0);
    };
    mount("disk1", "disk");
    EXPECT_EQ(restore().status, 0);
    mount("disk", "disk1");
    mount("disk2", "disk");
    EXPECT_EQ(restore().status, 0);
    mount("disk", "disk2");
    mount("disk1", "disk");
    add_fault({FsCall::open, 1, 1, EACCES, false, FsOpenMode::read}); // any source opened fails
    Ran ran = restore();
    int opened = calls_failed(FsCall::open);
    clear_faults();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 0);
    EXPECT_TRUE(read_file(root + "/dest/One.png") == image);
    EXPECT_TRUE(read_file(root + "/dest/Two.png") == other);
}

// A source dated before 1970 or after 2262 gives its copy its own time.
TEST_F(RestoreOverFaults, SourceOfAnyYearKeepsItsTime) {
    const StoredTime times[] = {{-2, 500000000}, {10413792000LL, 123456700}};
    for (const StoredTime& time : times) {
        SCOPED_TRACE(time.seconds);
        remove_tree(root + "/dest");
        ASSERT_EQ(std::remove((root + "/a.bin").c_str()), 0);
        StoreOpen here = open_store(path_text(root), false);
        ASSERT_NE(here.store, nullptr);
        StoreCreate created = create_stored_file(here.store, path_text("a.bin"));
        ASSERT_NE(created.file, nullptr);
        ASSERT_EQ(write_stored_file(created.file,
                                    reinterpret_cast<const unsigned char*>(image.data()),
                                    image.size()),
                  0);
        ASSERT_EQ(finish_stored_file(created.file, &time), 0);
        EXPECT_EQ(close_store(here.store), 0);
        Ran ran = restore();
        EXPECT_EQ(ran.status, 0) << ran.err;
        StoreOpen dest = open_store(path_text(root + "/dest"), false);
        ASSERT_NE(dest.store, nullptr);
        StoredEntry copy = stored_entry(dest.store, path_text("One.png"));
        EXPECT_EQ(copy.modified.seconds, time.seconds);
        EXPECT_EQ(copy.modified.nanoseconds, time.nanoseconds);
        EXPECT_EQ(close_store(dest.store), 0);
    }
}

} // namespace
