// Reading ahead may make a run faster, never different: the programs, which read ahead from their
// first file, give every byte that they give without a limit, under limits on descriptors and
// memory that the plain walk meets with ease (and at every limit of
// address space from the least in which the program walks a tree), on a file whose contents
// depend on the thread that reads it, and on a tree far deeper than any limit of the walk's own.
// An interrupt never leaves a match on standard output that the log lacks. POSIX calls and
// limits only: skipped for Windows programs.
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ReadAhead : public EndToEnd {
  protected:
    // Runs `which` in the test directory.
    Outcome run_program(const Program& which, const Launch& launch = {}) {
        return run(command_of(which), dir, launch);
    }

    // Checks that a run under a limit gave what the run without it gave.
    void expect_same(const Outcome& plain, const std::string& plain_log,
                     const Outcome& read_ahead) {
        EXPECT_EQ(read_ahead.status, plain.status);
        EXPECT_EQ(read_ahead.out, plain.out);
        EXPECT_EQ(read_ahead.err, plain.err);
        EXPECT_EQ(log(), plain_log);
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, ReadAhead, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// 20 directories of 30 files of 4 KiB, one image among every seven files.
void make_wide_tree(const std::string& dir) {
    write_database(dir);
    for (int d = 0; d < 20; ++d) {
        std::string sub = dir + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        for (int f = 0; f < 30; ++f) {
            std::string bytes = (d * 30 + f) % 7 == 0
                                    ? image_one
                                    : std::string(4096, static_cast<char>('a' + f % 26));
            write_file(sub + "/f" + std::to_string(f), bytes);
        }
    }
}

// However few descriptors are left, the read-ahead takes only what the walk can spare, and an
// open ahead that finds none left is made again at its turn: every directory is walked, every
// file digested, as the plain walk does it without any limit.
TEST_P(ReadAhead, FewDescriptorsChangeNothing) {
    SKIP_ON_WINDOWS("POSIX limits");
    make_wide_tree(dir);
    Outcome plain = run_program(program());
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(plain.err.find("Error"), std::string::npos) << plain.err;
    std::string plain_log = log();
    for (unsigned limit : {24u, 32u, 48u, 64u, 128u}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Launch launch;
        launch.descriptor_limit = limit;
        expect_same(plain, plain_log, run_program(program(), launch));
    }
}

// With too little memory for the first chunks it would hold, the read-ahead turns itself off and
// the files are read at their turn; nothing it allocates ends the run. The limit is just above
// the least address space in which the program as it is runs this tree (found by halving, since
// it differs between machines and builds), far below the 8 MiB of first chunks the read-ahead
// would hold.
TEST_P(ReadAhead, TooLittleMemoryForFirstChunksChangesNothing) {
    SKIP_ON_WINDOWS("POSIX limits");
    write_database(dir);
    for (int f = 0; f < 40; ++f) {
        std::string bytes = f % 9 == 4 ? image_two : std::string(2000000, 'm');
        if (f % 9 != 4)
            bytes[static_cast<std::size_t>(f)] = 'x';
        write_file(dir + "/big" + std::to_string(f), bytes);
    }
    Outcome plain = run_program(program());
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string plain_log = log();

    const long long kibibyte = 1024;
    auto runs_within = [&](long long kib) {
        Launch launch;
        launch.memory_limit = kib * kibibyte;
        Outcome limited = run_program(program(), launch);
        return limited.status == plain.status && limited.out == plain.out;
    };
    long long too_little = 1024;   // not even the loader runs in 1 MiB
    long long enough = 256 * 1024; // far more than the program needs
    if (!runs_within(enough))
        GTEST_SKIP() << "the program itself cannot run in 256 MiB of address space (a sanitizer "
                        "build reserves far more)";
    while (enough - too_little > 256) {
        long long middle = (too_little + enough) / 2;
        (runs_within(middle) ? enough : too_little) = middle;
    }
    Launch launch;
    launch.memory_limit = (enough + 2048) * kibibyte;
    SCOPED_TRACE("ulimit -v " + std::to_string(enough + 2048));
    expect_same(plain, plain_log, run_program(program(), launch));
}

// Between the least address space in which the program as built walks a tree of small files (found
// by halving, since it differs between machines and builds) and four mebibytes more, in steps of
// 32 KiB, the program as built walks the whole tree: whatever the read-ahead cannot get memory for,
// it leaves to each file's turn, no allocation of its own ends the run, and what it holds never
// makes the walk's own listing fail. The band holds limits at which the read-ahead starts and then
// finds no memory. (A copy that allocated an entry for each open ahead outside any handler ended
// with std::bad_alloc in a band of about 370 KiB some 170 KiB above the least limit; one that kept
// its heap when it stopped could not list directories in a band of about 100 KiB just above it.)
TEST_P(ReadAhead, NoAddressSpaceLimitAtWhichTheWalkRunsEndsARunThatReadsAhead) {
    SKIP_ON_WINDOWS("POSIX limits");
    make_wide_tree(dir);
    Outcome plain = run_program(program());
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(plain.err.find("Error"), std::string::npos) << plain.err;
    const std::string plain_log = log();
    const long long kibibyte = 1024;
    auto run_within = [&](const Program& which, long long kib) {
        Launch launch;
        launch.memory_limit = kib * kibibyte;
        return run_program(which, launch);
    };
    auto walks_whole_tree = [&](const Outcome& outcome) {
        return outcome.status == plain.status && outcome.out == plain.out &&
               outcome.err == plain.err && log() == plain_log;
    };
    long long too_little = 1024;   // not even the loader runs in 1 MiB
    long long enough = 256 * 1024; // far more than the program needs
    if (!walks_whole_tree(run_within(program(), enough)))
        GTEST_SKIP() << "the program itself cannot run in 256 MiB of address space (a sanitizer "
                        "build reserves far more)";
    while (enough - too_little > 16) {
        long long middle = (too_little + enough) / 2;
        (walks_whole_tree(run_within(program(), middle)) ? enough : too_little) = middle;
    }
    std::string failures;
    for (long long kib = enough + 32; kib <= enough + 4096; kib += 32) {
        Outcome outcome = run_within(program(), kib);
        if (walks_whole_tree(outcome))
            continue;
        std::string last_line = outcome.err.substr(0, outcome.err.size() - 1);
        last_line = last_line.substr(last_line.rfind('\n') + 1);
        failures += "  ulimit -v " + std::to_string(kib) + ": status " +
                    std::to_string(outcome.status) + ", \"" + last_line + "\"\n";
    }
    EXPECT_TRUE(failures.empty())
        << "the least limit at which the program walks the tree: " << enough
        << " KiB; the runs that did not walk it as the program did there:\n"
        << failures;
}

// /proc/thread-self/comm is the name of the thread that reads it: behind a link, the file is read
// at its turn by the program's own thread, never by a worker reading ahead.
TEST_P(ReadAhead, LinkToAFileOfTheReadingThreadIsReadByTheProgram) {
    SKIP_ON_WINDOWS("POSIX limits");
    // The main thread's name is the program's file name, cut to 15 characters.
    std::string name = program().path;
    name = name.substr(name.rfind('/') + 1).substr(0, 15) + "\n";
    write_file(dir + "/quarrowfix.dat", database_line(name, "thread.png"));
    for (int f = 0; f < 20; ++f)
        write_file(dir + "/before" + std::to_string(f), std::string(5000, 'b'));
    ASSERT_EQ(symlink("/proc/thread-self/comm", (dir + "/comm").c_str()), 0);
    Outcome outcome = run_program(program());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, match_lines({"./comm"}));
}

// The variable `name` of the environment, which the programs started inherit, with `option` after
// what it held, while the object lives.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::string& option) : name_(name) {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_)
            previous_ = value;
        setenv(name, (had_ ? previous_ + ":" + option : option).c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (had_)
            setenv(name_, previous_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    const char* name_;
    bool had_;
    std::string previous_;
};

// A chain of directories is walked to its bottom without recursion by the program as built, and
// the memory a walk holds grows with the depth,
// not with its square: twice the depth, at most three times the memory above what a shallow walk
// holds (four times for a square; the mebibyte more is the noise of a small difference). At
// 1,500, 3,000 and 6,000 levels a walk that kept every level's path would hold 2, 9 and 36 MB of
// them, past that bound. (A tree 100,000 deep is walked as well; its progress lines alone
// are 10 GB, too long a run for the suite.)
TEST_P(ReadAhead, DeepTreeIsWalkedToItsBottomInMemoryLinearInTheDepth) {
    SKIP_ON_WINDOWS("POSIX limits");
    // AddressSanitizer keeps what a program frees in a quarantine of up to 256 MB, which would
    // count every path the walk ever freed; a build with it runs here without one, so that the
    // peaks are what the walk holds. Other builds ignore the variable.
    EnvironmentVariable asan_options("ASAN_OPTIONS", "quarantine_size_mb=0");
    write_database(dir);
    Launch launch;
    launch.discard_error = true; // every level's progress line: tens of megabytes
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
    write_file(dir + "/d/image", image_three);
    const std::vector<const Program*> walkers = {&program()};
    std::vector<long> bases;
    for (const Program* walker : walkers) {
        Outcome shallow = run_program(*walker, launch);
        ASSERT_EQ(shallow.out, match_lines({"./d/image"})) << walker->path;
        bases.push_back(shallow.peak_resident_kib);
    }
    ASSERT_EQ(unlink((dir + "/d/image").c_str()), 0);

    const std::vector<int> depths = {1500, 3000, 6000};
    std::vector<std::vector<long>> peaks(walkers.size());
    int made = 1;
    int level_descriptor = open((dir + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // cppcheck-suppress resourceLeak ; nothing is open when the open failed
    ASSERT_GE(level_descriptor, 0);
    std::string bottom = "./d";
    for (int depth : depths) {
        for (; made < depth; ++made) {
            int next = mkdirat(level_descriptor, "d", 0755) == 0
                           ? openat(level_descriptor, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
            close(level_descriptor);
            level_descriptor = next;
            ASSERT_GE(level_descriptor, 0) << "level " << made;
            bottom += "/d";
        }
        int image =
            openat(level_descriptor, "image", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool written = image >= 0 && write(image, image_three.data(), image_three.size()) ==
                                         static_cast<ssize_t>(image_three.size());
        if (image >= 0)
            close(image);
        if (!written)
            close(level_descriptor);
        ASSERT_TRUE(written);
        for (std::size_t w = 0; w < walkers.size(); ++w) {
            Outcome outcome = run_program(*walkers[w], launch);
            EXPECT_EQ(outcome.status, 0) << walkers[w]->path << ", depth " << depth;
            EXPECT_TRUE(outcome.out == match_lines({bottom + "/image"}))
                << walkers[w]->path << ", depth " << depth
                << ": the image at the bottom was not reported";
            peaks[w].push_back(outcome.peak_resident_kib);
        }
        ASSERT_EQ(unlinkat(level_descriptor, "image", 0), 0);
    }
    close(level_descriptor);
    for (std::size_t w = 0; w < walkers.size(); ++w) {
        for (std::size_t at = 1; at < depths.size(); ++at) {
            EXPECT_LT(peaks[w][at] - bases[w], 3 * (peaks[w][at - 1] - bases[w]) + 1024)
                << walkers[w]->path << ", depth " << depths[at] << ": " << peaks[w][at]
                << " KiB against " << peaks[w][at - 1] << " KiB at half the depth, " << bases[w]
                << " KiB on a shallow tree";
        }
    }
}

// An interrupt at any moment of a run full of matches: every match on standard output is in the
// log, whose lines are whole.
TEST_P(ReadAhead, InterruptNeverLeavesAMatchThatTheLogLacks) {
    SKIP_ON_WINDOWS("POSIX signals");
    write_database(dir);
    for (int f = 0; f < 400; ++f)
        write_file(dir + "/m" + std::to_string(f), image_one);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::size_t after_lines = 1 + static_cast<std::size_t>(trial) * 9;
        Child child = start(command_of(program()), dir, Launch{});
        Outcome outcome;
        collect(child, outcome, [&] {
            std::size_t lines = 0;
            for (char c : outcome.out)
                lines += c == '\n' ? 1u : 0u;
            return lines >= after_lines;
        });
        kill(child.pid, SIGINT);
        finish(child, outcome);
        std::string written = log();
        std::set<std::string> logged;
        std::size_t head = written.find(":\n\n");
        ASSERT_NE(head, std::string::npos);
        for (std::size_t at = head + 3, end; (end = written.find('\n', at)) != std::string::npos;
             at = end + 1)
            logged.insert(written.substr(at, end - at));
        for (std::size_t at = 0, end; (end = outcome.out.find('\n', at)) != std::string::npos;
             at = end + 1) {
            std::string line = outcome.out.substr(at, end - at);
            ASSERT_EQ(line.rfind("MATCH: ", 0), 0u) << line;
            EXPECT_EQ(logged.count(line.substr(7)), 1u) << line << " is not in the log";
        }
    }
}

// Files rewritten in place after their first chunks were read ahead, before their turn, are
// digested as they are at their turn: never as the chunk read ahead followed by the rest of the
// new contents, which would match a digest of contents the files never held. The walk is held at
// a file under a lease while the window has read ahead the four files below it.
TEST_P(ReadAhead, FilesRewrittenInPlaceBeforeTheirTurnAreDigestedAsTheyAreThen) {
    SKIP_ON_WINDOWS("POSIX limits");
    write_file(dir + "/quarrowfix.dat", database_line("AAAAABBBBB", "Mixed.png"));
    write_file(dir + "/held", "held");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (int f = 0; f < 4; ++f)
        write_file(dir + "/sub/f" + std::to_string(f), "AAAAA");
    WriteLease lease(dir + "/held");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: " +
                                      std::string(std::strerror(lease.error));

    Outcome outcome;
    Child child = start(command_of(program()), dir, {});
    collect(child, outcome, [&lease] { return lease.breaking(); });
    ASSERT_TRUE(lease.breaking()) << "the program never asked for the lease back";
    for (int f = 0; f < 4; ++f)
        rewrite_in_place(dir + "/sub/f" + std::to_string(f), "BBBBBBBBBB");
    EXPECT_TRUE(lease.give_back());
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\nScanning: ./sub\n" + summary(0));
    EXPECT_EQ(outcome.status, 0);
}

} // namespace
