// The read-ahead window on real files, through every mechanism this system and build have (one
// contract for all): entries come back in the order they were started, with the bytes and
// outcomes that opening and reading them at their turn gives, also when a file changed since it
// was read ahead or lies on another file system; the window stays within its bounds and holds
// nothing once emptied. Through a test mechanism that wraps the system's, the faults of a broken
// disk, a refusal, no descriptors or no memory. And the start rule, which decides when it runs.
#include "readahead/readahead.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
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

// The window reading ahead from its first entry through `mechanism()`.
class Window : public testing::Test {
  protected:
    virtual const ReadAheadMechanism* mechanism() const = 0;

    void SetUp() override {
        read_ahead_at_once(true);
        set_read_ahead_limits(full_read_ahead);
        use_read_ahead_mechanism(mechanism());
        path = make_temp_dir();
        directory = open_directory(path_text(path));
        ASSERT_NE(directory, nullptr);
        // The mechanisms' own descriptors (an io_uring) are made at their first use and kept.
        static_cast<void>(read_ahead_mechanisms());
        descriptors = open_descriptors();
    }

    void TearDown() override {
        cancel_read_ahead();
        EXPECT_EQ(read_ahead_files_held(), 0u);
        EXPECT_EQ(read_ahead_bytes_held(), 0u);
        EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor was left open";
        close_directory(directory);
        remove_tree(path);
        read_ahead_at_once(false);
        set_read_ahead_limits(full_read_ahead);
        use_read_ahead_mechanism(read_ahead_mechanism());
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

// The contract every mechanism of the build keeps, each through the window.
class Mechanism : public Window, public testing::WithParamInterface<const ReadAheadMechanism*> {
  protected:
    const ReadAheadMechanism* mechanism() const override {
        return GetParam();
    }
};

std::string mechanism_name(const testing::TestParamInfo<const ReadAheadMechanism*>& tested) {
    std::string name;
    for (const char* c = tested.param->name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Window, Mechanism, testing::ValuesIn(read_ahead_mechanisms()),
                         mechanism_name);
// A build without read-ahead has no mechanism to test.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Mechanism);

class WithoutMechanism : public Window {
  protected:
    const ReadAheadMechanism* mechanism() const override {
        return nullptr;
    }
};

TEST_F(WithoutMechanism, NothingIsStarted) {
    write_file(path + "/one", "1");
    EXPECT_FALSE(read_ahead_running());
    EXPECT_EQ(start({"one"}), 0u);
}

// Every kind of entry the walk may meet, started together: each comes back as its open at its
// turn would be, a regular file with all its bytes.
TEST_P(Mechanism, EntriesComeBackInOrderAsTheirOpensWouldBe) {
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
TEST_P(Mechanism, StaysWithinItsFilesAndBytes) {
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

// A file changed after its first chunk was read ahead, before its turn, comes back as it is
// then, never as the chunk read ahead followed by the rest of the new contents. Taking one of a
// chunk's length and one longer than a chunk (read on from where the chunk ended).
TEST_P(Mechanism, FileRewrittenInPlaceAfterItsReadAheadComesBackAsItIsNow) {
    const std::string big_before(mebibyte + 10, 'a');
    const std::string big_after(mebibyte + 20, 'b');
    write_file(path + "/small", "AAAAA");
    write_file(path + "/big", big_before);
    ASSERT_EQ(start({"small", "big"}), 2u);
    // Reads ahead that have completed are handled by the next submit; give them the time.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        submit_read_ahead();
    }
    rewrite_in_place(path + "/small", "BBBBBBBBBB");
    rewrite_in_place(path + "/big", big_after);
    EXPECT_EQ(take_expecting("small", OpenOutcome::opened, 0).bytes, "BBBBBBBBBB");
    EXPECT_EQ(take_expecting("big", OpenOutcome::opened, 0).bytes, big_after);
}

// With no descriptor left, the open ahead fails for want of one: the entry is left to its turn,
// where it is opened once descriptors are there again, and the window goes on with fewer.
TEST_P(Mechanism, EntryMetWithoutDescriptorsIsOpenedAtItsTurn) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "Windows has no limit on the handles a process opens";
    } else {
        write_file(path + "/later", "later");
        {
            DescriptorLimit none_left;
            ASSERT_EQ(start({"later"}), 1u);
            submit_read_ahead();
        }
        EXPECT_EQ(take_expecting("later", OpenOutcome::opened, 0).bytes, "later");
        EXPECT_TRUE(read_ahead_running());
        EXPECT_LT(read_ahead_limits().files, full_read_ahead.files);
    }
}

// An open at its turn that finds no descriptor left while the window holds some is made again
// once the window has given them back: a file that was missing when it was started ahead, and
// is there at its turn, is opened although the process's limit was lowered to what it holds.
TEST_P(Mechanism, OpenAtItsTurnWithoutDescriptorsGetsTheWindowsOwn) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "Windows has no limit on the handles a process opens";
    } else {
        std::vector<std::string> names = {"created_later"};
        for (int i = 0; i < 5; ++i) {
            names.push_back("held" + std::to_string(i));
            write_file(path + "/" + names.back(), names.back());
        }
        ASSERT_EQ(start(names), names.size());
        write_file(path + "/created_later", "created");
        {
            DescriptorLimit none_left;
            EXPECT_EQ(take_expecting("created_later", OpenOutcome::opened, 0).bytes, "created");
        }
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_EQ(take_expecting(names[i], OpenOutcome::opened, 0).bytes, names[i]);
    }
}

