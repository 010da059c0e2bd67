// Running the built programs as a user would, for the end-to-end tests: the programs under test,
// their launch in a directory, the collection of every stream and the texts they are expected
// to write.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// A program under test. A Windows program runs through its launcher (Wine), writes its paths
// with backslashes and ends its lines with CR LF, as the runtime's text mode does.
struct Program {
    const char* name;
    const char* path;
    bool wide;
    const char* launcher; // nullptr for a native program
    bool windows;
};

void PrintTo(const Program& program, std::ostream* stream);

// imgrecover_a and imgrecover_w, as this harness was built to test them.
const std::vector<Program>& programs_under_test();

// The program's form of a text written with POSIX paths and line ends: for a Windows program,
// the slashes of every path (a run from a "." that starts a line or follows a blank or a quote,
// to the end of the line or a quote) become backslashes and every line ends in CR LF.
std::string native_text(const Program& program, const std::string& text);

// The names in `dir` in the order that `program` lists them: the file system's own order, or
// for a Windows program under Wine, which sorts each listing, ordered by name.
std::vector<std::string> listing_order_of(const Program& program, const std::string& dir);

extern const std::string banner;
extern const std::string walk_head;
extern const std::string log_header;
std::string summary(int count);

// The contents of three images the database lists, and of a file it does not.
extern const std::string image_one;
extern const std::string image_two;
extern const std::string image_three;
extern const std::string not_an_image;

std::string database_line(const std::string& contents, const std::string& name);

// Writes a quarrowfix.dat into `dir` that lists image_one, image_two and image_three.
void write_database(const std::string& dir);

// The whole MATCH.log, in the program's form, of a complete run that found `paths`.
std::string expected_log(const Program& program, const std::vector<std::string>& paths);

// "MATCH: path\n" for each of `paths`, in the POSIX form of line ends.
std::string match_lines(const std::vector<std::string>& paths);

struct Outcome {
    std::string out;
    std::string err;
    int status; // the exit status, or 128 plus the number of the signal that killed it
    long peak_resident_kib = 0; // the most memory it held at once (native programs)
};

struct Launch {
    std::vector<std::string> arguments;
    bool unprivileged = false;           // run as the user "nobody" when started as root
    std::string standard_output;         // a file to send standard output to instead of a pipe
    unsigned descriptor_limit = 0;       // at most this many open descriptors, and none open
                                         // but the standard ones at start; 0: as is
    std::vector<int> closed_descriptors; // standard descriptors the program starts without
    std::vector<int> ignored_signals;    // signals ignored when the program starts
    long long file_size_limit = -1;      // the largest file it may write (ulimit -f), in bytes
    long long memory_limit = -1;         // the most address space it may map (ulimit -v), bytes
    bool discard_error = false;          // standard error to /dev/null instead of a pipe
    // "NAME=value" settings added to the program's environment alone
    std::vector<std::string> environment;
};

struct Child {
    pid_t pid;
    int out; // -1 when standard output goes to a file
    int err;
};

// Starts `command` (a launcher, if any, then the program) in `dir` with its standard output
// and standard error on pipes and its standard input on /dev/null.
Child start(const std::vector<std::string>& command, const std::string& dir, const Launch& launch);

// The command that starts `program`: its launcher, if any, then its path.
std::vector<std::string> command_of(const Program& program);

// Reads the child's pipes into `outcome` until `done` says so, both pipes end, or 60 s pass.
void collect(Child& child, Outcome& outcome, const std::function<bool()>& done);

// Collects the rest of the output and the exit status; a child whose output has not ended by
// the collection's time limit, or that has not ended 60 s after its output did, is killed, so
// that a hung program fails its test, not the suite.
int finish(Child& child, Outcome& outcome);

Outcome run(const std::vector<std::string>& command, const std::string& dir,
            const Launch& launch = {});

// Runs `command` in `dir` with a terminal as its standard input, output and error, and returns
// what the terminal received, with its control sequences and carriage returns taken out.
std::string run_on_terminal(const std::vector<std::string>& command, const std::string& dir);

bool exists(const std::string& path);

// A copy of `program` (a native one) where the user "nobody" can run it, whatever the build
// directory allows, for a run with Launch::unprivileged; removed with the object.
struct ProgramCopy {
    explicit ProgramCopy(const Program& program);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    std::string path() const;
    std::string bin; // the directory that holds the copy
};

// A tmpfs of its own, `size` large (as mount's "size=" takes it), made at `where` (a new
// directory) for one test and unmounted after it. `mounted` is false, with the mount's errno in
// `error`, where the system refuses the mount (not as root, in a container).
struct MountedDisk {
    MountedDisk(const std::string& where, const std::string& size);
    ~MountedDisk();
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;
    std::string path;
    bool mounted;
    int error;
};

// A write lease on the file at `path`, held by the test as a file server holds one: a reader's
// open waits until it is given back. SIGIO (by which the kernel asks for the lease back) is
// ignored while it is held. `taken` is false, with the errno in `error`, where no lease can be
// taken.
struct WriteLease {
    explicit WriteLease(const std::string& path);
    ~WriteLease();
    WriteLease(const WriteLease&) = delete;
    WriteLease& operator=(const WriteLease&) = delete;
    // Gives the lease back; false if the system refused.
    bool give_back() const;
    // Whether a reader's open has asked for this lease back.
    bool breaking() const;
    int descriptor;
    bool taken;
    int error;
    ino_t inode = 0;
    struct sigaction previous = {};
};

// Matching paths "prefix/name" of files directly in `dir`, in the order `program` lists them.
std::vector<std::string> in_listing_order(const Program& program, const std::string& dir,
                                          const std::string& prefix,
                                          const std::vector<std::string>& names);

// True once the process catches `signal_number`, as its status in /proc shows.
bool catches(pid_t pid, int signal_number);

// One fresh directory per test, removed afterwards, for the program under test that program()
// names.
class ProgramFixture : public ::testing::Test {
  protected:
    virtual const Program& program() const = 0;
    void SetUp() override;
    void TearDown() override;
    // Replaces the test directory with a new empty one, for the next case of a table.
    void start_afresh();
    // Runs the program under test in the test directory; a Windows program that Wine never
    // started (a failure with nothing written and the log as it was) is started again, at most
    // twice.
    Outcome run_here(const Launch& launch = {});
    std::string log();
    // The program's form of an expected text.
    std::string native(const std::string& text);
    // The names in the test directory `dir` + `below`, in the order the program lists them.
    std::vector<std::string> listing(const std::string& below = "");
    std::string dir;
};

// The fixture of the tests that run once for each program under test.
class EndToEnd : public ProgramFixture, public ::testing::WithParamInterface<Program> {
  protected:
    const Program& program() const override {
        return GetParam();
    }
};

// Skips a case whose fixture a Windows program under Wine cannot be given, saying why.
#define SKIP_ON_WINDOWS(reason)                                                                    \
    if (program().windows)                                                                         \
    GTEST_SKIP() << "not run for Windows programs: " << (reason)

std::string program_name(const ::testing::TestParamInfo<Program>& info);
