// The read-ahead file source on real files, through every mechanism of the build (one contract for
// all): each file told comes back at its turn as its open then would give it, a small regular
// file read whole ahead and any other read from its start; a file rewritten while it is read
// ahead is digested as it was when read or as it is at its turn, never a mix; the window stays
// within its bounds, takes no descriptor where none is left for it, and holds nothing once the
// walk ends. Through a test mechanism that wraps the real one, the faults of the system: a call
// interrupted, refused or failing for good, a short read, a failed read, descriptors taken, memory
// not given. And reading ahead from the first file, warm or cold.
#include "readahead/readahead.h"

#include "source/file_source.h"

#include "faulting_file_system.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::size_t mebibyte = 1048576;

std::size_t open_descriptors() {
    return listing_order("/proc/self/fd").size();
}

// Whether the process holds an io_uring now.
bool holds_a_ring() {
    for (const std::string& name : listing_order("/proc/self/fd")) {
        char target[256] = {};
        std::string link = "/proc/self/fd/" + name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target).find("io_uring") != std::string::npos)
            return true;
    }
    return false;
}

// What a file's turn gave: its outcome, its bytes and whether they came whole from the window.
struct Taken {
    OpenOutcome outcome;
    int error;
    std::string bytes;
    bool whole;
};

// The faults the test mechanism makes, wrapping the real one as the system would make them.
enum class Fault {
    none,
    interrupted,        // the first 3 calls into the system are interrupted
    always_interrupted, // every call is
    refused,            // every call is refused (a seccomp filter)
    not_implemented,    // every call says the system has no such call
    short_read,         // the faulty file's read gives one byte less than it asked
    failed_read,        // the faulty file's read fails as on a bad sector
    no_descriptors,     // the faulty file's open finds no descriptor left
    no_memory,          // handling the faulty file's open fails to get memory
    moved_position,     // the faulty file's position is not at its start when it is read, as
                        // a share's direct_io leaves it
    longer_read,        // the faulty file's read gives more than its status's size: it grew
    sizeless,           // every status gives no size, and the faulty file's read gives nothing
                        // (a share with direct_io answers 0 at or past the size it gave)
};

Fault fault = Fault::none;
const ReadAheadMechanism* real = nullptr;
std::string faulty_name = "faulty";
int calls = 0;
// Called with each file's name when its open (false) or its read (true) completes, before the
// window sees it.
std::function<void(const std::string&, bool)> at_completion;

bool is_faulty(const AheadFile* file) {
    return faulty_name == file->name;
}

int faulty_enter(bool wait) {
    ++calls;
    switch (fault) {
    case Fault::interrupted:
        if (calls <= 3)
            return -EINTR;
        break;
    case Fault::always_interrupted:
        return -EINTR;
    case Fault::refused:
        return -EPERM;
    case Fault::not_implemented:
        return -ENOSYS;
    default:
        break;
    }
    return real->enter(wait);
}

bool faulty_next(AheadCompletion* done) {
    if (!real->next(done))
        return false;
    bool read = done->file->descriptor >= 0;
    if (at_completion)
        at_completion(done->file->name, read);
    if (!is_faulty(done->file))
        return true;
    if (fault == Fault::short_read && read && done->result > 0)
        --done->result;
    if (fault == Fault::failed_read && read)
        done->result = -EIO;
    if (fault == Fault::longer_read && read && done->result >= 0)
        done->result = static_cast<int>(done->file->capacity);
    if (fault == Fault::sizeless && read && done->result >= 0)
        done->result = 0;
    if (fault == Fault::no_descriptors && !read) {
        if (done->result >= 0)
            close(done->result);
        done->result = -EMFILE;
    }
    return true;
}

// What each set-up of the mechanism was for: files on a share or not.
std::vector<bool> set_ups;

bool faulty_set_up(bool on_share) {
    set_ups.push_back(on_share);
    return real->set_up(on_share);
}

void faulty_tear_down() {
    real->tear_down();
}

bool faulty_open(AheadFile* file) {
    file->descriptor = -1; // tells an open's completion from a read's
    return real->open(file);
}