// A file mounted over an entry from another file system (here /proc's) is not read ahead: the
// mechanism leaves it to its turn, where the walk opens it as any other.
TEST_P(Mechanism, FileMountedFromAnotherFileSystemIsLeftToItsTurn) {
    if constexpr (windows_system) {
        GTEST_SKIP() << "Windows mounts volumes on directories only";
    } else {
        write_file(path + "/mounted", "");
        BindMount mount("/proc/version", path + "/mounted");
        if (!mount.mounted) {
            SKIP_WITHOUT_FIXTURE()
                << "cannot bind-mount a file here: " + std::string(std::strerror(mount.error));
        }
        ChunkBudget budget = {full_read_ahead.bytes, 0};
        pin_directory(directory);
        AheadRequest* request = mechanism()->start(directory, path_text("mounted"), &budget);
        ASSERT_NE(request, nullptr);
        mechanism()->submit();
        AheadResult result = mechanism()->finish(request);
        unpin_directory(directory);
        EXPECT_EQ(result.outcome, AheadOutcome::at_its_turn);
        if (result.outcome == AheadOutcome::opened && result.opened.outcome == OpenOutcome::opened)
            close_file(result.opened.file);
        EXPECT_EQ(budget.held, 0u);
    }
}

// The faults a test mechanism makes, wrapping the system's as a broken disk, a refusing system,
// a process out of descriptors or out of memory would: each mechanism meets them as these.
enum class Fault { none, damaged_disk, refused, no_descriptors, no_memory };

Fault next_fault = Fault::none;

// A request of the faulty mechanism: the wrapped mechanism's own, where one was started.
struct FaultyRequest {
    AheadRequest* wrapped;
    Fault fault;
};

FaultyRequest* faulty(AheadRequest* request) {
    return reinterpret_cast<FaultyRequest*>(request);
}

AheadRequest* faulty_start(Directory* directory, const PathText& name, ChunkBudget* budget) {
    Fault fault = next_fault;
    next_fault = Fault::none;
    if (fault == Fault::no_memory)
        return nullptr;
    AheadRequest* wrapped = nullptr;
    if (fault == Fault::none || fault == Fault::damaged_disk) {
        wrapped = read_ahead_mechanism()->start(directory, name, budget);
        if (wrapped == nullptr)
            return nullptr;
    }
    return reinterpret_cast<AheadRequest*>(new FaultyRequest{wrapped, fault});
}

void faulty_submit() {
    read_ahead_mechanism()->submit();
}

AheadResult faulty_finish(AheadRequest* request) {
    FaultyRequest* made = faulty(request);
    AheadResult result = {AheadOutcome::at_its_turn, EntryOpen{OpenOutcome::failed, nullptr, 0},
                          FirstRead::unknown, AheadSetback::none};
    if (made->fault == Fault::refused)
        result.setback = AheadSetback::unsupported;
    else if (made->fault == Fault::no_descriptors)
        result.setback = AheadSetback::descriptors;
    else
        result = read_ahead_mechanism()->finish(made->wrapped);
    // A bad sector: the first chunk's read failed, which the walk meets at the file's turn.
    if (made->fault == Fault::damaged_disk && result.outcome == AheadOutcome::opened &&
        result.opened.outcome == OpenOutcome::opened)
        keep_first_chunk(result.opened.file, new unsigned char[1], ChunkRead{nullptr, 0, EIO},
                         FirstRead::waited);
    delete made;
    return result;
}

void faulty_cancel(AheadRequest* request) {
    FaultyRequest* made = faulty(request);
    if (made->wrapped != nullptr)
        read_ahead_mechanism()->cancel(made->wrapped);
    delete made;
}

const ReadAheadMechanism faulty_mechanism = {"faulty",      faulty_start,  faulty_submit, nullptr,
                                             faulty_finish, faulty_cancel, nullptr};

// What the mechanism meets for one entry, and what the window makes of it: the entry itself, and
// the next entry started after it, come back as their opens at their turn, whole (but for the
// damaged disk's failed read); only whether the window goes on reading ahead differs.
struct FaultCase {
    const char* name;
    Fault fault;
    int error;          // of the entry's read at its turn
    bool still_running; // the window reads ahead afterwards
};

