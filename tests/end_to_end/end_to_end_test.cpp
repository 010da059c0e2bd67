// Runs the built programs as a user would, in fresh directories, and compares standard output,
// standard error, MATCH.log and the exit status byte for byte. Every case runs against both
// imgrecover_a and imgrecover_w, which must write the same bytes apart from the log's mark.
#include "program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// UTF-8 text of characters below U+0100 as Latin-1 bytes, one per character.
std::string latin1(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xC0 && i + 1 < utf8.size())
            bytes += static_cast<char>(((lead & 0x1F) << 6) | (utf8[++i] & 0x3F));
        else
            bytes += static_cast<char>(lead);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, ::testing::ValuesIn(programs_under_test()),
                         program_name);

TEST_P(EndToEnd, CompleteRunWritesEveryTextInOrder) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/notes.txt", not_an_image);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/c.bin", image_three);

    Outcome outcome = run_here();

    // The directory's own files come first, in listing order, then the subdirectory's.
    std::vector<std::string> paths = in_listing_order(GetParam(), dir, ".", {"a.bin", "b.bin"});
    paths.push_back("./sub/c.bin");
    EXPECT_EQ(outcome.out, native(match_lines(paths)));
    EXPECT_EQ(outcome.err,
              native(banner + walk_head + "Scanning: .\nScanning: ./sub\n" + summary(3)));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

struct CountCase {
    const char* name;
    std::vector<std::string> images; // contents of the files m0, m1, ...
};

// The summary's plural suffix: empty for exactly one file, "s" otherwise.
TEST_P(EndToEnd, SummaryCountsMatches) {
    const CountCase cases[] = {
        {"none", {not_an_image}},
        {"one", {image_one, not_an_image}},
        {"two", {image_one, image_two}},
    };
    for (const CountCase& count_case : cases) {
        SCOPED_TRACE(count_case.name);
        start_afresh();
        write_database(dir);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count_case.images.size(); ++i) {
            std::string name = "m" + std::to_string(i);
            write_file(dir + "/" + name, count_case.images[i]);
            if (count_case.images[i] != not_an_image)
                names.push_back(name);
        }
        Outcome outcome = run_here();
        std::vector<std::string> paths = in_listing_order(GetParam(), dir, ".", names);
        EXPECT_EQ(outcome.out, native(match_lines(paths)));
        EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\n" +
                                      summary(static_cast<int>(paths.size()))));
        EXPECT_EQ(log(), expected_log(GetParam(), paths));
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_P(EndToEnd, FilesWithTheSameContentsAreEachReported) {
    write_database(dir);
    write_file(dir + "/copy1", image_two);
    write_file(dir + "/copy2", image_two);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/copy3.txt", image_two);

    Outcome outcome = run_here();

    std::vector<std::string> paths = in_listing_order(GetParam(), dir, ".", {"copy1", "copy2"});
    paths.push_back("./sub/copy3.txt");
    EXPECT_EQ(outcome.out, native(match_lines(paths)));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// Runs that end before the walk: a log from an earlier run is left as it was.
TEST_P(EndToEnd, UnusableDatabaseEndsTheRunAndKeepsTheOldLog) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make_database;
        std::string message;
        std::string windows_message; // Windows will not open a directory as a file
    };
    const std::string cannot_open = "Error: Could not open quarrowfix.dat.\n";
    const Case cases[] = {
        {"missing", [](const std::string&) {}, cannot_open, cannot_open},
        {"directory", [](const std::string& d) { mkdir((d + "/quarrowfix.dat").c_str(), 0755); },
         "Error: Could not read quarrowfix.dat.\n", cannot_open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        c.make_database(dir);
        write_file(dir + "/MATCH.log", "earlier run\n");
        write_file(dir + "/a.bin", image_one);

        Outcome outcome = run_here();

        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err,
                  native(banner + (GetParam().windows ? c.windows_message : c.message)));
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(log(), "earlier run\n");
    }
}

TEST_P(EndToEnd, LogThatCannotBeCreatedEndsTheRun) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/MATCH.log").c_str(), 0755), 0);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, native(banner + "Error: Could not open MATCH.log for writing.\n"));
    EXPECT_EQ(outcome.status, 255);
}