bool faulty_read(AheadFile* file) {
    if (fault == Fault::no_memory && is_faulty(file))
        throw std::bad_alloc();
    if (fault == Fault::moved_position && is_faulty(file))
        lseek(file->descriptor, 3, SEEK_SET);
    return real->read(file);
}

const ReadAheadMechanism faulty_mechanism = {"faulty",         false,       faulty_set_up,
                                             faulty_tear_down, faulty_open, faulty_read,
                                             faulty_enter,     faulty_next};

// The descriptors open once they are down to `expected`, or after two seconds: io_uring's closes
// linked to reads, and those of a ring torn down, are made by the kernel a moment later.
std::size_t open_descriptors_soon(std::size_t expected) {
    std::size_t open = open_descriptors();
    for (int waited = 0; open > expected && waited < 2000; ++waited) {
        usleep(1000);
        open = open_descriptors();
    }
    return open;
}

// Whether the file at `path` is closed, or is within two seconds: io_uring closes a file it read
// whole in the kernel, linked to the read, a moment after the read's completion came. A
// descriptor left open is never closed, and fails.
bool closed_soon(const std::string& path) {
    for (int waited = 0; held_open(path); ++waited) {
        if (waited == 2000)
            return false;
        usleep(1000);
    }
    return true;
}

// The window from its first file on, through the test mechanism wrapping `mechanism()`, in a
// directory of its own.
// All the bytes that `contents` gives, and the error that ended them in `error`.
std::string bytes_of(const FileContents& contents, int* error) {
    std::string bytes;
    std::vector<unsigned char> buffer(mebibyte);
    for (;;) {
        ChunkRead read = contents.read(contents.source, buffer.data(), buffer.size());
        if (read.count == 0) {
            *error = read.error;
            return bytes;
        }
        bytes.append(reinterpret_cast<const char*>(read.bytes), read.count);
    }
}

class Window : public testing::Test {
  protected:
    virtual const ReadAheadMechanism* mechanism() const {
        return read_ahead_mechanisms().front();
    }

    // posix_fadvise only warms the cache: what it reads is never in the window's buffer, and
    // only an empty file is whole; nor does it hold a ring.
    bool reads_bytes() const {
        return mechanism() != &fadvise_mechanism;
    }

    void SetUp() override {
        real = mechanism();
        fault = Fault::none;
        calls = 0;
        set_ups.clear();
        at_completion = nullptr;
        use_read_ahead_mechanism(&faulty_mechanism);
        path = make_temp_dir();
        directory = open_directory(path_text(path));
        ASSERT_NE(directory, nullptr);
        descriptors = open_descriptors();
        start_files(1000);
    }

    void TearDown() override {
        end_files();
        clear_faults();
        EXPECT_EQ(read_ahead_files_held(), 0u);
        EXPECT_EQ(read_ahead_bytes_held(), 0u);
        EXPECT_EQ(open_descriptors_soon(descriptors), descriptors) << "a descriptor was left open";
        EXPECT_FALSE(holds_a_ring());
        close_directory(directory);
        remove_tree(path);
        use_read_ahead_mechanism(read_ahead_mechanisms().front());
        fault = Fault::none;
        at_completion = nullptr;
    }

    // Tells `names` in order, as many as the window wants. Returns how many it wanted.
    std::size_t tell(const std::vector<std::string>& names) {
        std::size_t wanted = std::min(files_wanted(), names.size());
        for (std::size_t i = 0; i < wanted; ++i)
            file_coming(directory, path_text(names[i]));
        files_told();
        return wanted;
    }

    Taken take(const std::string& name) {
        FileContents contents = file_at_turn(directory, path_text(name));
        Taken taken{contents.open.outcome, contents.open.error, std::string(), false};
        if (contents.open.outcome != OpenOutcome::opened)
            return taken;
        taken.whole = contents.open.file == nullptr;
        taken.bytes = bytes_of(contents, &taken.error);
        file_done(contents);
        return taken;
    }

    std::string path;
    std::size_t descriptors = 0;
    Directory* directory = nullptr;
};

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

