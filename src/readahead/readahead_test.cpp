// The read-ahead window on real files, through the mechanism this system and build have: entries
// come back in the order they were started, with the bytes and outcomes that opening and reading
// them at their turn gives, also when the mechanism meets a broken disk, a refusal, no
// descriptors or no memory; the window stays within its bounds and holds nothing once emptied;
// and the start rule, which decides when it runs.
#include "readahead/readahead.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::size_t mebibyte = 1048576;

// The process's descriptors, where the system lists them (not on Windows, whose handles the
// tests see through held_open only).
std::size_t open_descriptors() {
    return windows_system ? 0 : listing_order("/proc/self/fd").size();
}

// The bytes of an opened file as read_chunk hands them out, and the failure that ended them.
struct ReadBack {
    std::string bytes;
    int error;
};

ReadBack read_back(OpenFile* file) {
    ReadBack back{std::string(), 0};
    std::vector<unsigned char> buffer(mebibyte);
    for (;;) {
        ChunkRead read = read_chunk(file, buffer.data(), buffer.size());
        if (read.count == 0) {
            back.error = read.error;
            break;
        }
        back.bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
    }
    close_file(file);
    return back;
}

class Window : public testing::Test {
  protected:
    void SetUp() override {
        read_ahead_at_once(true);
        set_read_ahead_limits(full_read_ahead);
        path = make_temp_dir();
        directory = open_directory(path_text(path));
        ASSERT_NE(directory, nullptr);
        // The mechanism's own descriptor (an io_uring) is made at its first use and kept.
        static_cast<void>(read_ahead_mechanism());
        descriptors = open_descriptors();
    }

    void TearDown() override {
        cancel_read_ahead();
        fail_next_read_ahead(AheadFault::none);
        EXPECT_EQ(read_ahead_files_held(), 0u);
        EXPECT_EQ(read_ahead_bytes_held(), 0u);
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor was left open";
        close_directory(directory);
        remove_tree(path);
        read_ahead_at_once(false);
        set_read_ahead_limits(full_read_ahead);
    }

    // Starts `names` in order. Returns how many the window took before it was full.
    std::size_t start(const std::vector<std::string>& names) {
        std::size_t started = 0;
        for (const std::string& name : names) {
            if (!start_read_ahead(directory, path_text(name)))
                break;
            ++started;
        }
        submit_read_ahead();
        return started;
    }

    // Takes `name`, the oldest entry, and checks that it comes back as an open with `outcome`
    // and `error`; an opened file is read back whole and closed.
    ReadBack take_expecting(const std::string& name, OpenOutcome outcome, int error) {
        EntryOpen taken = take_read_ahead(directory, path_text(name));
        EXPECT_EQ(taken.outcome, outcome) << name;
        EXPECT_EQ(taken.error, error) << name;
        if (taken.outcome != OpenOutcome::opened)
            return ReadBack{std::string(), 0};
        return read_back(taken.file);
    }

    std::string path;
    std::size_t descriptors = 0;
    Directory* directory = nullptr;
};

TEST_F(Window, RunsOnlyWhereTheSystemHasAWayToReadAhead) {
    write_file(path + "/one", "1");
    EXPECT_EQ(read_ahead_running(), read_ahead_mechanism() != nullptr);
    EXPECT_EQ(start({"one"}), read_ahead_mechanism() != nullptr ? 1u : 0u);
}

// Every kind of entry the walk may meet, started together: each comes back as its open at its
// turn would be, a regular file with all its bytes.
TEST_F(Window, EntriesComeBackInOrderAsTheirOpensWouldBe) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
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
    for (const Case& c : made) {
        SCOPED_TRACE(c.name);
        ReadBack back = take_expecting(c.name, c.outcome, c.error);
        if (c.outcome != OpenOutcome::opened)
            continue;
        EXPECT_EQ(back.error, 0);
        EXPECT_EQ(back.bytes, c.bytes);
        EXPECT_FALSE(held_open(path + "/" + c.name)) << "still open once closed";
    }
}