TEST_P(EndToEnd, ArgumentsChangeNothing) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    Outcome plain = run_here();
    std::string plain_log = log();

    Launch launch;
    launch.arguments = {"--help", "-v", "quarrowfix.dat", "/"};
    Outcome with_arguments = run_here(launch);

    EXPECT_EQ(with_arguments.out, plain.out);
    EXPECT_EQ(with_arguments.err, plain.err);
    EXPECT_EQ(log(), plain_log);
    EXPECT_EQ(with_arguments.status, plain.status);
    EXPECT_EQ(plain.out, native("MATCH: ./a.bin\n"));
}

// A file whose reads fail (a link to /proc/self/mem, which is a regular file even to root)
// is reported and passed over; the files after it are still handled.
TEST_P(EndToEnd, FileThatCannotBeReadIsReportedAndPassedOver) {
    SKIP_ON_WINDOWS("a link to /proc/self/mem is a POSIX fixture");
    write_database(dir);
    ASSERT_EQ(symlink("/proc/self/mem", (dir + "/mem").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/a.bin", image_one);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, native("Error: 5: " + std::string(std::strerror(EIO)) + "\n" +
                                  "MATCH: ./sub/a.bin\n"));
    EXPECT_EQ(outcome.err,
              native(banner + walk_head + "Scanning: .\n" + "Error reading file './mem'.\n" +
                     "Scanning: ./sub\n" + summary(1)));
    EXPECT_EQ(outcome.status, 0);
}

// Permission bits do not stop root, so this case runs as the user "nobody" when started as root.
TEST_P(EndToEnd, EntriesThatCannotBeOpenedOrQueriedAreReported) {
    SKIP_ON_WINDOWS("needs POSIX permission bits and a run as another user");
    write_database(dir);
    write_file(dir + "/locked.bin", image_one);
    ASSERT_EQ(chmod((dir + "/locked.bin").c_str(), 0), 0);
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0), 0);
    ASSERT_EQ(symlink("closed/inside", (dir + "/through").c_str()), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ProgramCopy program(GetParam());

    Launch launch;
    launch.unprivileged = true;
    Outcome outcome = run({program.path()}, dir, launch);

    // Files and statuses are handled while the listing is read, directories after it.
    std::string listing_errors;
    for (const std::string& name : listing()) {
        if (name == "locked.bin")
            listing_errors += "Error opening file './locked.bin'.\n";
        if (name == "through")
            listing_errors += "Error getting status of './through'.\n";
    }
    EXPECT_EQ(outcome.out, native("Error: 13: " + std::string(std::strerror(EACCES)) + "\n"));
    EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\n" + listing_errors +
                                  "Error opening directory './closed'.\n" + summary(0)));
    EXPECT_EQ(outcome.status, 0);
}

TEST_P(EndToEnd, EntriesOfOtherKindsArePassedOverSilently) {
    SKIP_ON_WINDOWS("a FIFO is a POSIX fixture; Wine's status query fails on it");
    write_database(dir);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/.hidden").c_str(), 0755), 0);
    write_file(dir + "/.hidden/a.bin", image_one);

    Outcome outcome = run_here();

    std::string scanned = "Scanning: .\n";
    for (const std::string& name : listing()) {
        if (name == "empty" || name == ".hidden")
            scanned += "Scanning: ./" + name + "\n";
    }
    EXPECT_EQ(outcome.out, native("MATCH: ./.hidden/a.bin\n"));
    EXPECT_EQ(outcome.err, native(banner + walk_head + scanned + summary(1)));
    EXPECT_EQ(outcome.status, 0);
}

TEST_P(EndToEnd, DirectoryLoopThroughALinkIsWalkedOnce) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("..", (dir + "/sub/up").c_str()), 0);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, native("MATCH: ./a.bin\n"));
    EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\nScanning: ./sub\n" +
                                  "Skipping directory loop './sub/up'.\n" + summary(1)));
    EXPECT_EQ(outcome.status, 0);
}

