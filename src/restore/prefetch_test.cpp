// The sources read ahead: each path's status and, for a file that holds in memory and that the
// index does not know, its digest and bytes, taken in order; paths passed over cost the window
// nothing, and a window smaller than the paths never holds the run up.
#include "restore/prefetch.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

class ReadAhead : public InTemporaryDirectory {};

TEST_F(ReadAhead, EachPathIsFoundInOrderAndReadOnlyWhereTheRunNeedsIt) {
    std::vector<std::string> contents;
    std::vector<PathText> paths;
    for (int i = 0; i < 40; ++i) {
        contents.push_back(
            std::string(static_cast<std::size_t>(1000 + i * 37), static_cast<char>('a' + i % 26)));
        write_file(root + "/f" + std::to_string(i), contents.back());
        paths.push_back(path_text(root + "/f" + std::to_string(i)));
    }
    write_file(root + "/large", std::string(5000, 'L'));
    paths.push_back(path_text(root + "/large"));   // 40: past the bound
    paths.push_back(path_text(root + "/missing")); // 41
    paths.push_back(PathText());                   // 42: no source
    Index index;
    SourceStatus known = source_status(paths[3]);
    index.sources[source_key(system_bytes(paths[3]), known.size, known.modified)] =
        reference_sha1(contents[3]);

    // A window of 4 paths and 3000 bytes: far less than the paths ahead.
    Prefetch* prefetch = prefetch_start(paths, &index, PrefetchBounds{3, 4, 3000, 4096});
    ASSERT_NE(prefetch, nullptr);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(k);
        if (k % 7 == 5)
            continue; // the run passes this path over
        Prefetched found;
        prefetch_take(prefetch, k, &found);
        if (k < 40 && k != 3) {
            ASSERT_TRUE(found.read);
            EXPECT_EQ(found.source.outcome, SourceOutcome::read);
            EXPECT_EQ(found.source.digest, reference_sha1(contents[k]));
            EXPECT_EQ(std::string(found.bytes.begin(), found.bytes.end()), contents[k]);
            prefetch_give_back(prefetch, &found.bytes);
        } else if (k == 3) {
            EXPECT_TRUE(found.status.known); // the index knows it: its status only
            EXPECT_FALSE(found.read);
        } else if (k == 40) {
            EXPECT_EQ(found.status.size, 5000u);
            EXPECT_FALSE(found.read);
        } else if (k == 41) {
            EXPECT_FALSE(found.status.known);
            EXPECT_EQ(found.status.error, ENOENT);
            EXPECT_FALSE(found.read);
        } else {
            EXPECT_FALSE(found.read);
        }
    }
    prefetch_stop(prefetch);
}

// The run may end before it took every path: the threads end all the same.
TEST_F(ReadAhead, StopsBeforeEveryPathIsTaken) {
    std::vector<PathText> paths;
    for (int i = 0; i < 100; ++i) {
        write_file(root + "/f" + std::to_string(i), "bytes " + std::to_string(i));
        paths.push_back(path_text(root + "/f" + std::to_string(i)));
    }
    Index index;
    Prefetch* prefetch = prefetch_start(paths, &index, PrefetchBounds{4, 8, 1 << 20, 1 << 20});
    ASSERT_NE(prefetch, nullptr);
    Prefetched found;
    prefetch_take(prefetch, 10, &found);
    EXPECT_EQ(found.source.digest, reference_sha1("bytes 10"));
    prefetch_stop(prefetch);
}

// A run that passes over more paths than the window holds (a stretch of DEST's own copies) moves
// the window on: the threads take up the path it waits for. A run held up ends the test program.
TEST_F(ReadAhead, RunThatPassesOverMoreThanTheWindowIsNotHeldUp) {
    std::vector<PathText> paths;
    for (int i = 0; i < 30; ++i) {
        write_file(root + "/f" + std::to_string(i), "bytes " + std::to_string(i));
        paths.push_back(path_text(root + "/f" + std::to_string(i)));
    }
    Index index;
    Prefetch* prefetch = prefetch_start(paths, &index, PrefetchBounds{2, 2, 1 << 20, 1 << 20});
    ASSERT_NE(prefetch, nullptr);
    Prefetched found;
    prefetch_take(prefetch, 0, &found);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the window fills
    std::future<std::string> later = std::async(std::launch::async, [prefetch] {
        Prefetched taken;
        prefetch_take(prefetch, 25, &taken);
        return taken.source.digest;
    });
    if (later.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "the run waits for a path no thread takes up\n");
        std::_Exit(1);
    }
    EXPECT_EQ(later.get(), reference_sha1("bytes 25"));
    prefetch_stop(prefetch);
}

} // namespace
