// The restore run over a file system that fails as a broken or full disk, a signal or a file
// system without renames that never replace would make it fail: a run either gives DEST its
// image whole, as a run without the faults does, or exits with 1 and leaves nothing under the
// image's name nor any temporary file.
#include "restore/restore.h"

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

} // namespace