TEST_P(EndToEnd, PathLongerThan1023CharactersIsReported) {
    write_database(dir);
    std::string relative = ".";
    std::string scanned = "Scanning: .\n";
    for (char letter : std::string("abcdefgh")) {
        relative += "/" + std::string(200, letter);
        ASSERT_EQ(mkdir((dir + "/" + relative).c_str(), 0755), 0);
        scanned += "Scanning: " + relative + "\n";
    }
    std::string file = relative + "/deep.bin";
    ASSERT_GT(file.size(), 1023u);
    write_file(dir + "/" + file, image_one);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, native("MATCH: " + file + "\n"));
    EXPECT_EQ(outcome.err, native(banner + walk_head + scanned + summary(1)));
    EXPECT_EQ(log(), expected_log(GetParam(), {file}));
}

// Names are bytes: one that is not UTF-8 comes out as it is, and a line feed or carriage
// return in a name is written as \n or \r so that each path keeps to one line.
TEST_P(EndToEnd, UnusualNamesAreReportedOnOneLine) {
    SKIP_ON_WINDOWS("names that are not valid UTF-16 or hold line breaks cannot be made; the names "
                    "Windows allows are covered by the Windows cases");
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"caf\xe9.bin", "./caf\xe9.bin"},
        {"caf\xc3\xa9 \xe4\xb8\xad.bin", "./caf\xc3\xa9 \xe4\xb8\xad.bin"},
        {"two\nlines\r.bin", "./two\\nlines\\r.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        start_afresh();
        write_database(dir);
        write_file(dir + "/" + c.name, image_one);
        ASSERT_EQ(mkdir((dir + "/d" + c.name).c_str(), 0755), 0);

        Outcome outcome = run_here();

        std::string shown_dir = "./d" + c.shown.substr(2);
        EXPECT_EQ(outcome.out, native("MATCH: " + c.shown + "\n"));
        EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\nScanning: " + shown_dir +
                                      "\n" + summary(1)));
        EXPECT_EQ(log(), expected_log(GetParam(), {c.shown}));
    }
}

TEST_P(EndToEnd, StandardOutputThatCannotBeWrittenFailsTheRun) {
    SKIP_ON_WINDOWS("/dev/full is a POSIX fixture");
    write_database(dir);
    write_file(dir + "/a.bin", image_one);

    Launch launch;
    launch.standard_output = "/dev/full";
    Outcome outcome = run_here(launch);

    EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\n" + summary(1) +
                                  "Error: Could not write to standard output.\n"));
    EXPECT_EQ(log(), expected_log(GetParam(), {"./a.bin"}));
    EXPECT_EQ(outcome.status, 255);
}

// A FIFO as the database blocks its open until the interrupt arrives.
TEST_P(EndToEnd, InterruptWhileTheDatabaseOpensEndsWithoutALog) {
    SKIP_ON_WINDOWS("a FIFO, which holds the database open, is a POSIX fixture");
    ASSERT_EQ(mkfifo((dir + "/quarrowfix.dat").c_str(), 0644), 0);
    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, {});
    collect(child, outcome, [&] { return outcome.err == banner && catches(child.pid, SIGINT); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child.pid, SIGINT);
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, native(banner + "Signal 2 received. Shutting down.\n"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_FALSE(exists(dir + "/MATCH.log"));
}

// The walk waits in ./z while the signal arrives: at a file under a lease for the Linux programs,
// in a large sparse file's digest for the Windows ones (a lease held against Wine would stop its
// server). The match found before it stays on standard output (a pipe) and in the log, and no
// summary follows. Wine turns an interrupt into the console's Ctrl-C event, which reaches the
// program's handler; it ends a Windows program on SIGTERM without one, as Windows has no such
// request.
TEST_P(EndToEnd, FatalSignalDuringTheWalkKeepsCompletedLines) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/z").c_str(), 0755), 0);
    std::unique_ptr<WriteLease> lease;
    if (GetParam().windows) {
        write_file(dir + "/z/sparse", "");
        ASSERT_EQ(truncate((dir + "/z/sparse").c_str(), 1LL << 40), 0);
    } else {
        write_file(dir + "/z/held", not_an_image);
        lease = std::make_unique<WriteLease>(dir + "/z/held");
        if (!lease->taken)
            SKIP_WITHOUT_FIXTURE()
                << "no write lease can be taken here: " << std::strerror(lease->error);
    }
    int signal_number = GetParam().windows ? SIGINT : SIGTERM;

    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, {});
    std::string scanned = native(banner + walk_head + "Scanning: .\nScanning: ./z\n");
    collect(child, outcome,
            [&] { return outcome.err == scanned && (lease == nullptr || lease->breaking()); });
    if (lease == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child.pid, signal_number);
    outcome.status = finish(child, outcome);

    std::string message = "Signal " + std::to_string(signal_number) + " received. Shutting down.\n";
    EXPECT_EQ(outcome.out, native("MATCH: ./a.bin\n"));
    EXPECT_EQ(outcome.err, scanned + native(message));
    EXPECT_EQ(outcome.status, signal_number);
    std::string expected = expected_log(GetParam(), {"./a.bin"});
    EXPECT_EQ(log(), expected.substr(0, expected.size() - native(summary(1)).size()));
}

