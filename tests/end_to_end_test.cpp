// Runs the built programs as a user would, in fresh directories, and compares standard output,
// standard error, MATCH.log and the exit status byte for byte. Every case runs against both
// imgrecover_a and imgrecover_w, which must write the same bytes apart from the log's mark.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string banner = "Quarrow Image Recovery Program v0.4\n"
                           "Copyright (C) 2026 the imgrecover developers.\n"
                           "Released under the MIT License; see the LICENSE file or\n"
                           "https://opensource.org/licenses/MIT\n"
                           "\n";
const std::string walk_head = "Matching files will be written to MATCH.log.\n"
                              "Recursively scanning the current directory for matches...\n\n";
const std::string log_header = "List of files matching the Quarrow wiki database:\n\n";

std::string summary(int count) {
    return "\nSearch completed. " + std::to_string(count) + " matching file" +
           (count == 1 ? "" : "s") + " found.\n";
}

// The contents of three images the database lists, and of a file it does not.
const std::string image_one = "first image\n";
const std::string image_two = "second image \x01\x02\x03";
const std::string image_three(3000, '\x7f');
const std::string not_an_image = "holiday notes";

std::string database_line(const std::string& contents, const std::string& name) {
    return reference_sha1(contents) + "  " + name + "\n";
}

void write_database(const std::string& dir) {
    write_file(dir + "/quarrowfix.dat",
               "# Quarrow wiki images\n" + database_line(image_one, "One.png") +
                   database_line(image_two, "Two.jpg") + database_line(image_three, "Three.gif"));
}

struct Program {
    const char* name;
    const char* path;
    bool wide;
};

void PrintTo(const Program& program, std::ostream* stream) {
    *stream << "imgrecover_" << program.name;
}

const Program programs[] = {{"a", IMGRECOVER_A, false}, {"w", IMGRECOVER_W, true}};

std::string expected_log(const Program& program, const std::vector<std::string>& paths) {
    std::string log = program.wide ? "\xEF\xBB\xBF" : "";
    log += banner + log_header;
    for (const std::string& path : paths)
        log += path + "\n";
    return log + summary(static_cast<int>(paths.size()));
}

std::string match_lines(const std::vector<std::string>& paths) {
    std::string lines;
    for (const std::string& path : paths)
        lines += "MATCH: " + path + "\n";
    return lines;
}

struct Outcome {
    std::string out;
    std::string err;
    int status; // the exit status, or 128 plus the number of the signal that killed it
};

struct Launch {
    std::vector<std::string> arguments;
    bool unprivileged = false;   // run as the user "nobody" when started as root
    std::string standard_output; // a file to send standard output to instead of a pipe
};

struct Child {
    pid_t pid;
    int out; // -1 when standard output goes to a file
    int err;
};

Child start(const std::string& program, const std::string& dir, const Launch& launch) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        if (launch.standard_output.empty()) {
            dup2(out[1], 1);
        } else {
            int file = open(launch.standard_output.c_str(), O_WRONLY);
            dup2(file, 1);
        }
        dup2(err[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (int fd : {out[0], out[1], err[0], err[1], null})
            close(fd);
        if (launch.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(121);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : launch.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(122);
    }
    close(out[1]);
    close(err[1]);
    if (!launch.standard_output.empty()) {
        close(out[0]);
        out[0] = -1;
    }
    return {pid, out[0], err[0]};
}

// Reads the child's pipes into `outcome` until `done` says so, both pipes end, or 60 s pass.
void collect(Child& child, Outcome& outcome, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((child.out >= 0 || child.err >= 0) && !done() &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        std::string* sinks[2] = {&outcome.out, &outcome.err};
        int* ends[2] = {&child.out, &child.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t count = read(fds[i].fd, chunk, sizeof chunk);
            if (count > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(count));
            } else {
                close(*ends[i]);
                *ends[i] = -1;
            }
        }
    }
}

// Collects the rest of the output and the exit status; a child whose output has not ended by
// the collection's time limit is killed, so that a hung program fails its test, not the suite.
int finish(Child& child, Outcome& outcome) {
    collect(child, outcome, [] { return false; });
    if (child.out >= 0 || child.err >= 0) {
        kill(child.pid, SIGKILL);
        for (int* end : {&child.out, &child.err}) {
            if (*end >= 0)
                close(*end);
            *end = -1;
        }
    }
    int wait_status = 0;
    waitpid(child.pid, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

Outcome run(const std::string& program, const std::string& dir, const Launch& launch = {}) {
    Outcome outcome;
    Child child = start(program, dir, launch);
    outcome.status = finish(child, outcome);
    return outcome;
}

bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Matching paths of files directly in `dir`, in the order the file system lists them.
std::vector<std::string> in_listing_order(const std::string& dir, const std::string& prefix,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> ordered;
    for (const std::string& listed : listing_order(dir)) {
        for (const std::string& name : names) {
            if (listed == name)
                ordered.push_back(prefix + "/" + name);
        }
    }
    return ordered;
}

class EndToEnd : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
    }
    void TearDown() override {
        remove_tree(dir);
    }
    // Replaces the test directory with a new empty one, for the next case of a table.
    void start_afresh() {
        remove_tree(dir);
        dir = make_temp_dir();
    }
    Outcome run_here(const Launch& launch = {}) {
        return run(GetParam().path, dir, launch);
    }
    std::string log() {
        return read_file(dir + "/MATCH.log");
    }
    std::string dir;
};

