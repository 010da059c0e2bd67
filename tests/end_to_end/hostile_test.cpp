// Runs the built programs in hostile trees and broken surroundings, comparing every stream byte
// for byte as the other end-to-end tests do: names made to drive a terminal, standard streams
// closed at start, a pipe whose reader goes away, a file-size limit, a MATCH.log that is a link
// or a FIFO, files whose reads would wait, an unlistable start directory, a write lease, an
// ignored interrupt and a database with old Mac line ends.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class Hostile : public EndToEnd {};

INSTANTIATE_TEST_SUITE_P(Programs, Hostile, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// A tree whose walk stops in ./z at a file under a lease until the test gives it back: a.bin
// matches before, z/y/late.bin after. Returns the lease (not taken where no lease can be).
std::unique_ptr<WriteLease> make_tree_that_waits(const std::string& dir) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    EXPECT_EQ(mkdir((dir + "/z").c_str(), 0755), 0);
    write_file(dir + "/z/held", not_an_image);
    EXPECT_EQ(mkdir((dir + "/z/y").c_str(), 0755), 0);
    write_file(dir + "/z/y/late.bin", image_two);
    return std::make_unique<WriteLease>(dir + "/z/held");
}

const std::vector<std::string> waiting_tree_matches = {"./a.bin", "./z/y/late.bin"};
const std::string waiting_tree_scanned = "Scanning: .\nScanning: ./z\nScanning: ./z/y\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct NameCase {
    const char* what;
    std::string name;  // the bytes of the name
    std::string shown; // how the programs show it
};