// Every kind of entry the walk may meet, told together: each comes back as its open at its turn
// would be; a regular file smaller than a chunk whole from the window, any other read at its
// turn from its first byte.
TEST_P(Mechanism, EntriesComeBackAsTheirOpensAtTheirTurnWouldBe) {
    struct Case {
        const char* name;
        std::string bytes; // a regular file's contents
        OpenOutcome outcome;
        int error;  // of a failed open
        bool whole; // read whole ahead
    };
    const std::vector<Case> cases = {
        {"small", "a few bytes", OpenOutcome::opened, 0, true},
        {"empty", "", OpenOutcome::opened, 0, false},
        {"page", std::string(4096, 'p'), OpenOutcome::opened, 0, true},
        {"fifo", "", OpenOutcome::not_regular, 0, false},
        {"just_under_a_chunk", std::string(mebibyte - 1, 'u'), OpenOutcome::opened, 0, true},
        {"a_chunk", std::string(mebibyte, 'c'), OpenOutcome::opened, 0, false},
        {"longer_than_a_chunk", std::string(2 * mebibyte + 3, 'l'), OpenOutcome::opened, 0, false},
        {"subdirectory", "", OpenOutcome::not_regular, 0, false},
        {"missing", "", OpenOutcome::failed, ENOENT, false},
        {"link", "a few bytes", OpenOutcome::opened, 0, false},
        {"last", "the last one", OpenOutcome::opened, 0, true},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string at = path + "/" + c.name;
        std::string name = c.name;
        if (name == "fifo")
            ASSERT_TRUE(make_fifo(at));
        else if (name == "subdirectory")
            ASSERT_EQ(make_directory(at), 0);
        else if (name == "link")
            ASSERT_EQ(make_symlink("small", at), 0);
        else if (c.outcome == OpenOutcome::opened)
            write_file(at, c.bytes);
        names.push_back(name);
    }
    ASSERT_EQ(tell(names), names.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Taken taken = take(c.name);
        EXPECT_EQ(taken.outcome, c.outcome);
        EXPECT_EQ(taken.error, c.error);
        EXPECT_EQ(taken.bytes, c.bytes);
        EXPECT_EQ(taken.whole, c.whole && reads_bytes());
        EXPECT_TRUE(closed_soon(path + "/" + c.name)) << "still open once taken";
    }
}

// The window takes at most its number of files and, once full, more only after a batch has been
// taken; the bytes it holds never add up to more than its bytes.
TEST_P(Mechanism, StaysWithinItsFilesAndBytes) {
    struct Case {
        const char* name;
        std::size_t size;
        bool fills_files; // the bytes are no bound: the window holds its number of files
    };
    const Case cases[] = {{"pages", 4096, true}, {"halves", mebibyte / 2, false}};
    const std::size_t files = 128;
    const std::size_t batch = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        const std::string contents(c.size, 'c');
        for (std::size_t i = 0; i < files + batch; ++i) {
            names.push_back(std::string(c.name) + std::to_string(i));
            write_file(path + "/" + names.back(), contents);
        }
        std::size_t told = tell(names);
        EXPECT_EQ(told, files);
        std::size_t taken = 0;
        std::size_t whole = 0;
        auto take_next = [&] {
            EXPECT_LE(read_ahead_bytes_held(), 8 * mebibyte);
            Taken back = take(names[taken++]);
            EXPECT_EQ(back.bytes, contents);
            whole += back.whole ? 1u : 0u;
        };
        take_next();
        std::vector<std::string> more(names.begin() + static_cast<long>(told), names.end());
        EXPECT_EQ(tell(more), 0u) << "room for one is no batch";
        while (taken < batch)
            take_next();
        EXPECT_EQ(tell(more), batch);
        told += batch;
        while (taken < told)
            take_next();
        EXPECT_EQ(read_ahead_bytes_held(), 0u);
        if (!reads_bytes()) {
            EXPECT_EQ(whole, 0u);
        } else if (c.fills_files) {
            EXPECT_EQ(whole, told);
        } else {
            EXPECT_GT(whole, 0u);
            EXPECT_LT(whole, told) << "the bytes held no more than 16 halves at once";
        }
    }
}

// The rewrite a case makes of its file when the file's open, or its read, completes.
struct Rewrite {
    std::string name;
    std::string path;
    std::string bytes;
    bool at_open;
    bool done;
};

