// Runs the Windows programs under Wine on what only their platform layer decides: paths past
// MAX_PATH, names that plain Win32 paths would change, a MATCH.log that is not a plain file,
// standard handles missing at start, an interrupt among many writes, and the application
// manifest. Every stream is compared byte for byte, as in the other end-to-end tests; the cases
// are skipped for POSIX programs.
//
// Wine cannot make some situations, which these cases therefore leave out: a MATCH.log that is
// a symbolic link to a file (Wine 8 follows such a link as a plain file and shows no reparse
// point), Ctrl+Break and the closing of a console window (Wine's GenerateConsoleCtrlEvent fails
// without a console of its own), and a read-only log (Wine, run as root here, writes it).
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class Windows : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (!GetParam().windows)
            GTEST_SKIP() << "Windows programs only";
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, Windows, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// The Windows form of a path on Wine's drive Z:, which is the Linux root.
std::string windows_path(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/')
            c = '\\';
    }
    return windows;
}

// Whether `text` is empty or ends a line.
bool ends_a_line(const std::string& text) {
    return text.empty() || text.back() == '\n';
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::size_t line_count(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        count += c == '\n' ? 1 : 0;
    return count;
}

// A chain of directories whose path, relative to the start, passes MAX_PATH (260 characters)
// or even 1,024, with an image in each: every one is found, with no error line, from the top
// down.
TEST_P(Windows, FilesBelowDirectoryPathsPastTheLimitAreFound) {
    struct Case {
        const char* name;
        std::size_t name_length;
        int levels;
        std::size_t passes; // the deepest directory's path is longer than this
    };
    const Case cases[] = {
        {"15 levels of 36 characters", 36, 15, 520},
        {"6 levels of 200 characters", 200, 6, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        write_database(dir);
        std::string relative = ".";
        std::string scanned = "Scanning: .\n";
        std::vector<std::string> paths;
        for (int level = 1; level <= c.levels; ++level) {
            std::string name = std::to_string(level);
            relative += "/" + name + std::string(c.name_length - name.size(), 'd');
            ASSERT_EQ(mkdir((dir + "/" + relative).c_str(), 0755), 0);
            write_file(dir + "/" + relative + "/image.bin", image_one);
            scanned += "Scanning: " + relative + "\n";
            paths.push_back(relative + "/image.bin");
        }
        ASSERT_GT(relative.size(), c.passes);

        Outcome outcome = run_here();

        EXPECT_EQ(outcome.out, native(match_lines(paths)));
        EXPECT_EQ(outcome.err,
                  native(banner + walk_head + scanned + summary(static_cast<int>(paths.size()))));
        EXPECT_EQ(log(), expected_log(GetParam(), paths));
        EXPECT_EQ(outcome.status, 0);
    }
}

// Plain Win32 paths drop a name's trailing dots and spaces ("..." would be the directory
// itself) and take "CON" or "nul.txt" for a device. The programs pass each name as listed.
TEST_P(Windows, NamesThatPlainPathsWouldChangeAreWalkedAsListed) {
    write_database(dir);
    const std::vector<std::string> files = {"trailing.", "space ", "CON", "nul.txt"};
    for (const std::string& name : files)
        write_file(dir + "/" + name, image_one);
    ASSERT_EQ(mkdir((dir + "/...").c_str(), 0755), 0);
    write_file(dir + "/.../inside.bin", image_two);

    Outcome outcome = run_here();

    std::vector<std::string> paths = in_listing_order(GetParam(), dir, ".", files);
    paths.push_back("./.../inside.bin");
    EXPECT_EQ(outcome.out, native(match_lines(paths)));
    EXPECT_EQ(outcome.err,
              native(banner + walk_head + "Scanning: .\nScanning: ./...\n" + summary(5)));
    EXPECT_EQ(log(), expected_log(GetParam(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// MATCH.log is used only as a plain file: a link to a device or a directory is not followed and
// a FIFO is not opened (nor waited for). The run ends as when the log cannot be created, and the
// name keeps what it was.
TEST_P(Windows, LogThatIsNotAPlainFileIsRefused) {
    struct Case {
        const char* name;
        void (*make)(const std::string& log);
        bool (*kept)(const std::string& log);
    };
    const Case cases[] = {
        {"a link to the null device",
         [](const std::string& log) { ASSERT_EQ(symlink("/dev/null", log.c_str()), 0); },
         [](const std::string& log) {
             struct stat status;
             return lstat(log.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
         }},
        {"a FIFO", [](const std::string& log) { ASSERT_EQ(mkfifo(log.c_str(), 0644), 0); },
         [](const std::string& log) {
             struct stat status;
             return lstat(log.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
         }},
        {"a link to a directory",
         [](const std::string& log) {
             std::string target = log.substr(0, log.rfind('/')) + "/logs";
             ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
             write_file(target + "/kept.txt", "kept");
             ASSERT_EQ(symlink("logs", log.c_str()), 0);
         },
         [](const std::string& log) {
             return read_file(log.substr(0, log.rfind('/')) + "/logs/kept.txt") == "kept";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        c.make(dir + "/MATCH.log");

        Outcome outcome = run_here();

        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, native(banner + "Error: Could not open MATCH.log for writing.\n"));
        EXPECT_EQ(outcome.status, 255);
        EXPECT_TRUE(c.kept(dir + "/MATCH.log"));
    }
}

// A program started without some of its standard handles: nothing of the others' text reaches
// MATCH.log, which is complete; matches that cannot reach standard output fail the run.
TEST_P(Windows, MissingStandardHandlesLeaveTheLogComplete) {
    struct Case {
        const char* missing; // the launcher's letters
        bool out;            // standard output reaches the test
        bool err;            // standard error reaches the test
        int status;
    };
    const Case cases[] = {
        {"i", true, true, 0},
        {"o", false, true, 255},
        {"e", true, false, 0},
        {"ioe", false, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        start_afresh();
        write_database(dir);
        write_file(dir + "/a.bin", image_one);

        Outcome outcome = run({GetParam().launcher, windows_path(IMGRECOVER_WITHOUT_HANDLES),
                               c.missing, windows_path(GetParam().path)},
                              dir);

        std::string err = banner + walk_head + "Scanning: .\n" + summary(1);
        if (!c.out)
            err += "Error: Could not write to standard output.\n";
        EXPECT_EQ(outcome.out, c.out ? native("MATCH: ./a.bin\n") : "");
        EXPECT_EQ(outcome.err, c.err ? native(err) : "");
        EXPECT_EQ(log(), expected_log(GetParam(), {"./a.bin"}));
        EXPECT_EQ(outcome.status, c.status);
    }
}

// Wine delivers an interrupt as the console's Ctrl+C event, on a thread of its own, while the
// walk goes on writing a progress line, a match line and a log line for each of many
// directories. The handler waits for the line being written, and nothing follows its message:
// every stream holds complete lines of a complete run's text, and the log holds every match
// that standard output shows but perhaps the last.
TEST_P(Windows, InterruptAmongManyWritesLeavesOnlyCompleteLines) {
    const int directories = 3000;
    write_database(dir);
    for (int i = 0; i < directories; ++i) {
        std::string name = "d" + std::to_string(10000 + i);
        ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
        write_file(dir + "/" + name + "/image.bin", image_one);
    }
    std::vector<std::string> paths;
    std::string scanned = "Scanning: .\n";
    for (const std::string& name : listing()) {
        if (name == "quarrowfix.dat")
            continue;
        scanned += "Scanning: ./" + name + "\n";
        paths.push_back("./" + name + "/image.bin");
    }
    const std::string complete_err = native(banner + walk_head + scanned);
    const std::string complete_out = native(match_lines(paths));
    const std::string complete_log = expected_log(GetParam(), paths);
    const std::string trigger = native("Scanning: ./d10100\n");

    Outcome outcome;
    Child child = start(command_of(GetParam()), dir, {});
    collect(child, outcome, [&] { return outcome.err.find(trigger) != std::string::npos; });
    kill(child.pid, SIGINT);
    outcome.status = finish(child, outcome);

    const std::string message = native("Signal 2 received. Shutting down.\n");
    ASSERT_EQ(outcome.status, 2) << "the run ended before the interrupt";
    ASSERT_GE(outcome.err.size(), message.size());
    std::string err_before = outcome.err.substr(0, outcome.err.size() - message.size());
    EXPECT_EQ(outcome.err.substr(err_before.size()), message);
    EXPECT_TRUE(starts_with(complete_err, err_before) && ends_a_line(err_before));
    EXPECT_TRUE(starts_with(complete_out, outcome.out) && ends_a_line(outcome.out));
    std::string written_log = log();
    EXPECT_TRUE(starts_with(complete_log, written_log) && ends_a_line(written_log));
    std::size_t log_head = line_count(expected_log(GetParam(), {})) - line_count(summary(0));
    ASSERT_GE(line_count(written_log), log_head);
    std::size_t logged = line_count(written_log) - log_head;
    std::size_t shown = line_count(outcome.out);
    EXPECT_TRUE(logged == shown || logged + 1 == shown)
        << logged << " logged, " << shown << " shown";
}

// Both programs carry the application manifest that lets Windows hand them paths of any
// length where the system allows it, and that runs them as the invoking user.
TEST_P(Windows, ProgramDeclaresLongPathAwareness) {
    std::string program = read_file(GetParam().path);
    EXPECT_NE(program.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                           "WindowsSettings\">true</longPathAware>"),
              std::string::npos);
    EXPECT_NE(program.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

} // namespace