// Every C0 control but tab (which, with line feed and carriage return, keeps its old form), DEL
// and every C1 control is shown as \xHH for each of its bytes, on all three outputs: the match
// line, the progress line of a directory, the error line of a file that cannot be read, and the
// log. The two programs show the same bytes.
TEST_P(Hostile, NamesThatWouldDriveATerminalAreShownInert) {
    SKIP_ON_WINDOWS("names with control characters and bytes that are not UTF-8 cannot be made "
                    "there; the Windows rule is covered by the unit tests");
    const NameCase cases[] = {
        // A name cannot hold "/": on a terminal this one would show as "MATCH: holiday.png".
        {"forged match line", "evil\x1b[2K\x1b[GMATCH: holiday.png",
         "evil\\x1b[2K\\x1b[GMATCH: holiday.png"},
        {"erased lines", "\x1b[1A\x1b[2Kx", "\\x1b[1A\\x1b[2Kx"},
        {"clipboard write", "\x1b]52;c;aGVsbG8=\x07", "\\x1b]52;c;aGVsbG8=\\x07"},
        {"bell, backspace and delete",
         "a\x07"
         "b\x08"
         "c\x7f",
         "a\\x07b\\x08c\\x7f"},
        {"every C0 control",
         "\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
         "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
         "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\t\\n\\x0b\\x0c\\r\\x0e\\x0f\\x10\\x11\\x12\\x13"
         "\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f"},
        {"C1 controls in UTF-8",
         "csi\xc2\x9b"
         "2J nel\xc2\x85 \xc2\x80\xc2\x9f",
         "csi\\xc2\\x9b2J nel\\xc2\\x85 \\xc2\\x80\\xc2\\x9f"},
        {"lone C1 bytes",
         "lone\x9b"
         "2J \x80\x9f",
         "lone\\x9b2J \\x80\\x9f"},
        {"other characters unchanged", "caf\xe9 \xe2\x82\xac\xc2\xa0\ttab~",
         "caf\xe9 \xe2\x82\xac\xc2\xa0\ttab~"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        write_database(dir);
        write_file(dir + "/" + c.name, image_one);
        ASSERT_EQ(mkdir((dir + "/d" + c.name).c_str(), 0755), 0);
        ASSERT_EQ(symlink("/proc/self/mem", (dir + "/m" + c.name).c_str()), 0);

        Outcome outcome = run_here();

        // Files are handled while the listing is read, directories after it.
        std::string out;
        std::string err = "Scanning: .\n";
        for (const std::string& listed : listing()) {
            if (listed == c.name)
                out += "MATCH: ./" + c.shown + "\n";
            if (listed == "m" + c.name) {
                out += "Error: 5: " + std::string(std::strerror(EIO)) + "\n";
                err += "Error reading file './m" + c.shown + "'.\n";
            }
        }
        EXPECT_EQ(outcome.out, out);
        EXPECT_EQ(outcome.err,
                  banner + walk_head + err + "Scanning: ./d" + c.shown + "\n" + summary(1));
        EXPECT_EQ(log(), expected_log(GetParam(), {"./" + c.shown}));
        EXPECT_EQ(outcome.status, 0);
    }
}

struct ClosedCase {
    const char* what;
    std::vector<int> closed;
    bool output_closed;
    bool error_closed;
    // Wine 8 started without all three standard descriptors never starts the program, and its
    // wineserver stops answering every other Wine program (seen blocked reading a pipe of its
    // own): the case is not run for Windows programs.
    bool posix_only;
};

// A standard stream the program starts without is opened on the null device, so that MATCH.log
// cannot take its place: without it, a closed standard output made every match line go into the
// log twice, and a closed standard error put the progress lines there. Match lines that went
// nowhere fail the run.
TEST_P(Hostile, StandardStreamsClosedAtStartKeepTheLogToItself) {
    const ClosedCase cases[] = {
        {"input", {0}, false, false, false},
        {"output", {1}, true, false, false},
        {"error", {2}, false, true, false},
        {"all three", {0, 1, 2}, true, true, true},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (GetParam().windows && c.posix_only)
            continue;
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        write_file(dir + "/sub/c.bin", image_three);

        Launch launch;
        launch.closed_descriptors = c.closed;
        Outcome outcome = run_here(launch);

        std::string err = banner + walk_head + "Scanning: .\nScanning: ./sub\n" + summary(2) +
                          (c.output_closed ? "Error: Could not write to standard output.\n" : "");
        EXPECT_EQ(outcome.out,
                  c.output_closed ? "" : native(match_lines({"./a.bin", "./sub/c.bin"})));
        EXPECT_EQ(outcome.err, c.error_closed ? "" : native(err));
        EXPECT_EQ(log(), expected_log(GetParam(), {"./a.bin", "./sub/c.bin"}));
        EXPECT_EQ(outcome.status, c.output_closed ? 255 : 0);
    }
}

// As `imgrecover_a | head -1` does: the reader of standard output goes away after the first
// match. The later match fails to be written (EPIPE) instead of killing the program (SIGPIPE),
// the walk and the log are completed, and the failure gives status 255.
TEST_P(Hostile, PipeClosedByItsReaderLeavesTheRunToComplete) {
    SKIP_ON_WINDOWS("SIGPIPE is a POSIX signal, and the lease a Linux fixture");
    std::unique_ptr<WriteLease> lease = make_tree_that_waits(dir);
    if (!lease->taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease->error);
    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, {});
    collect(child, outcome, [&] {
        return outcome.out == "MATCH: ./a.bin\n" && ends_with(outcome.err, "Scanning: ./z\n");
    });
    ASSERT_EQ(outcome.out, "MATCH: ./a.bin\n") << outcome.err;
    close(child.out);
    child.out = -1;
    ASSERT_TRUE(lease->give_back());
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.err, banner + walk_head + waiting_tree_scanned + summary(2) +
                               "Error: Could not write to standard output.\n");
    EXPECT_EQ(log(), expected_log(GetParam(), waiting_tree_matches));
    EXPECT_EQ(outcome.status, 255);
}