Rewrite rewrite;

// A file rewritten in place with other bytes of the same size, at the moment its open or its
// read ahead completes: it is digested as it was when read whole, or as it is at its turn, never
// as the bytes of two moments; where the walk opened a file at its turn since (an open that may
// have waited), a rewrite that changed its time since its status was taken ahead makes it read
// at its turn. A file larger than a chunk is always read at its turn.
TEST_P(Mechanism, FileRewrittenWhileReadAheadIsAsThenOrAsNowNeverAMix) {
    struct Case {
        const char* name;
        std::size_t size;
        bool at_open; // rewritten when its open completes, else when its read does
        bool waited;  // the walk opened another file at its turn before this one's turn
        bool as_then; // digested as before the rewrite, else as after it
    };
    const Case cases[] = {
        {"small_rewritten_before_its_read", 5000, true, false, false},
        {"small_rewritten_after_its_read", 5000, false, false, true},
        {"small_rewritten_after_its_read_while_the_walk_waited", 5000, false, true, false},
        {"large_rewritten_before_its_read", 2 * mebibyte + 10, true, false, false},
        {"large_rewritten_after_its_read", 2 * mebibyte + 10, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before(c.size, 'a');
        const std::string after(c.size, 'b');
        const std::string at = path + "/" + c.name;
        write_file(at, before);
        // A time long past, so that the rewrite gives the file another whatever the clock's grain.
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), long_ago, 0), 0);
        faulty_name = c.name;
        rewrite = Rewrite{c.name, at, after, c.at_open, false};
        at_completion = [](const std::string& name, bool read) {
            if (name == rewrite.name && read != rewrite.at_open && !rewrite.done) {
                rewrite_in_place(rewrite.path, rewrite.bytes);
                rewrite.done = true;
            }
        };
        ASSERT_EQ(tell({c.name}), 1u);
        if (c.waited) {
            write_file(path + "/between", "between");
            EXPECT_EQ(take("between").bytes, "between");
        }
        Taken taken = take(c.name);
        EXPECT_TRUE(rewrite.done);
        bool as_then = c.as_then && reads_bytes();
        EXPECT_EQ(taken.bytes == before, as_then);
        EXPECT_EQ(taken.bytes == after, !as_then);
        EXPECT_EQ(taken.whole, reads_bytes() && c.size < mebibyte && (c.as_then || c.at_open));
    }
    faulty_name = "faulty";
}

// With no descriptor left for the open ahead, the file is left to its turn, where it is opened
// with a descriptor the window gives back, and the window goes on. The limit holds from before
// the file is told until after its turn, so the open ahead finds none whenever the kernel makes it.
TEST_P(Mechanism, FileMetWithoutDescriptorsIsOpenedAtItsTurn) {
    write_file(path + "/first", "first");
    write_file(path + "/later", "later");
    ASSERT_EQ(tell({"first"}), 1u); // the window's duplicate of the directory is made
    EXPECT_EQ(take("first").bytes, "first");
    EXPECT_TRUE(closed_soon(path + "/first"));
    {
        DescriptorLimit none_left;
        ASSERT_EQ(tell({"later"}), 1u);
        Taken later = take("later");
        EXPECT_EQ(later.bytes, "later");
        EXPECT_FALSE(later.whole);
    }
    EXPECT_TRUE(read_ahead_running());
}

// An open at its turn that finds no descriptor left while the window holds some (its duplicate
// of the directory, its ring) is made again once the window has given them back: a file whose
// open ahead found no descriptor is opened at its turn although the process's limit was lowered
// to what it holds; and the window goes on with the files told after.
TEST_P(Mechanism, OpenAtItsTurnWithoutDescriptorsGetsTheWindowsOwn) {
    write_file(path + "/created_later", "created");
    faulty_name = "created_later";
    fault = Fault::no_descriptors; // its open ahead finds none: it is opened at its turn
    ASSERT_EQ(tell({"created_later"}), 1u);
    {
        DescriptorLimit none_left;
        EXPECT_EQ(take("created_later").bytes, "created");
    }
    fault = Fault::none;
    faulty_name = "faulty";
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("after" + std::to_string(i));
        write_file(path + "/" + names.back(), names.back());
    }
    ASSERT_EQ(tell(names), names.size());
    for (const std::string& name : names)
        EXPECT_EQ(take(name).bytes, name);
}