// Names are UTF-16 on Windows: the wide program shows every character of a name, written as
// UTF-8 when its streams are not a console, and the 8-bit program the names of its code page.
TEST_P(EndToEnd, WindowsNamesKeepTheirCharacters) {
    if (!GetParam().windows)
        GTEST_SKIP() << "Windows programs only; POSIX names are covered by UnusualNames";
    struct Case {
        std::string directory; // holds the second file
        std::string first;     // image_one, in the start directory
        std::string second;    // image_two
    };
    // Wine's code page for the 8-bit program under a UTF-8 locale is Windows-1252.
    const Case wide = {"\u043a\u043e\u0442", "caf\u00e9.bin", "\u732b\U0001F600.bin"};
    const Case narrow = {"d\u00e9j\u00e0", "caf\u00e9.bin", "na\u00efve.bin"};
    const Case& c = GetParam().wide ? wide : narrow;
    write_database(dir);
    write_file(dir + "/" + c.first, image_one);
    ASSERT_EQ(mkdir((dir + "/" + c.directory).c_str(), 0755), 0);
    write_file(dir + "/" + c.directory + "/" + c.second, image_two);

    Outcome outcome = run_here();

    // The 8-bit program writes each name in its code page, where é is the one byte 0xE9.
    auto shown = [&](const std::string& name) { return GetParam().wide ? name : latin1(name); };
    std::vector<std::string> paths = {"./" + shown(c.first),
                                      "./" + shown(c.directory) + "/" + shown(c.second)};
    EXPECT_EQ(outcome.out, native(match_lines(paths)));
    EXPECT_EQ(outcome.err, native(banner + walk_head + "Scanning: .\nScanning: ./" +
                                  shown(c.directory) + "\n" + summary(2)));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// On a console the wide program writes through the console's wide API, so every name shows as it
// is whatever the console's code page; bytes written to it would be read in that code page.
// Wine's console stands on a terminal here, which shows its text as UTF-8. (Wine's console
// turns each half of a surrogate pair into U+FFFD, so no name here is outside the BMP.)
TEST_P(EndToEnd, WideProgramShowsNamesOnTheConsoleAsTheyAre) {
    if (!GetParam().windows || !GetParam().wide)
        GTEST_SKIP()
            << "the Windows console is only written through its wide API by the wide program";
    write_database(dir);
    write_file(dir + "/caf\u00e9.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/\u043a\u043e\u0442").c_str(), 0755), 0);
    write_file(dir + "/\u043a\u043e\u0442/\u732b.bin", image_two);

    std::string shown = run_on_terminal(command_of(GetParam()), dir);

    EXPECT_EQ(shown, banner + walk_head + "Scanning: .\n" + "MATCH: .\\caf\u00e9.bin\n" +
                         "Scanning: .\\\u043a\u043e\u0442\n" +
                         "MATCH: .\\\u043a\u043e\u0442\\\u732b.bin\n" + summary(2));
}

} // namespace