// Under a file-size limit (ulimit -f) a write past it fails (EFBIG) instead of killing the
// program (SIGXFSZ): the log is cut back to the end of its last whole line (it kept part of
// the path, which read as a real path), the failure is reported once and nothing more is
// written to the log, and the run ends with status 255. A limit of 0 bytes is a log that cannot
// grow at all, as on a full disk. (A link to /dev/full is not followed: MATCH.log is created as
// a regular file only.)
TEST_P(Hostile, FileSizeLimitFailsTheLogInsteadOfEndingTheRun) {
    SKIP_ON_WINDOWS("a file-size limit is a POSIX fixture");
    const std::string failed = "Error: Could not write to MATCH.log.\n";
    struct Case {
        const char* what;
        std::vector<std::string> matches; // ./a.bin, and ./sub/c.bin when there are two
        const char* fits_before;          // the limit: the bytes of the whole log before this
        std::size_t more;                 // text, and this many more
        std::string err;
    };
    const Case cases[] = {
        {"full disk: not a byte fits",
         {"./a.bin"},
         "",
         0,
         banner + failed + walk_head + "Scanning: .\n" + summary(1)},
        {"the head and four bytes of the first match line fit",
         {"./a.bin", "./sub/c.bin"},
         "./a.bin\n",
         4,
         banner + walk_head + "Scanning: .\n" + failed + "Scanning: ./sub\n" + summary(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        if (c.matches.size() > 1) {
            ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
            write_file(dir + "/sub/c.bin", image_three);
        }
        std::string whole_log = expected_log(GetParam(), c.matches);
        std::size_t head = whole_log.find(c.fits_before);
        ASSERT_NE(head, std::string::npos);

        Launch launch;
        launch.file_size_limit = static_cast<long long>(head + c.more);
        Outcome outcome = run_here(launch);

        EXPECT_EQ(outcome.out, match_lines(c.matches));
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(log(), whole_log.substr(0, head));
        EXPECT_EQ(outcome.status, 255);
    }
}

struct LogNameCase {
    const char* what;
    std::function<void(const std::string& dir, const std::string& outside)> make;
};

// MATCH.log is opened without following a link and without waiting, and used only when it is a
// regular file: a link is not followed to overwrite the file it leads to (or to create one), and
// a FIFO neither hangs the open nor receives anything. Each is a log that cannot be opened.
TEST_P(Hostile, LogNameTakenByALinkOrAFifoIsRefused) {
    SKIP_ON_WINDOWS("symbolic links and FIFOs are POSIX fixtures");
    const LogNameCase cases[] = {
        {"link to a file",
         [](const std::string& d, const std::string& outside) {
             ASSERT_EQ(symlink((outside + "/victim").c_str(), (d + "/MATCH.log").c_str()), 0);
         }},
        {"link to a missing file",
         [](const std::string& d, const std::string& outside) {
             ASSERT_EQ(symlink((outside + "/created").c_str(), (d + "/MATCH.log").c_str()), 0);
         }},
        {"FIFO without a reader",
         [](const std::string& d, const std::string&) {
             ASSERT_EQ(mkfifo((d + "/MATCH.log").c_str(), 0644), 0);
         }},
    };
    for (const LogNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        std::string outside = make_temp_dir();
        write_file(outside + "/victim", "the user's own file\n");
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        c.make(dir, outside);

        Outcome outcome = run_here();

        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, banner + "Error: Could not open MATCH.log for writing.\n");
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(read_file(outside + "/victim"), "the user's own file\n");
        EXPECT_FALSE(exists(outside + "/created"));
        remove_tree(outside);
    }
}

// A FIFO with a reader opens at once; it is refused all the same, and the reader gets nothing.
TEST_P(Hostile, LogNameTakenByAFifoWithAReaderIsRefused) {
    SKIP_ON_WINDOWS("FIFOs are POSIX fixtures");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkfifo((dir + "/MATCH.log").c_str(), 0644), 0);
    int reader = open((dir + "/MATCH.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // cppcheck-suppress resourceLeak ; the assertion returns only when the open failed
    ASSERT_GE(reader, 0);

    Outcome outcome = run_here();

    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0); // every writer has gone, having written nothing
    close(reader);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, banner + "Error: Could not open MATCH.log for writing.\n");
    EXPECT_EQ(outcome.status, 255);
}