// The window takes at most its number of files, and once full takes more only after a batch
// of them has been taken; the first chunks it holds never add up to more than its bytes.
TEST_F(Window, StaysWithinItsFilesAndBytes) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    struct Case {
        const char* name;
        std::size_t size;
        bool fills_files; // the bytes are no bound: the window holds its number of files
    };
    const Case cases[] = {{"pages", 4096, true}, {"chunks", mebibyte, false}};
    const std::size_t batch = 32;
    const std::size_t files = full_read_ahead.files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        const std::string contents(c.size, 'c');
        for (std::size_t i = 0; i < files + batch + 8; ++i) {
            names.push_back(std::string(c.name) + std::to_string(i));
            write_file(path + "/" + names.back(), contents);
        }
        std::size_t started = start(names);
        ASSERT_GT(started, 0u);
        EXPECT_LE(started, files);
        if (c.fills_files) {
            EXPECT_EQ(started, files);
        }
        if (!windows_system) {
            EXPECT_LE(open_descriptors(), descriptors + started);
        }
        std::size_t taken = 0;
        auto take_next = [&] {
            EXPECT_LE(read_ahead_bytes_held(), full_read_ahead.bytes);
            EXPECT_EQ(read_back(take_read_ahead(directory, path_text(names[taken])).file).bytes,
                      contents);
            ++taken;
        };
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

// What the mechanism meets for one entry, and what the window makes of it: the entry itself, and
// the next entry started after it, come back as their opens at their turn, whole; only whether
// the window goes on reading ahead differs.
struct FaultCase {
    const char* name;
    AheadFault fault;
    // Where the mechanism reads the first chunk itself (io_uring, overlapped reads), the failed
    // read it was is reported at the file's turn; posix_fadvise leaves the read to the walk.
    int error_where_fetched;
    bool still_running; // the window reads ahead afterwards
};

void PrintTo(const FaultCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// A bad sector reads as EIO on POSIX and as a data error (ERROR_CRC) on Windows, which the
// runtime's table gives as EACCES.
const FaultCase fault_cases[] = {
    {"DamagedDisk", AheadFault::damaged_disk, windows_system ? EACCES : EIO, true},
    {"RefusedAsUnsupported", AheadFault::unsupported, 0, false},
    {"NoDescriptorsLeft", AheadFault::no_descriptors, 0, true},
    {"NoMemoryForTheFirstChunk", AheadFault::no_memory, 0, false},
};

class WindowFault : public Window, public testing::WithParamInterface<FaultCase> {};

TEST_P(WindowFault, EntryIsReadAtItsTurnAsItWouldBe) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    const FaultCase& tested = GetParam();
    const std::string faulty(mebibyte + 5, 'f');
    write_file(path + "/before", "before");
    write_file(path + "/faulty", faulty);
    write_file(path + "/after", "after");
    ASSERT_EQ(start({"before"}), 1u);
    fail_next_read_ahead(tested.fault);
    ASSERT_EQ(start({"faulty"}), 1u);

    ReadBack before = take_expecting("before", OpenOutcome::opened, 0);
    EXPECT_EQ(before.bytes, "before");
    ReadBack back = take_expecting("faulty", OpenOutcome::opened, 0);
    if (tested.error_where_fetched != 0 && back.error != 0) {
        EXPECT_EQ(back.error, tested.error_where_fetched);
        EXPECT_EQ(back.bytes, "");
    } else {
        EXPECT_EQ(back.error, 0);
        EXPECT_EQ(back.bytes, faulty);
    }
    // What the fault told the window is heeded by the time the entry has been taken.
    EXPECT_EQ(read_ahead_running(), tested.still_running);
    ASSERT_EQ(start({"after"}), tested.still_running ? 1u : 0u);
    if (tested.still_running) {
        ReadBack after = take_expecting("after", OpenOutcome::opened, 0);
        EXPECT_EQ(after.error, 0);
        EXPECT_EQ(after.bytes, "after");
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFault, testing::ValuesIn(fault_cases), case_name<FaultCase>);

// A damaged disk is only seen where the mechanism reads the first chunk itself: there the
// failure is the file's, at its turn, and never the run's.
TEST_F(Window, DamagedDiskIsReportedWhereTheChunkWasFetched) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    write_file(path + "/damaged", std::string(3 * mebibyte, 'd'));
    fail_next_read_ahead(AheadFault::damaged_disk);
    ASSERT_EQ(start({"damaged"}), 1u);
    ReadBack back = take_expecting("damaged", OpenOutcome::opened, 0);
    EXPECT_TRUE(back.error == 0 ? back.bytes.size() == 3 * mebibyte : back.bytes.empty());
}