std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, ::testing::ValuesIn(programs), program_name);

TEST_P(EndToEnd, CompleteRunWritesEveryTextInOrder) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    write_file(dir + "/b.bin", image_two);
    write_file(dir + "/notes.txt", not_an_image);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/c.bin", image_three);

    Outcome outcome = run_here();

    // The directory's own files come first, in listing order, then the subdirectory's.
    std::vector<std::string> paths = in_listing_order(dir, ".", {"a.bin", "b.bin"});
    paths.push_back("./sub/c.bin");
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\nScanning: ./sub\n" + summary(3));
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
        std::vector<std::string> paths = in_listing_order(dir, ".", names);
        EXPECT_EQ(outcome.out, match_lines(paths));
        EXPECT_EQ(outcome.err,
                  banner + walk_head + "Scanning: .\n" + summary(static_cast<int>(paths.size())));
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

    std::vector<std::string> paths = in_listing_order(dir, ".", {"copy1", "copy2"});
    paths.push_back("./sub/copy3.txt");
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// Runs that end before the walk: a log from an earlier run is left as it was.
TEST_P(EndToEnd, UnusableDatabaseEndsTheRunAndKeepsTheOldLog) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make_database;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "Error: Could not open quarrowfix.dat.\n"},
        {"directory", [](const std::string& d) { mkdir((d + "/quarrowfix.dat").c_str(), 0755); },
         "Error: Could not read quarrowfix.dat.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        c.make_database(dir);
        write_file(dir + "/MATCH.log", "earlier run\n");
        write_file(dir + "/a.bin", image_one);

        Outcome outcome = run_here();

        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, banner + c.message);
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
    EXPECT_EQ(outcome.err, banner + "Error: Could not open MATCH.log for writing.\n");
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
    EXPECT_EQ(plain.out, "MATCH: ./a.bin\n");
}

// A file whose reads fail (a link to /proc/self/mem, which is a regular file even to root)
// is reported and passed over; the files after it are still handled.
TEST_P(EndToEnd, FileThatCannotBeReadIsReportedAndPassedOver) {
    write_database(dir);
    ASSERT_EQ(symlink("/proc/self/mem", (dir + "/mem").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/a.bin", image_one);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out,
              "Error: 5: " + std::string(std::strerror(EIO)) + "\n" + "MATCH: ./sub/a.bin\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\n" + "Error reading file './mem'.\n" +
                               "Scanning: ./sub\n" + summary(1));
    EXPECT_EQ(outcome.status, 0);
}

// Permission bits do not stop root, so this case runs as the user "nobody" when started as root.
TEST_P(EndToEnd, EntriesThatCannotBeOpenedOrQueriedAreReported) {
    write_database(dir);
    write_file(dir + "/locked.bin", image_one);
    ASSERT_EQ(chmod((dir + "/locked.bin").c_str(), 0), 0);
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0), 0);
    ASSERT_EQ(symlink("closed/inside", (dir + "/through").c_str()), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // The program is copied where "nobody" can run it, whatever the build directory allows.
    std::string bin = make_temp_dir();
    write_file(bin + "/program", read_file(GetParam().path));
    ASSERT_EQ(chmod((bin + "/program").c_str(), 0755), 0);
    ASSERT_EQ(chmod(bin.c_str(), 0755), 0);

    Launch launch;
    launch.unprivileged = true;
    Outcome outcome = run(bin + "/program", dir, launch);
    remove_tree(bin);

    // Files and statuses are handled while the listing is read, directories after it.
    std::string listing_errors;
    for (const std::string& name : listing_order(dir)) {
        if (name == "locked.bin")
            listing_errors += "Error opening file './locked.bin'.\n";
        if (name == "through")
            listing_errors += "Error getting status of './through'.\n";
    }
    EXPECT_EQ(outcome.out, "Error: 13: " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\n" + listing_errors +
                               "Error opening directory './closed'.\n" + summary(0));
    EXPECT_EQ(outcome.status, 0);
}

