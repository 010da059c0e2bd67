// The look-ahead window on real files: entries come back in the order they were started, with
// the bytes and outcomes that opening and reading them at their turn gives, and the window
// stays within its bounds and holds nothing once it is emptied or cancelled.
#include "platform/readahead.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

const std::size_t mebibyte = 1048576;

// The process's descriptors, where the system lists them (not on Windows, whose handles the
// tests see through held_open only).
std::size_t open_descriptors() {
    return windows_system ? 0 : listing_order("/proc/self/fd").size();
}

// The bytes of an opened file: the first chunk read ahead, if any, then the rest read at once.
struct ReadBack {
    bool early;
    std::string bytes;
    int error;
};

ReadBack read_back(OpenFile* file) {
    ReadBack back{false, std::string(), 0};
    EarlyChunk early = take_early_chunk(file);
    if (early.fetched) {
        back.early = true;
        back.error = early.read.error;
        back.bytes.append(reinterpret_cast<const char*>(early.bytes), early.read.count);
    }
    std::vector<unsigned char> buffer(mebibyte);
    while (back.error == 0) {
        ChunkRead read = read_chunk(file, buffer.data(), buffer.size());
        if (read.count == 0) {
            back.error = read.error;
            break;
        }
        back.bytes.append(reinterpret_cast<const char*>(buffer.data()), read.count);
    }
    EXPECT_FALSE(take_early_chunk(file).fetched) << "the first chunk is handed out once";
    close_file(file);
    return back;
}

class ReadAhead : public testing::Test {
  protected:
    void SetUp() override {
        read_ahead_at_once(true);
        path = make_temp_dir();
        directory = open_directory(path_text(path));
        ASSERT_NE(directory, nullptr);
        // The mechanism's own descriptor (an io_uring) is made at its first use and kept.
        read_ahead(directory, path_text("nothing by this name"));
        cancel_read_ahead();
        descriptors = open_descriptors();
    }

    void TearDown() override {
        cancel_read_ahead();
        close_directory(directory);
        if (!windows_system) {
            EXPECT_EQ(open_descriptors(), descriptors - 1) << "a descriptor was left open";
        }
        remove_tree(path);
        read_ahead_at_once(false);
    }

    // Starts `names` in order. Returns how many the window took before it was full.
    std::size_t start(const std::vector<std::string>& names) {
        std::size_t started = 0;
        for (const std::string& name : names) {
            if (!read_ahead(directory, path_text(name)))
                break;
            ++started;
        }
        return started;
    }

    // Takes `name`, which must be the oldest entry, and checks that it comes back as an open
    // with `outcome` and `error`. An opened file is read back whole and closed; otherwise, and
    // where the entry was not the oldest, nothing is read.
    ReadBack take_expecting(const std::string& name, OpenOutcome outcome, int error) {
        AheadOpen taken = take_read_ahead(directory, path_text(name));
        EXPECT_TRUE(taken.found) << name << " was not the oldest entry";
        EXPECT_EQ(taken.opened.outcome, outcome);
        EXPECT_EQ(taken.opened.error, error);
        if (!taken.found || taken.opened.outcome != OpenOutcome::opened)
            return ReadBack{false, std::string(), 0};
        return read_back(taken.opened.file);
    }

    std::string path;
    std::size_t descriptors = 0;
    Directory* directory = nullptr;
};

TEST_F(ReadAhead, StartsNothingWithoutAMechanismAndReadsAheadWithOne) {
    write_file(path + "/one", "1");
    EXPECT_EQ(read_ahead_pays(), read_ahead_file_limit > 0);
    EXPECT_EQ(read_ahead(directory, path_text("one")), read_ahead_file_limit > 0);
}