void PrintTo(const FaultCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const FaultCase fault_cases[] = {
    {"DamagedDisk", Fault::damaged_disk, EIO, true},
    {"RefusedAsUnsupported", Fault::refused, 0, false},
    {"NoDescriptorsLeft", Fault::no_descriptors, 0, true},
    {"NoMemoryForTheRequest", Fault::no_memory, 0, false},
};

class WindowFault : public Window, public testing::WithParamInterface<FaultCase> {
  protected:
    const ReadAheadMechanism* mechanism() const override {
        return &faulty_mechanism;
    }
    void TearDown() override {
        next_fault = Fault::none;
        Window::TearDown();
    }
};

TEST_P(WindowFault, EntryIsReadAtItsTurnAsItWouldBe) {
    if (read_ahead_mechanism() == nullptr)
        GTEST_SKIP() << "built without read-ahead: nothing to wrap";
    const FaultCase& tested = GetParam();
    const std::string faulty_bytes(mebibyte + 5, 'f');
    write_file(path + "/before", "before");
    write_file(path + "/faulty", faulty_bytes);
    write_file(path + "/after", "after");
    ASSERT_EQ(start({"before"}), 1u);
    next_fault = tested.fault;
    ASSERT_EQ(start({"faulty"}), 1u);

    ReadBack before = take_expecting("before", OpenOutcome::opened, 0);
    EXPECT_EQ(before.bytes, "before");
    ReadBack back = take_expecting("faulty", OpenOutcome::opened, 0);
    EXPECT_EQ(back.error, tested.error);
    EXPECT_EQ(back.bytes, tested.error == 0 ? faulty_bytes : "");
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

// An open that failed ahead is made again at the entry's turn, so the walk meets what is there
// then: a file created after its start is opened and read whole, one still missing fails as its
// open at its turn does.
TEST_P(Mechanism, OpenThatFailedAheadIsMadeAgainAtItsTurn) {
    ASSERT_EQ(start({"created_after_start", "still_missing"}), 2u);
    write_file(path + "/created_after_start", "created");
    EXPECT_EQ(take_expecting("created_after_start", OpenOutcome::opened, 0).bytes, "created");
    take_expecting("still_missing", OpenOutcome::failed, ENOENT);
}

// Asking for an entry other than the oldest drops the whole window, and the entry is opened at
// once.
TEST_P(Mechanism, EntryOutOfOrderDropsTheWindow) {
    for (const char* name : {"first", "second"})
        write_file(path + "/" + name, name);
    ASSERT_EQ(start({"first", "second"}), 2u);
    EXPECT_EQ(take_expecting("second", OpenOutcome::opened, 0).bytes, "second");
    EXPECT_EQ(read_ahead_files_held(), 0u);
    for (const char* name : {"first", "second"})
        EXPECT_FALSE(held_open(path + "/" + name)) << name << " left open";
}

// The start rule over sequences of first reads (w: waited for the device, c: found in memory,
// u: unknown), and whether the window runs after each: it starts once 8 of the last 32 waited
// (or of fewer, early in a run) and stops once fewer than 3 of the last 32 did, so that a few odd
// answers neither start nor stop it.
struct RuleCase {
    const char* name;
    std::string reads;
    std::string running; // after each read: 1 running, 0 not
};

void PrintTo(const RuleCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

std::string repeated(const std::string& part, int times) {
    std::string whole;
    for (int i = 0; i < times; ++i)
        whole += part;
    return whole;
}

const RuleCase rule_cases[] = {
    {"AllCachedNeverStarts", std::string(40, 'c'), std::string(40, '0')},
    {"AllWaitedStartsAtTheEighth", std::string(12, 'w'), "0000000" + std::string(5, '1')},
    {"OneInThreeWaitedStarts", repeated("ccw", 12), std::string(23, '0') + std::string(13, '1')},
    {"UnknownReadsCountForNothing", "wwuwwuwwuww", "00000000001"},
    // 8 waits, then cached reads: the waits leave the last 32 one by one; the 30th cached read
    // leaves 2 of them.
    {"WaitedThenCachedStops", std::string(8, 'w') + std::string(32, 'c'),
     "0000000" + std::string(30, '1') + "000"},
    {"FewOddWaitsAmongCachedDoNotStart", std::string(32, 'c') + repeated("ccccw", 8),
     std::string(72, '0')},
    {"FewOddCachedAmongWaitsDoNotStop", std::string(8, 'w') + repeated("wwwc", 10),
     "0000000" + std::string(41, '1')},
    {"ColdAgainAfterStoppingStartsAgain",
     std::string(8, 'w') + std::string(32, 'c') + std::string(8, 'w'),
     "0000000" + std::string(30, '1') + "000" + "0000000" + "1"},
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
TEST(WindowStart, FollowsTheFirstReadsNoted) {
    read_ahead_at_once(false);
    EXPECT_FALSE(read_ahead_running());
    for (int i = 0; i < waits_to_start; ++i)
        note_first_read(FirstRead::waited);
    EXPECT_EQ(read_ahead_running(), read_ahead_mechanism() != nullptr);
    for (int i = 0; i < rule_reads; ++i)
        note_first_read(FirstRead::cached);
    EXPECT_FALSE(read_ahead_running());
    read_ahead_at_once(false);
}

} // namespace