// Where the status of a file the mechanism opened cannot be had (the window asks it on the walk's
// thread, through the file system's table), the file is left to its turn, where it is read from
// its start, and its descriptor is closed.
TEST_P(Mechanism, FileWhoseStatusFailsIsReadAtItsTurnAndClosed) {
    std::vector<std::string> names = {"one", "two", "three"};
    for (const std::string& name : names)
        write_file(path + "/" + name, name + " bytes");
    // The first status is that of the window's duplicate of the directory.
    add_fault(FsFault{FsCall::descriptor_status, 2, 1, EIO});
    ASSERT_EQ(tell(names), names.size());
    for (const std::string& name : names) {
        Taken taken = take(name);
        EXPECT_EQ(taken.bytes, name + " bytes");
        EXPECT_FALSE(taken.whole);
    }
    EXPECT_EQ(calls_failed(FsCall::descriptor_status), 3);
    for (const std::string& name : names)
        EXPECT_TRUE(closed_soon(path + "/" + name)) << name;
}

// A file mounted over an entry from another file system (here /proc's) is not read ahead: it is
// opened and read at its turn.
TEST_P(Mechanism, FileMountedFromAnotherFileSystemIsReadAtItsTurn) {
    write_file(path + "/mounted", "");
    BindMount mount("/proc/version", path + "/mounted");
    if (!mount.mounted) {
        SKIP_WITHOUT_FIXTURE() << "cannot bind-mount a file here: " +
                                      std::string(std::strerror(mount.error));
    }
    ASSERT_EQ(tell({"mounted"}), 1u);
    Taken taken = take("mounted");
    EXPECT_FALSE(taken.whole);
    EXPECT_EQ(taken.bytes, read_file("/proc/version"));
}

// Where the walk leaves too few descriptors for a window, nothing is set up: no ring, no
// descriptor, every file at its turn. The window's share is counted with its ring's descriptor and
// the 20 duplicates of directories it may hold: 29 spare descriptors leave room for its least
// window of 8 files, 28 for none.
TEST_P(Mechanism, NothingIsSetUpWhereNoWindowFits) {
    write_file(path + "/one", "1");
    end_files();
    start_files(29);
    EXPECT_EQ(files_wanted(), 8u);
    end_files();
    start_files(28);
    EXPECT_EQ(files_wanted(), 0u);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_FALSE(holds_a_ring());
    Taken taken = take("one");
    EXPECT_EQ(taken.bytes, "1");
    EXPECT_FALSE(taken.whole);
}

// What the test mechanism makes the system do, and what the window makes of it: every file comes
// back with its bytes, whole or at its turn; only whether the window goes on reading ahead
// differs.
struct FaultCase {
    const char* name;
    Fault fault;
    bool faulty_whole;  // the faulty file came whole from the window
    bool still_running; // the window reads ahead afterwards
    bool falls_back;    // through posix_fadvise, which reads nothing into the window
};

