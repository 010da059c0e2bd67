// Runs the built programs on a tree whose files are not in the page cache, so that their reads
// wait for the device and the program reads ahead of its walk: the streams and the log must be
// those of a run on a warm cache. The tree is on an ext4 image on a loop device with direct I/O,
// mounted again before the run, as `bench/run --cold-by remount` empties the cache: the case
// checks that no page of any file is in the cache when the run starts, and, while the walk is
// held at a file under a lease, that the window has read later files (or, for a build that does
// not read ahead, that it has not). Linux only (loop devices, mincore), as root.
#include "mounted_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ColdCache : public EndToEnd {};

INSTANTIATE_TEST_SUITE_P(Programs, ColdCache, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// The regular files of `paths` that have pages in the page cache, one per line.
std::string cached_files(const std::vector<std::string>& paths) {
    std::string cached;
    for (const std::string& path : paths) {
        Residency residency = page_cache_residency(path);
        if (residency.resident != 0)
            cached += path + ": " + std::to_string(residency.resident) + " of " +
                      std::to_string(residency.pages) + " pages\n";
    }
    return cached;
}

// Eight directories of forty files, some nested, with images among them, an empty file, a FIFO
// and a file longer than a read in each: many more files than the program reads ahead at once.
// The walk is held at the first file of the third directory it walks, after some eighty files
// read from the device.
TEST_P(ColdCache, TreeOffTheCacheGivesTheLinesOfAWarmRun) {
    SKIP_ON_WINDOWS("a Linux loop device");
    LoopDisk disk(dir + "/disk", 64);
    if (!disk.ready)
        SKIP_WITHOUT_FIXTURE() << disk.failure;
    const std::string root = disk.mountpoint;
    write_database(root);
    std::vector<std::string> paths;
    std::string scanned = "Scanning: .\n";
    ASSERT_EQ(mkdir((root + "/top").c_str(), 0755), 0);
    for (int d = 0; d < 8; ++d) {
        std::string name = "d" + std::to_string(d);
        ASSERT_EQ(mkdir((root + "/top/" + name).c_str(), 0755), 0);
        for (int f = 0; f < 40; ++f) {
            std::string file = root + "/top/" + name + "/f" + std::to_string(f);
            if (f == 7) {
                ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
                continue;
            }
            std::string bytes = f % 13 == d ? image_one : not_an_image + std::to_string(f);
            if (f == 3)
                bytes = f % 13 == d ? image_two : std::string(1048576 + 17, 'b');
            if (f == 9)
                bytes.clear();
            write_file(file, bytes);
        }
    }
    // The files in the walk's order, the one it is held at, and those after it.
    std::vector<std::string> files;
    std::string held;
    std::vector<std::string> after_held;
    scanned += "Scanning: ./top\n";
    const std::vector<std::string> subdirectories = listing_order_of(GetParam(), root + "/top");
    for (std::size_t s = 0; s < subdirectories.size(); ++s) {
        const std::string& name = subdirectories[s];
        scanned += "Scanning: ./top/" + name + "\n";
        std::string below = root + "/top/" + name;
        for (const std::string& file : listing_order_of(GetParam(), below)) {
            int f = std::stoi(file.substr(1));
            int d = std::stoi(name.substr(1));
            if (f == 7)
                continue;
            const std::string path = below + "/" + file;
            files.push_back(path);
            if (s == 2 && held.empty())
                held = path;
            else if (!held.empty() && f != 9)
                after_held.push_back(path);
            if (f % 13 == d && f != 9)
                paths.push_back("./top/" + name + "/" + file);
        }
    }
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(disk.mount_again()) << "cannot mount " << disk.device << " again";
    ASSERT_EQ(cached_files(files), "") << "the files are in the cache before the run";

    WriteLease lease(held);
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);
    Outcome cold;
    Child child = start(command_of(GetParam()), root, {});
    collect(child, cold, [&lease] { return lease.breaking(); });
    EXPECT_TRUE(lease.breaking()) << "the program never asked for the lease back";
    // The walk waits at its open of the held file: only reads ahead of it reach later files.
    std::string cached = cached_files(after_held);
    if (IMGRECOVER_READS_AHEAD != 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cached.empty() && std::chrono::steady_clock::now() < deadline) {
            poll(nullptr, 0, 10);
            cached = cached_files(after_held);
        }
        EXPECT_NE(cached, "") << "no file after the held one was read ahead of the walk";
    } else {
        EXPECT_EQ(cached, "") << "files after the held one were read before their turn";
    }
    EXPECT_TRUE(lease.give_back());
    cold.status = finish(child, cold);
    const std::string cold_log = read_file(root + "/MATCH.log");

    Outcome warm = run(command_of(GetParam()), root);

    for (const Outcome* outcome : {&cold, &warm}) {
        SCOPED_TRACE(outcome == &cold ? "cold" : "warm");
        EXPECT_EQ(outcome->out, native(match_lines(paths)));
        EXPECT_EQ(outcome->err,
                  native(banner + walk_head + scanned + summary(static_cast<int>(paths.size()))));
        EXPECT_EQ(outcome->status, 0);
    }
    EXPECT_EQ(cold_log, expected_log(GetParam(), paths));
    EXPECT_EQ(read_file(root + "/MATCH.log"), expected_log(GetParam(), paths));
}

} // namespace