// Every kind of entry the walk may meet, started together: each comes back as its open at its
// turn would be, a regular file with all its bytes, the first chunk fetched ahead where the
// window read it.
TEST_F(ReadAhead, EntriesComeBackInOrderAsTheirOpensWouldBe) {
    if (read_ahead_file_limit == 0)
        GTEST_SKIP() << "built without look-ahead";
    struct Case {
        const char* name;
        std::string bytes; // a regular file's contents
        OpenOutcome outcome;
        int error; // of a failed open
    };
    const std::vector<Case> cases = {
        {"small", "a few bytes", OpenOutcome::opened, 0},
        {"empty", "", OpenOutcome::opened, 0},
        {"page", std::string(4096, 'p'), OpenOutcome::opened, 0},
        {"fifo", "", OpenOutcome::not_regular, 0},
        {"longer_than_a_chunk", std::string(2 * mebibyte + 3, 'l'), OpenOutcome::opened, 0},
        {"subdirectory", "", OpenOutcome::not_regular, 0},
        {"missing", "", OpenOutcome::failed, ENOENT},
        {"last", "the last one", OpenOutcome::opened, 0},
    };
    // Windows has no FIFOs in its directories: that case is left out there.
    std::vector<Case> made;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string at = path + "/" + c.name;
        if (std::string(c.name) == "fifo") {
            if (!make_fifo(at)) {
                ASSERT_TRUE(windows_system) << "cannot make a FIFO";
                continue;
            }
        } else if (std::string(c.name) == "subdirectory") {
            ASSERT_EQ(make_directory(at), 0);
        } else if (c.outcome == OpenOutcome::opened) {
            write_file(at, c.bytes);
        }
        made.push_back(c);
        names.push_back(c.name);
    }
    ASSERT_EQ(start(names), made.size());
    std::size_t fetched = 0;
    for (const Case& c : made) {
        SCOPED_TRACE(c.name);
        ReadBack back = take_expecting(c.name, c.outcome, c.error);
        if (c.outcome != OpenOutcome::opened)
            continue;
        EXPECT_EQ(back.error, 0);
        EXPECT_EQ(back.bytes, c.bytes);
        EXPECT_FALSE(held_open(path + "/" + c.name)) << "still open once closed";
        fetched += back.early ? 1 : 0;
    }
    // Where the system reads for the window (io_uring, Windows' overlapped reads), the first
    // chunk of each of the four files with bytes comes with it; posix_fadvise leaves the reading
    // to the walk.
    EXPECT_LE(fetched, 4u);
    if (windows_system) {
        EXPECT_EQ(fetched, 4u);
    }
}

// The window takes at most its number of files, and once full takes more only after a batch
// of them has been taken, so that they go out together; the first chunks it holds never add
// up to more than its bytes, also when every file would fill a whole chunk.
TEST_F(ReadAhead, WindowStaysWithinItsFilesAndBytes) {
    if (read_ahead_file_limit == 0)
        GTEST_SKIP() << "built without look-ahead";
    struct Case {
        const char* name;
        std::size_t size;
        bool fills_files; // the bytes are no bound: the window holds its number of files
    };
    const Case cases[] = {{"pages", 4096, true}, {"chunks", mebibyte, false}};
    const std::size_t batch = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        const std::string contents(c.size, 'c');
        for (std::size_t i = 0; i < read_ahead_file_limit + batch + 8; ++i) {
            names.push_back(std::string(c.name) + std::to_string(i));
            write_file(path + "/" + names.back(), contents);
        }
        std::size_t started = start(names);
        ASSERT_GT(started, 0u);
        EXPECT_LE(started, read_ahead_file_limit);
        if (c.fills_files) {
            EXPECT_EQ(started, read_ahead_file_limit);
        }
        // One descriptor per file, and one of the directory they are opened from.
        if (!windows_system) {
            EXPECT_LE(open_descriptors(), descriptors + started + 1);
        }
        std::size_t taken = 0;
        auto take_next = [&] {
            AheadOpen ahead = take_read_ahead(directory, path_text(names[taken]));
            EXPECT_LE(read_ahead_bytes_held(), read_ahead_byte_limit);
            ASSERT_TRUE(ahead.found) << names[taken];
            ASSERT_EQ(ahead.opened.outcome, OpenOutcome::opened);
            EXPECT_EQ(read_back(ahead.opened.file).bytes, contents);
            ++taken;
        };
        EXPECT_LE(read_ahead_bytes_held(), read_ahead_byte_limit);
        if (c.fills_files) {
            take_next();
            std::vector<std::string> more(names.begin() + static_cast<long>(started), names.end());
            EXPECT_EQ(start(more), 0u) << "room for one is no batch";
            while (taken < batch)
                take_next();
            EXPECT_EQ(start(more), batch);
            started += batch;
        }
        while (taken < started)
            take_next();
        EXPECT_EQ(read_ahead_bytes_held(), 0u);
    }
}