void PrintTo(const FaultCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const FaultCase fault_cases[] = {
    {"CallInterruptedIsMadeAgain", Fault::interrupted, true, true, false},
    {"CallAlwaysInterruptedTurnsItOff", Fault::always_interrupted, false, false, false},
    {"CallRefusedFallsBackToPosixFadvise", Fault::refused, false, true, true},
    {"CallNotImplementedFallsBackToPosixFadvise", Fault::not_implemented, false, true, true},
    {"ShortReadIsReadAtItsTurn", Fault::short_read, false, true, false},
    {"FailedReadIsReadAtItsTurn", Fault::failed_read, false, true, false},
    {"NoDescriptorsLeftIsOpenedAtItsTurn", Fault::no_descriptors, false, true, false},
    {"NoMemoryTurnsItOff", Fault::no_memory, false, false, false},
    {"PositionMovedChangesNothing", Fault::moved_position, true, true, false},
    {"LongerReadThanItsSizeIsReadAtItsTurn", Fault::longer_read, false, true, false},
    {"NothingReadOfAFileOfNoSizeIsReadAtItsTurn", Fault::sizeless, false, true, false},
};

// The system's file system, but every status gives no size.
int sizeless_descriptor_status(int descriptor, FsStatus* status) {
    int result = system_file_system.descriptor_status(descriptor, status);
    status->size = 0;
    return result;
}

int sizeless_status(FsNode* at, const PathText* name, FsFollow follow, FsStatus* status) {
    int result = system_file_system.status(at, name, follow, status);
    status->size = 0;
    return result;
}

FileSystem sizeless_file_system() {
    FileSystem table = system_file_system;
    table.descriptor_status = sizeless_descriptor_status;
    table.status = sizeless_status;
    return table;
}

class WindowFault : public Window, public testing::WithParamInterface<FaultCase> {};

TEST_P(WindowFault, EveryFileComesBackWithItsBytes) {
    const FaultCase& tested = GetParam();
    const std::vector<std::string> names = {"before", "faulty", "after"};
    for (const std::string& name : names)
        write_file(path + "/" + name, name + " bytes");
    faulty_name = "faulty";
    fault = tested.fault;
    static const FileSystem sizeless = sizeless_file_system();
    if (fault == Fault::sizeless)
        use_file_system(&sizeless);
    ASSERT_EQ(tell(names), names.size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Taken taken = take(name);
        EXPECT_EQ(taken.outcome, OpenOutcome::opened);
        EXPECT_EQ(taken.bytes, name + " bytes");
        if (name == "faulty") {
            EXPECT_EQ(taken.whole, tested.faulty_whole && reads_bytes());
        }
    }
    use_file_system(nullptr);
    EXPECT_EQ(read_ahead_running(), tested.still_running);
    write_file(path + "/next", "next");
    EXPECT_EQ(tell({"next"}), tested.still_running ? 1u : 0u);
    Taken next = take("next");
    EXPECT_EQ(next.bytes, "next");
    EXPECT_EQ(next.whole, tested.still_running && !tested.falls_back && reads_bytes());
    if (tested.falls_back) {
        EXPECT_FALSE(holds_a_ring());
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFault, testing::ValuesIn(fault_cases), case_name<FaultCase>);

// The system's file system, but one device stands for a share, and the questions of what a
// directory lies on are counted.
unsigned long long share_device = 0;
int where_asked = 0;

FsWhere where_with_a_share(FsNode* directory) {
    ++where_asked;
    FsStatus status{};
    if (system_file_system.status(directory, nullptr, FsFollow::follow, &status) == 0 &&
        status.device == share_device)
        return FsWhere::share;
    return system_file_system.where(directory);
}

FileSystem file_system_with_a_share() {
    FileSystem table = system_file_system;
    table.where = where_with_a_share;
    return table;
}

unsigned long long device_of(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Directories on a local disk, then on a share, then local again: what each lies on is asked
// once for each file system, not for each directory, and the mechanism is set up again for the
// files told when they lie on another kind of file system than those before (the ring's polling
// thread, which would spend a processor on a share's waits, only while they lie on a local one).
TEST_F(Window, FileSystemsAreAskedOnceEachAndTheMechanismFollowsThem) {
    const std::string elsewhere_root = "/dev/shm";
    if (device_of(elsewhere_root) == 0 || device_of(elsewhere_root) == device_of(path))
        SKIP_WITHOUT_FIXTURE() << "no file system in /dev/shm apart from the tests' own";
    char made[] = "/dev/shm/imgrecover-share-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string elsewhere = made;
    share_device = device_of(elsewhere);
    where_asked = 0;
    static const FileSystem with_a_share = file_system_with_a_share();
    use_file_system(&with_a_share);
    struct Told {
        std::string root;
        const char* name;
        Directory* directory;
    };
    std::vector<Told> told = {{path, "a", nullptr},
                              {path, "b", nullptr},
                              {elsewhere, "s", nullptr},
                              {elsewhere, "t", nullptr},
                              {path, "c", nullptr}};
    for (Told& each : told) {
        ASSERT_EQ(make_directory(each.root + "/" + each.name), 0);
        write_file(each.root + "/" + each.name + "/file", std::string(each.name) + " bytes");
        each.directory = open_directory(path_text(each.root + "/" + each.name));
        ASSERT_NE(each.directory, nullptr);
    }
    for (const Told& each : told) {
        ASSERT_GT(files_wanted(), 0u);
        file_coming(each.directory, path_text("file"));
        files_told();
    }
    for (const Told& each : told) {
        FileContents contents = file_at_turn(each.directory, path_text("file"));
        ASSERT_EQ(contents.open.outcome, OpenOutcome::opened);
        int error = 0;
        std::string bytes = bytes_of(contents, &error);
        file_done(contents);
        EXPECT_EQ(bytes, std::string(each.name) + " bytes");
    }
    end_files();
    use_file_system(nullptr);
    EXPECT_EQ(where_asked, 2) << "once for the local disk, once for the share";
    EXPECT_EQ(set_ups, (std::vector<bool>{false, true, false}));
    for (const Told& each : told)
        close_directory(each.directory);
    remove_tree(elsewhere);
    start_files(1000);
}

// Drops `file`'s pages from the page cache. Returns false where they stay (a file system in
// memory). Whether they stayed is asked of mincore, which reads nothing in.
bool made_cold(const std::string& file) {
    int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    fdatasync(descriptor);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, descriptor, 0);
    unsigned char resident = 1;
    bool cold =
        mapped != MAP_FAILED && mincore(mapped, 4096, &resident) == 0 && (resident & 1u) == 0;
    if (mapped != MAP_FAILED)
        munmap(mapped, 4096);
    close(descriptor);
    return cold;
}

// An allocation of the walk's that finds no memory while the window holds files first makes the
// window give back all it holds (std::set_new_handler): its buffers, its entries and its ring; the
// files come back at their turn, and the window reads nothing ahead for the rest of the walk. A
// second such allocation, with nothing left to give back, fails.
TEST_P(Mechanism, WalkWithoutMemoryGetsTheWindowsOwn) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back("held" + std::to_string(i));
        write_file(path + "/" + names.back(), names.back());
    }
    ASSERT_EQ(tell(names), names.size());
    EXPECT_EQ(take(names[0]).bytes, names[0]);
    std::new_handler handler = std::set_new_handler(nullptr);
    std::set_new_handler(handler);
    ASSERT_NE(handler, nullptr) << "no handler gives the window's memory back";
    handler();
    EXPECT_EQ(read_ahead_bytes_held(), 0u);
    EXPECT_EQ(read_ahead_files_held(), 0u);
    EXPECT_FALSE(holds_a_ring());
    EXPECT_FALSE(read_ahead_running());
    EXPECT_THROW(handler(), std::bad_alloc);
    for (std::size_t i = 1; i < names.size(); ++i) {
        Taken taken = take(names[i]);
        EXPECT_EQ(taken.bytes, names[i]);
        EXPECT_FALSE(taken.whole);
    }
}

