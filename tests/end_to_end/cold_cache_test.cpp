// Runs the built programs on a tree whose files are not in the page cache, so that their reads
// wait for the device and the program reads ahead of its walk: the streams and the log must be
// those of a run on a warm cache. The files are put out of the cache with posix_fadvise, which
// needs no privilege; where the file system keeps them all the same (tmpfs) the run is a warm
// one and shows the same. POSIX calls only, so the cases are skipped for Windows programs.
#include "program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ColdCache : public EndToEnd {};

INSTANTIATE_TEST_SUITE_P(Programs, ColdCache, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// Writes `bytes` to `path`, on the disk, then drops its pages from the page cache.
void write_uncached(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return;
    }
    EXPECT_EQ(fdatasync(descriptor), 0);
    EXPECT_EQ(posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED), 0);
    close(descriptor);
}

// Eight directories of forty files, some nested, with images among them, an empty file, a FIFO
// and a file longer than a read in each: many more files than the program reads ahead at once.
TEST_P(ColdCache, TreeOffTheCacheGivesTheLinesOfAWarmRun) {
    SKIP_ON_WINDOWS("the cache is emptied through posix_fadvise");
    write_database(dir);
    std::vector<std::string> paths;
    std::string scanned = "Scanning: .\n";
    ASSERT_EQ(mkdir((dir + "/top").c_str(), 0755), 0);
    std::vector<std::string> subdirectories;
    for (int d = 0; d < 8; ++d) {
        std::string name = "d" + std::to_string(d);
        ASSERT_EQ(mkdir((dir + "/top/" + name).c_str(), 0755), 0);
        for (int f = 0; f < 40; ++f) {
            std::string file = dir + "/top/" + name + "/f" + std::to_string(f);
            if (f == 7) {
                ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
                continue;
            }
            std::string bytes = f % 13 == d ? image_one : not_an_image + std::to_string(f);
            if (f == 3)
                bytes = f % 13 == d ? image_two : std::string(1048576 + 17, 'b');
            if (f == 9)
                bytes.clear();
            write_uncached(file, bytes);
        }
    }
    scanned += "Scanning: ./top\n";
    for (const std::string& name : listing_order_of(GetParam(), dir + "/top")) {
        scanned += "Scanning: ./top/" + name + "\n";
        std::string below = dir + "/top/" + name;
        for (const std::string& file : listing_order_of(GetParam(), below)) {
            int f = std::stoi(file.substr(1));
            int d = std::stoi(name.substr(1));
            if (f % 13 == d && f != 7 && f != 9)
                paths.push_back("./top/" + name + "/" + file);
        }
    }

    Outcome cold = run_here();
    Outcome warm = run_here();

    for (const Outcome* outcome : {&cold, &warm}) {
        SCOPED_TRACE(outcome == &cold ? "cold" : "warm");
        EXPECT_EQ(outcome->out, native(match_lines(paths)));
        EXPECT_EQ(outcome->err,
                  native(banner + walk_head + scanned + summary(static_cast<int>(paths.size()))));
        EXPECT_EQ(outcome->status, 0);
    }
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
}

} // namespace