// An open that failed ahead is made again at the entry's turn, so the walk meets what is there
// then: a file created after its start is opened and read whole, one still missing fails as its
// open at its turn does.
TEST_F(Window, OpenThatFailedAheadIsMadeAgainAtItsTurn) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    ASSERT_EQ(start({"created_after_start", "still_missing"}), 2u);
    write_file(path + "/created_after_start", "created");
    EXPECT_EQ(take_expecting("created_after_start", OpenOutcome::opened, 0).bytes, "created");
    take_expecting("still_missing", OpenOutcome::failed, ENOENT);
}

// Asking for an entry other than the oldest drops the whole window, and the entry is opened at
// once.
TEST_F(Window, EntryOutOfOrderDropsTheWindow) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead";
    for (const char* name : {"first", "second"})
        write_file(path + "/" + name, name);
    ASSERT_EQ(start({"first", "second"}), 2u);
    EXPECT_EQ(take_expecting("second", OpenOutcome::opened, 0).bytes, "second");
    EXPECT_EQ(read_ahead_files_held(), 0u);
    for (const char* name : {"first", "second"})
        EXPECT_FALSE(held_open(path + "/" + name)) << name << " left open";
}

// The start rule over sequences of first reads (w: waited for the device, c: found in memory,
// u: unknown), and whether the window runs after each: it starts after four waits in a row and
// stops after thirty-two reads in a row found in memory; anything else only starts the count
// again.
struct RuleCase {
    const char* name;
    std::string reads;
    std::string running; // after each read: 1 running, 0 not
};

void PrintTo(const RuleCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const RuleCase rule_cases[] = {
    {"WarmTreeNeverStarts", std::string(40, 'c'), std::string(40, '0')},
    {"FourWaitsInARowStart", "wwww", "0001"},
    {"ThreeWaitsDoNotStart", "wwwcwww", "0000000"},
    {"UnknownReadsCountForNothing", "wwuuww", "000001"},
    {"ACachedReadAmongWaitsStartsTheCountAgain", "wwwcwwww", "00000001"},
    {"WarmSubtreeAfterAColdOneStops", "wwww" + std::string(32, 'c'),
     "0001" + std::string(31, '1') + "0"},
    {"AWaitAmongCachedReadsKeepsItRunning", "wwww" + std::string(31, 'c') + "w" + "c",
     "0001" + std::string(33, '1')},
    {"ColdAgainAfterStoppingStartsAgain", "wwww" + std::string(32, 'c') + "wwww",
     "0001" + std::string(31, '1') + "0" + "0001"},
};

class StartRuleOf : public testing::TestWithParam<RuleCase> {};

TEST_P(StartRuleOf, SequenceOfFirstReads) {
    const RuleCase& tested = GetParam();
    ASSERT_EQ(tested.reads.size(), tested.running.size());
    StartRule rule{false, 0, 0};
    std::string running;
    for (char read : tested.reads) {
        FirstRead first = read == 'w'   ? FirstRead::waited
                          : read == 'c' ? FirstRead::cached
                                        : FirstRead::unknown;
        rule = next_start_rule(rule, first);
        running += rule.running ? '1' : '0';
    }
    EXPECT_EQ(running, tested.running);
}

INSTANTIATE_TEST_SUITE_P(Window, StartRuleOf, testing::ValuesIn(rule_cases), case_name<RuleCase>);

// The rule as the window applies it: first reads noted at their turn start it, and a run of
// reads found in memory stops it.
TEST(WindowStart, FollowsTheFirstReadsOfTheWalk) {
    read_ahead_at_once(false);
    EXPECT_FALSE(read_ahead_running());
    for (int i = 0; i < waits_before_start; ++i)
        note_first_read(FirstRead::waited);
    EXPECT_EQ(read_ahead_running(), read_ahead_mechanism() != nullptr);
    for (int i = 0; i < cached_before_stop; ++i)
        note_first_read(FirstRead::cached);
    EXPECT_FALSE(read_ahead_running());
    read_ahead_at_once(false);
}

} // namespace