TEST_P(EndToEnd, EntriesOfOtherKindsArePassedOverSilently) {
    write_database(dir);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/.hidden").c_str(), 0755), 0);
    write_file(dir + "/.hidden/a.bin", image_one);

    Outcome outcome = run_here();

    std::string scanned = "Scanning: .\n";
    for (const std::string& name : listing_order(dir)) {
        if (name == "empty" || name == ".hidden")
            scanned += "Scanning: ./" + name + "\n";
    }
    EXPECT_EQ(outcome.out, "MATCH: ./.hidden/a.bin\n");
    EXPECT_EQ(outcome.err, banner + walk_head + scanned + summary(1));
    EXPECT_EQ(outcome.status, 0);
}

TEST_P(EndToEnd, DirectoryLoopThroughALinkIsWalkedOnce) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("..", (dir + "/sub/up").c_str()), 0);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, "MATCH: ./a.bin\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\nScanning: ./sub\n" +
                               "Skipping directory loop './sub/up'.\n" + summary(1));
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

    EXPECT_EQ(outcome.out, "MATCH: " + file + "\n");
    EXPECT_EQ(outcome.err, banner + walk_head + scanned + summary(1));
    EXPECT_EQ(log(), expected_log(GetParam(), {file}));
}

// Names are bytes: one that is not UTF-8 comes out as it is, and a line feed or carriage
// return in a name is written as \n or \r so that each path keeps to one line.
TEST_P(EndToEnd, UnusualNamesAreReportedOnOneLine) {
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
        EXPECT_EQ(outcome.out, "MATCH: " + c.shown + "\n");
        EXPECT_EQ(outcome.err,
                  banner + walk_head + "Scanning: .\nScanning: " + shown_dir + "\n" + summary(1));
        EXPECT_EQ(log(), expected_log(GetParam(), {c.shown}));
    }
}

TEST_P(EndToEnd, FullDiskForTheLogFailsTheRun) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(symlink("/dev/full", (dir + "/MATCH.log").c_str()), 0);

    Outcome outcome = run_here();

    EXPECT_EQ(outcome.out, "MATCH: ./a.bin\n");
    EXPECT_EQ(outcome.err, banner + "Error: Could not write to MATCH.log.\n" + walk_head +
                               "Scanning: .\n" + summary(1));
    EXPECT_EQ(outcome.status, 255);
}

TEST_P(EndToEnd, StandardOutputThatCannotBeWrittenFailsTheRun) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);

    Launch launch;
    launch.standard_output = "/dev/full";
    Outcome outcome = run_here(launch);

    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\n" + summary(1) +
                               "Error: Could not write to standard output.\n");
    EXPECT_EQ(log(), expected_log(GetParam(), {"./a.bin"}));
    EXPECT_EQ(outcome.status, 255);
}

// True once the process catches `signal_number`, as its status in /proc shows.
bool catches(pid_t pid, int signal_number) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1u;
}

// A FIFO as the database blocks its open until the interrupt arrives.
TEST_P(EndToEnd, InterruptWhileTheDatabaseOpensEndsWithoutALog) {
    ASSERT_EQ(mkfifo((dir + "/quarrowfix.dat").c_str(), 0644), 0);
    Outcome outcome;
    Child child = start(GetParam().path, dir, {});
    collect(child, outcome, [&] { return outcome.err == banner && catches(child.pid, SIGINT); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child.pid, SIGINT);
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, banner + "Signal 2 received. Shutting down.\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_FALSE(exists(dir + "/MATCH.log"));
}

// A large sparse file keeps the digest busy while the signal arrives; the match found before
// it stays on standard output (a pipe) and in the log, and no summary follows.
TEST_P(EndToEnd, TerminationDuringTheWalkKeepsCompletedLines) {
    write_database(dir);
    write_file(dir + "/a.bin", image_one);
    ASSERT_EQ(mkdir((dir + "/z").c_str(), 0755), 0);
    write_file(dir + "/z/sparse", "");
    ASSERT_EQ(truncate((dir + "/z/sparse").c_str(), 1LL << 40), 0);

    Outcome outcome;
    Child child = start(GetParam().path, dir, {});
    std::string scanned = banner + walk_head + "Scanning: .\nScanning: ./z\n";
    collect(child, outcome, [&] { return outcome.err == scanned; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child.pid, SIGTERM);
    outcome.status = finish(child, outcome);

    EXPECT_EQ(outcome.out, "MATCH: ./a.bin\n");
    EXPECT_EQ(outcome.err, scanned + "Signal 15 received. Shutting down.\n");
    EXPECT_EQ(outcome.status, 15);
    std::string expected = expected_log(GetParam(), {"./a.bin"});
    EXPECT_EQ(log(), expected.substr(0, expected.size() - summary(1).size()));
}

} // namespace