// Asking for an entry other than the oldest one cancels the whole window: nothing is found,
// every file it opened is closed, and it starts afresh.
TEST_F(ReadAhead, EntryOutOfOrderCancelsTheWindow) {
    if (read_ahead_file_limit == 0)
        GTEST_SKIP() << "built without look-ahead";
    // Larger than a chunk, so that on Windows a first read may still run when it is cancelled.
    const std::vector<std::string> names = {"first", "second", "third"};
    for (const std::string& name : names)
        write_file(path + "/" + name, name + std::string(2 * mebibyte, 'x'));
    ASSERT_EQ(start(names), 3u);
    if (windows_system) {
        // There the window opens each entry when it is started.
        for (const std::string& name : names)
            EXPECT_TRUE(held_open(path + "/" + name)) << name;
    }
    EXPECT_FALSE(take_read_ahead(directory, path_text("second")).found);
    EXPECT_FALSE(take_read_ahead(directory, path_text("third")).found);
    if (!windows_system) {
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    for (const std::string& name : names)
        EXPECT_FALSE(held_open(path + "/" + name)) << name << " left open";
    EXPECT_EQ(read_ahead_files_held(), 0u);
    EXPECT_EQ(read_ahead_bytes_held(), 0u);
    ASSERT_EQ(start({"third"}), 1u);
    AheadOpen again = take_read_ahead(directory, path_text("third"));
    ASSERT_TRUE(again.found);
    ASSERT_EQ(again.opened.outcome, OpenOutcome::opened);
    EXPECT_EQ(read_back(again.opened.file).bytes, "third" + std::string(2 * mebibyte, 'x'));
}

// An open that failed ahead is made again at the entry's turn, so the walk meets what is there
// then: a file created after its start is opened and read whole, and one still missing fails
// as its open at its turn does. (Where io_uring opens the entries, the open itself may only be
// made at the turn.)
TEST_F(ReadAhead, OpenThatFailedAheadIsMadeAgainAtItsTurn) {
    if (read_ahead_file_limit == 0)
        GTEST_SKIP() << "built without look-ahead";
    struct Case {
        const char* name;
        bool created_after_start;
        OpenOutcome outcome;
        int error; // ENOENT: a missing file, on both systems
    };
    const Case cases[] = {
        {"created_after_start", true, OpenOutcome::opened, 0},
        {"still_missing", false, OpenOutcome::failed, ENOENT},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.name);
    ASSERT_EQ(start(names), names.size());
    for (const Case& c : cases) {
        if (c.created_after_start)
            write_file(path + "/" + c.name, c.name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack back = take_expecting(c.name, c.outcome, c.error);
        if (c.outcome != OpenOutcome::opened)
            continue;
        EXPECT_EQ(back.error, 0);
        EXPECT_EQ(back.bytes, c.name);
    }
}

// A first chunk whose read ahead failed on a damaged disk is reported at the file's turn as the
// failed read it was, and the files after it are read as usual.
TEST_F(ReadAhead, ReadThatFailedAheadIsReportedAtItsTurn) {
    write_file(path + "/damaged", std::string(3 * mebibyte, 'd'));
    write_file(path + "/sound", "sound");
    if (!fail_next_read_ahead(AheadFault::damaged_disk))
        GTEST_SKIP() << "this platform's reads ahead cannot be made to fail";
    ASSERT_EQ(start({"damaged", "sound"}), 2u);

    ReadBack back = take_expecting("damaged", OpenOutcome::opened, 0);
    EXPECT_TRUE(back.early);
    EXPECT_EQ(back.bytes, "");
    // A data error (ERROR_CRC) lies in the range the Windows runtime reports as EACCES.
    EXPECT_EQ(back.error, EACCES);

    ReadBack sound_back = take_expecting("sound", OpenOutcome::opened, 0);
    EXPECT_EQ(sound_back.error, 0);
    EXPECT_EQ(sound_back.bytes, "sound");
}

// A read ahead that the system refuses as unsupported turns the look-ahead off without a word:
// that file is opened again and read whole at its turn, the ones already started come back as
// usual, and nothing more is started.
TEST_F(ReadAhead, ReadRefusedAsUnsupportedLeavesTheFilesToTheirTurn) {
    if (read_ahead_file_limit == 0)
        GTEST_SKIP() << "built without look-ahead";
    const std::string refused_bytes(mebibyte + 5, 'r');
    write_file(path + "/refused", refused_bytes);
    write_file(path + "/started_before", "before");
    write_file(path + "/after", "after");
    ASSERT_EQ(start({"started_before"}), 1u);
    if (!fail_next_read_ahead(AheadFault::unsupported))
        GTEST_SKIP() << "this platform's reads ahead cannot be made to fail";
    ASSERT_EQ(start({"refused"}), 1u);
    EXPECT_FALSE(read_ahead_pays());
    EXPECT_EQ(start({"after"}), 0u) << "the look-ahead is off";

    struct Case {
        const char* name;
        std::string bytes;
        bool early; // its first chunk was read ahead
    };
    const Case cases[] = {{"started_before", "before", true}, {"refused", refused_bytes, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack back = take_expecting(c.name, OpenOutcome::opened, 0);
        EXPECT_EQ(back.error, 0);
        EXPECT_EQ(back.early, c.early);
        EXPECT_EQ(back.bytes, c.bytes);
    }
    EXPECT_EQ(read_ahead_bytes_held(), 0u);
}

} // namespace