// A regular file whose read would wait for data (/proc/kmsg, once its messages are read) is
// read without waiting: its read fails (EAGAIN) and it is reported as unreadable, where it used
// to hang the run. A file of /proc that reads normally is digested as any other.
TEST_P(Hostile, FileWhoseReadWouldWaitIsReportedInsteadOfHangingTheRun) {
    SKIP_ON_WINDOWS("/proc is a POSIX fixture");
    int probe = open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        SKIP_WITHOUT_FIXTURE() << "/proc/kmsg cannot be opened here (it needs root): "
                               << std::strerror(errno);
    close(probe);
    write_database(dir);
    ASSERT_EQ(symlink("/proc/kmsg", (dir + "/kmsg").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/status", (dir + "/status").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/a.bin", image_one);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out,
              "Error: 11: " + std::string(std::strerror(EAGAIN)) + "\n" + "MATCH: ./sub/a.bin\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\n" + "Error reading file './kmsg'.\n" +
                               "Scanning: ./sub\n" + summary(1));
    EXPECT_EQ(outcome.status, 0);
}

// A start directory that cannot be listed is a failed run, with the texts of before. (One below
// it that cannot be listed is still reported and passed over with status 0: see
// EndToEnd.EntriesThatCannotBeOpenedOrQueriedAreReported.)
// Permission bits do not stop root, so the program runs as "nobody" when started as root.
TEST_P(Hostile, StartDirectoryThatCannotBeListedFailsTheRun) {
    SKIP_ON_WINDOWS("needs POSIX permission bits and a run as another user");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(chmod(dir.c_str(), 0333), 0); // names can be opened and made, but not listed
    ProgramCopy program(GetParam());

    Launch launch;
    launch.unprivileged = true;
    Outcome outcome = run({program.path()}, dir, launch);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);

    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, banner + walk_head + "Error opening directory '.'.\n" + summary(0));
    EXPECT_EQ(log(), expected_log(GetParam(), {}));
    EXPECT_EQ(outcome.status, 255);
}

// Whether a run ended before it listed its start directory: the program's libraries, its
// database, its log or the start directory found no descriptor left.
bool ended_before_the_walk(const Outcome& outcome) {
    return outcome.status != 0 && outcome.out.empty() &&
           outcome.err.find("Scanning: ") == std::string::npos;
}

// A walk needs only a few descriptors: from the least limit at which a run lists its start
// directory (where at most one directory keeps its descriptor), each directory below is opened
// from the one the walk is in, and every match is found. Runs below that limit fail at start.
TEST_P(Hostile, EveryDescriptorLimitAtWhichTheWalkStartsWalksTheWholeTree) {
    SKIP_ON_WINDOWS("a descriptor limit is a POSIX fixture");
    write_database(dir);
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/a/b/c").c_str(), 0755), 0);
    write_file(dir + "/a/top.png", image_one);
    write_file(dir + "/a/b/c/found.png", image_two);
    const std::vector<std::string> matches = {"./a/top.png", "./a/b/c/found.png"};

    const Program& tested = GetParam();
    unsigned least = 0;
    for (unsigned limit = 3; limit <= 20; ++limit) {
        SCOPED_TRACE(std::string(tested.path) + " at ulimit -n " + std::to_string(limit));
        Launch launch;
        launch.descriptor_limit = limit;
        Outcome outcome = run(command_of(tested), dir, launch);
        if (least == 0 && ended_before_the_walk(outcome))
            continue;
        least = least == 0 ? limit : least;
        EXPECT_EQ(outcome.out, match_lines(matches));
        EXPECT_EQ(outcome.err, banner + walk_head +
                                   "Scanning: .\nScanning: ./a\nScanning: ./a/b\n"
                                   "Scanning: ./a/b/c\n" +
                                   summary(2));
        EXPECT_EQ(log(), expected_log(tested, matches));
        EXPECT_EQ(outcome.status, 0);
    }
    EXPECT_NE(least, 0u) << tested.path << " never listed its start directory";
}