// From the walk's first file on, on files in memory as on files whose data must come from the
// device, the window wants files and reads them ahead: small ones whole, where the mechanism
// reads bytes.
TEST_F(Window, ReadsAheadFromTheFirstFileWarmOrCold) {
    end_files();
    struct Case {
        const char* name;
        bool cold;
    };
    for (const Case& tested : {Case{"warm", false}, Case{"cold", true}}) {
        SCOPED_TRACE(tested.name);
        start_files(1000);
        std::vector<std::string> names;
        for (int i = 0; i < 64; ++i) {
            names.push_back(std::string(tested.name) + std::to_string(i));
            write_file(path + "/" + names.back(), names.back());
            if (tested.cold && !made_cold(path + "/" + names.back())) {
                end_files();
                start_files(1000);
                SKIP_WITHOUT_FIXTURE() << "the page cache keeps the files here (tmpfs?)";
            }
        }
        EXPECT_TRUE(read_ahead_running());
        EXPECT_EQ(tell(names), names.size());
        EXPECT_EQ(holds_a_ring(), reads_bytes());
        for (const std::string& name : names) {
            Taken taken = take(name);
            EXPECT_EQ(taken.bytes, name);
            EXPECT_EQ(taken.whole, reads_bytes());
        }
        end_files();
    }
    start_files(1000);
}

} // namespace