// A chain of 3,000 directories, walked at a limit that leaves the walk one directory's
// descriptor: going down, each directory is opened from the one above, which then gives its
// own back; coming up, each takes one again. The images lie a third, two thirds and all the
// way down. (Standard error, which names every directory, is not kept.)
TEST_P(Hostile, ChainFarDeeperThanTheDescriptorLimitIsWalkedAtALowLimit) {
    SKIP_ON_WINDOWS("a descriptor limit is a POSIX fixture");
    const int depth = 3000;
    write_database(dir);
    int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // cppcheck-suppress resourceLeak ; the assertion returns only when the open failed
    ASSERT_GE(directory, 0);
    std::string path = ".";
    std::vector<std::string> matches;
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(mkdirat(directory, "d", 0755), 0);
        int child = openat(directory, "d", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(child, 0);
        close(directory);
        directory = child;
        path += "/d";
        if (level % (depth / 3) != 0)
            continue;
        int file = openat(directory, "image.bin", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, image_one.data(), image_one.size()),
                  static_cast<ssize_t>(image_one.size()));
        close(file);
        matches.push_back(path + "/image.bin");
    }
    close(directory);
    ASSERT_EQ(matches.size(), 3u);

    const Program& tested = GetParam();
    SCOPED_TRACE(tested.path);
    Launch launch;
    launch.descriptor_limit = 13;
    launch.discard_error = true;
    Outcome outcome = run(command_of(tested), dir, launch);
    // The paths are 6,000 characters long: a failure shows how many lines were found.
    EXPECT_TRUE(outcome.out == match_lines(matches))
        << std::count(outcome.out.begin(), outcome.out.end(), '\n') << " match lines";
    std::string found_log = log();
    EXPECT_TRUE(found_log == expected_log(tested, matches))
        << std::count(found_log.begin(), found_log.end(), '\n') << " log lines";
    EXPECT_EQ(outcome.status, 0);
}

// A file under a write lease refuses a non-blocking open (EAGAIN). The program opens it again,
// waiting for the lease to be broken as any reader would, and finds the match.
TEST_P(Hostile, FileUnderAWriteLeaseIsReadOnceTheLeaseIsBroken) {
    SKIP_ON_WINDOWS("leases are a Linux fixture");
    write_database(dir);
    write_file(dir + "/leased.bin", image_one);
    WriteLease lease(dir + "/leased.bin");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);

    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, {});
    collect(child, outcome, [&lease] { return lease.breaking(); });
    bool broken = lease.breaking();
    EXPECT_TRUE(lease.give_back());
    outcome.status = finish(child, outcome);

    EXPECT_TRUE(broken) << "the program never asked for the lease back";
    EXPECT_EQ(outcome.out, "MATCH: ./leased.bin\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\n" + summary(1));
    EXPECT_EQ(outcome.status, 0);
}

// A program started with SIGINT ignored (as a background job of a script is) leaves it
// ignored: an interrupt during the walk changes nothing and the run completes.
TEST_P(Hostile, InterruptIgnoredAtStartStaysIgnored) {
    SKIP_ON_WINDOWS("signal dispositions inherited at start are POSIX");
    std::unique_ptr<WriteLease> lease = make_tree_that_waits(dir);
    if (!lease->taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease->error);
    Launch launch;
    launch.ignored_signals = {SIGINT};
    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, launch);
    collect(child, outcome, [&] { return ends_with(outcome.err, "Scanning: ./z\n"); });
    ASSERT_TRUE(ends_with(outcome.err, "Scanning: ./z\n")) << outcome.err;
    EXPECT_FALSE(catches(child.pid, SIGINT));
    kill(child.pid, SIGINT);
    ASSERT_TRUE(lease->give_back());
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, match_lines(waiting_tree_matches));
    EXPECT_EQ(outcome.err, banner + walk_head + waiting_tree_scanned + summary(2));
    EXPECT_EQ(log(), expected_log(GetParam(), waiting_tree_matches));
    EXPECT_EQ(outcome.status, 0);
}

// A database with the line ends of old Mac files, a carriage return alone, loads every entry:
// it used to load only the lines that began a 1023-byte piece.
TEST_P(Hostile, DatabaseWithCarriageReturnLineEndsFindsEveryListedFile) {
    std::string database = "# Quarrow wiki images\r";
    for (int i = 0; i < 40; ++i)
        database += reference_sha1("filler " + std::to_string(i)) + "  Filler.png\r";
    database += reference_sha1(image_one) + "  One.png\r" + reference_sha1(image_two) +
                "  Two.jpg\r" + reference_sha1(image_three) + "  Three.gif\r";
    write_file(dir + "/quarrowfix.dat", database);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/c.bin", image_three);

    Outcome outcome = run_here();

    std::vector<std::string> paths =
        in_listing_order(GetParam(), dir, ".", {"a.bin", "b.bin", "c.bin"});
    EXPECT_EQ(outcome.out, native(match_lines(paths)));
    EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\n" + summary(3)));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// Fills the file system under `path` to the last byte. Returns false when it would not fill.
bool fill(const std::string& path) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    std::string chunk(4096, 'f');
    long long written = 0;
    while (written < (1LL << 30)) {
        ssize_t count = write(descriptor, chunk.data(), chunk.size());
        if (count <= 0)
            break;
        written += count;
    }
    bool full = errno == ENOSPC;
    close(descriptor);
    return full;
}

// The disk is full from the start, so the first write of the log fails; it has room again
// before the second match. Nothing more is written to the log after the failure: it used to
// get the later match lines and the summary, glued to whatever part of a line the disk took.
TEST_P(Hostile, LogThatFailedOnAFullDiskGetsNothingOnceThereIsRoom) {
    SKIP_ON_WINDOWS("a full disk is made with a POSIX mount");
    MountedDisk disk(dir + "/disk", "256k");
    if (!disk.mounted)
        SKIP_WITHOUT_FIXTURE() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    std::unique_ptr<WriteLease> lease = make_tree_that_waits(disk.path);
    if (!lease->taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease->error);
    ASSERT_TRUE(fill(disk.path + "/filler"));

    Outcome outcome;
    Child child = start(command_of(GetParam()), disk.path, {});
    collect(child, outcome, [&] { return ends_with(outcome.err, "Scanning: ./z\n"); });
    ASSERT_TRUE(ends_with(outcome.err, "Scanning: ./z\n")) << outcome.err;
    ASSERT_EQ(unlink((disk.path + "/filler").c_str()), 0);
    ASSERT_TRUE(lease->give_back());
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, match_lines(waiting_tree_matches));
    EXPECT_EQ(outcome.err, banner + "Error: Could not write to MATCH.log.\n" + walk_head +
                               waiting_tree_scanned + summary(2));
    EXPECT_EQ(read_file(disk.path + "/MATCH.log"), "");
    EXPECT_EQ(outcome.status, 255);
}

// The disk has room for one more page when the run starts: the head of the log and some of the
// match lines fit, and the next one only in part. The log is cut back to the end of its last
// whole line: it used to end with the part of a path that fitted, which read as a real path.
TEST_P(Hostile, LogOnADiskThatFillsUpEndsWithAWholeLine) {
    SKIP_ON_WINDOWS("a full disk is made with a POSIX mount");
    MountedDisk disk(dir + "/disk", "1m");
    if (!disk.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    write_database(disk.path);
    for (int f = 10; f < 40; ++f)
        write_file(disk.path + "/" + std::string(150, 'n') + std::to_string(f), image_one);
    const std::string filler = disk.path + "/filler";
    ASSERT_TRUE(fill(filler));
    struct stat filled;
    ASSERT_EQ(stat(filler.c_str(), &filled), 0);
    ASSERT_EQ(truncate(filler.c_str(), filled.st_size - 4096), 0);

    Outcome outcome = run(command_of(GetParam()), disk.path);

    std::vector<std::string> found;
    for (std::size_t at = 0; at < outcome.out.size();) {
        std::size_t end = outcome.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        found.push_back(outcome.out.substr(at + 7, end - at - 7)); // after "MATCH: "
        at = end + 1;
    }
    ASSERT_EQ(found.size(), 30u) << outcome.out;
    const std::string whole = expected_log(GetParam(), found);
    const std::string kept = read_file(disk.path + "/MATCH.log");
    EXPECT_GT(kept.size(), whole.find("./n")) << "not even the head fitted";
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << kept;
    EXPECT_TRUE(!kept.empty() && kept.back() == '\n') << kept;
    EXPECT_NE(outcome.err.find("Error: Could not write to MATCH.log.\n"), std::string::npos);
    EXPECT_EQ(outcome.status, 255);
}

} // namespace
