#include "program_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Starts Wine's server and services before the first case, away from any test's pipes: a
// service started by a program under test would hold its output pipes open for seconds after
// the program ends. The server stays up for a while after its last program.
class WineStart : public ::testing::Environment {
  public:
    void SetUp() override {
        if (IMGRECOVER_WINDOWS == 0)
            return;
        programs_under_test();
        int ignored = std::system("wineserver -p 60 </dev/null >/dev/null 2>&1");
        (void)ignored;
        // On a busy machine Wine now and then exits before the program starts: tried again.
        for (int tries = 1; std::system("wine cmd /c exit </dev/null >/dev/null 2>&1") != 0;
             ++tries) {
            if (tries == 3)
                throw std::runtime_error("Wine could not be started");
        }
    }
};

// The variable exists so that registration happens during static initialization, before the tests
// run. GoogleTest owns the object and deletes it.
const ::testing::Environment* const wine_start = ::testing::AddGlobalTestEnvironment(new WineStart);

} // namespace

// GoogleTest finds this overload by argument type when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Program& program, std::ostream* stream) {
    *stream << "imgrecover_" << program.name;
}

const std::vector<Program>& programs_under_test() {
    // Wine takes the encoding of names from the locale: UTF-8, as the tests write them.
    if (IMGRECOVER_WINDOWS != 0) {
        setenv("LANG", "C.UTF-8", 1);
        // LC_ALL takes precedence over LANG, so a value left there would defeat the line above.
        unsetenv("LC_ALL");
        // The final 0 keeps a WINEDEBUG that is already set, so Wine's messages can still be
        // turned on from outside.
        setenv("WINEDEBUG", "-all", 0);
    }
    static const std::vector<Program> programs = {
        {"a", IMGRECOVER_A, false, IMGRECOVER_LAUNCHER, IMGRECOVER_WINDOWS != 0},
        {"w", IMGRECOVER_W, true, IMGRECOVER_LAUNCHER, IMGRECOVER_WINDOWS != 0},
    };
    return programs;
}

// Converts expected text to what a Windows program writes: "\n" becomes "\r\n", and '/' becomes
// '\' inside paths only. A path starts at a '.' that follows a line start, a space or a quote, and
// runs to the next quote or line end, so names with spaces stay whole. "MATCH: ./a/b.png\n"
// becomes "MATCH: .\a\b.png\r\n", while the banner's web address keeps its slashes because its
// dots follow letters.
std::string native_text(const Program& program, const std::string& text) {
    if (!program.windows)
        return text;
    std::string native;
    bool in_path = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char before = i == 0 ? '\n' : text[i - 1];
        if (c == '.' && (before == '\n' || before == ' ' || before == '\''))
            in_path = true;
        else if (c == '\n' || c == '\'')
            in_path = false;
        if (c == '\n')
            native += '\r';
        native += in_path && c == '/' ? '\\' : c;
    }
    return native;
}

std::vector<std::string> listing_order_of(const Program& program, const std::string& dir) {
    return listing_order(dir, program.windows);
}

std::string expected_log(const Program& program, const std::vector<std::string>& paths) {
    // The wide program's log begins with a UTF-8 byte order mark.
    std::string log = program.wide ? "\xEF\xBB\xBF" : "";
    log += banner + log_header;
    for (const std::string& path : paths)
        log += path + "\n";
    // The conversion runs once over the finished text; converting a part beforehand would double
    // its carriage returns.
    return native_text(program, log + summary(static_cast<int>(paths.size())));
}

std::string match_lines(const std::vector<std::string>& paths) {
    std::string lines;
    for (const std::string& path : paths)
        lines += "MATCH: " + path + "\n";
    return lines;
}

namespace {

// Lowers the soft limit of open descriptors to `limit`, where it is higher.
bool limit_descriptors(unsigned limit) {
    struct rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        return false;
    if (descriptors.rlim_cur != RLIM_INFINITY && descriptors.rlim_cur <= limit)
        return true;
    descriptors.rlim_cur = limit;
    return setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
}

} // namespace

std::vector<std::string> command_of(const Program& program) {
    if (program.launcher == nullptr || *program.launcher == 0)
        return {program.path};
    return {program.launcher, program.path};
}

Child start(const std::vector<std::string>& command, const std::string& dir, const Launch& launch) {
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
            if (file < 0 || dup2(file, 1) < 0)
                _exit(123);
            close(file);
        }
        if (launch.discard_error) {
            int null_error = open("/dev/null", O_WRONLY);
            if (null_error < 0 || dup2(null_error, 2) < 0)
                _exit(126);
            close(null_error);
        } else {
            dup2(err[1], 2);
        }
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (int fd : {out[0], out[1], err[0], err[1], null})
            close(fd);
        if (launch.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(121);
        // Under a limit the program starts, as from a shell, with its standard descriptors
        // alone, whatever the test's runner left open, so that the limit counts its own.
        if (launch.descriptor_limit > 0 && close_range(3, ~0u, 0) != 0)
            _exit(119);
        if (launch.descriptor_limit > 0 && !limit_descriptors(launch.descriptor_limit))
            _exit(124);
        for (int number : launch.ignored_signals)
            signal(number, SIG_IGN);
        if (launch.file_size_limit >= 0) {
            rlimit limit = {static_cast<rlim_t>(launch.file_size_limit),
                            static_cast<rlim_t>(launch.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
        if (launch.memory_limit >= 0) {
            rlimit limit = {static_cast<rlim_t>(launch.memory_limit),
                            static_cast<rlim_t>(launch.memory_limit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(127);
        }
        for (int descriptor : launch.closed_descriptors)
            close(descriptor);
        for (const std::string& setting : launch.environment)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        for (const std::string& argument : launch.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(122);
    }
    close(out[1]);
    close(err[1]);
    if (launch.discard_error) {
        close(err[0]);
        err[0] = -1;
    }
    if (!launch.standard_output.empty()) {
        close(out[0]);
        out[0] = -1;
    }
    return {pid, out[0], err[0]};
}

// Reads until both streams end, `done` returns true or 60 seconds pass. Both pipes are watched
// together, since a program blocked on one full pipe would never finish the other. Output is
// appended and open ends stay in `child`, so a test can call this, act on the running program, and
// collect again. `done` is asked again after each poll, which waits at most 100 ms.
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
            // A hang-up also sets revents, so a closed stream is still read: first what is left in
            // the pipe, then a count of 0 that closes our end.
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

// Returns the exit status, or 128 plus the signal number if a signal ended the child: a program
// killed at a deadline gives 128 + 9 = 137. Output and exit have separate limits of 60 seconds.
int finish(Child& child, Outcome& outcome) {
    collect(child, outcome, [] { return false; });
    // A stream still open here means the time ran out, as `done` never stops this collection.
    if (child.out >= 0 || child.err >= 0) {
        kill(child.pid, SIGKILL);
        for (int* end : {&child.out, &child.err}) {
            if (*end >= 0)
                close(*end);
            *end = -1;
        }
    }
    // A program may close its pipes (or start without them) and hang all the same.
    int wait_status = 0;
    struct rusage usage = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // wait4 reports the resource usage of this child alone, and returns 0 while it is still
    // running.
    while (wait4(child.pid, &wait_status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child.pid, SIGKILL);
            wait4(child.pid, &wait_status, 0, &usage);
            break;
        }
        // With no descriptors, poll is just a 10 ms sleep.
        poll(nullptr, 0, 10);
    }
    // Linux gives ru_maxrss in KiB.
    outcome.peak_resident_kib = usage.ru_maxrss;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

Outcome run(const std::vector<std::string>& command, const std::string& dir, const Launch& launch) {
    Outcome outcome;
    Child child = start(command, dir, launch);
    outcome.status = finish(child, outcome);
    return outcome;
}

namespace {

// Drops CSI sequences (ESC [ ... final byte) and carriage returns from a terminal's transcript.
std::string plain_transcript(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7E))
                ++i;
        } else if (raw[i] != '\r') {
            text += raw[i];
        }
    }
    return text;
}

} // namespace

std::string run_on_terminal(const std::vector<std::string>& command, const std::string& dir) {
    int terminal = -1;
    // The child gets the terminal as its standard input, output and error, so both output streams
    // arrive mixed in one transcript.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(122);
    }
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fds[1] = {{terminal, POLLIN, 0}};
        if (poll(fds, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t count = read(terminal, chunk, sizeof chunk);
        if (count <= 0)
            break; // the terminal reports an error once the program and its children are gone
        raw.append(chunk, static_cast<std::size_t>(count));
    }
    // The child has not been reaped, so the pid is still its own and the signal has no effect if
    // it has already ended. One that outlived the deadline is stopped here, so waitpid cannot
    // hang.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(terminal);
    return plain_transcript(raw);
}

MountedDisk::MountedDisk(const std::string& where, const std::string& size) : path(where) {
    if (mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path);
    // A failed mount, for instance without the privilege for it, does not throw: the caller must
    // check `mounted`. `error` has a meaning only when that is false.
    mounted = mount("imgrecover-test", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    error = errno;
}

MountedDisk::~MountedDisk() {
    if (mounted)
        umount2(path.c_str(), MNT_DETACH);
}

WriteLease::WriteLease(const std::string& path)
    : descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // The kernel announces a lease break with SIGIO, whose default action ends the process, so it
    // is ignored before the lease is taken.
    sigaction(SIGIO, &ignore, &previous);
    taken = descriptor >= 0 && fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0;
    error = errno;
    struct stat status = {};
    if (taken && fstat(descriptor, &status) == 0)
        inode = status.st_ino;
}

WriteLease::~WriteLease() {
    // Closing releases the lease, and must precede restoring SIGIO so that a late break signal
    // cannot end the test.
    if (descriptor >= 0)
        close(descriptor);
    sigaction(SIGIO, &previous, nullptr);
}

bool WriteLease::give_back() const {
    // The descriptor stays open; an open that was waiting on the lease can now go on.
    return fcntl(descriptor, F_SETLEASE, F_UNLCK) == 0;
}

// /proc/locks lists every lease on the machine, and tests run side by side, so only the line of
// the lease on this file counts: "1: LEASE  BREAKING  READ  <holder pid> <major>:<minor>:<inode>
// 0 EOF". (The pid is left out: /proc may be mounted from another pid namespace than the test's.)
bool WriteLease::breaking() const {
    std::istringstream locks(read_file("/proc/locks"));
    // The colon and the space delimit the number, so inode 12 matches neither 412 nor 123.
    std::string file = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        line += " ";
        if (line.find(" LEASE ") != std::string::npos &&
            line.find(" BREAKING ") != std::string::npos && line.find(file) != std::string::npos)
            return true;
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

ProgramCopy::ProgramCopy(const Program& program) : bin(make_temp_dir()) {
    write_file(path(), read_file(program.path));
    // Directory and file are opened to all users, because `start` may run the copy after giving up
    // root.
    if (chmod(path().c_str(), 0755) != 0 || chmod(bin.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the program's copy runnable");
}

ProgramCopy::~ProgramCopy() {
    remove_tree(bin);
}

std::string ProgramCopy::path() const {
    return bin + "/program";
}

// Names missing from the listing are left out. With a listing of b, a, c, the names {a, b} and the
// prefix ".", the result is "./b", "./a".
std::vector<std::string> in_listing_order(const Program& program, const std::string& dir,
                                          const std::string& prefix,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> ordered;
    for (const std::string& listed : listing_order_of(program, dir)) {
        for (const std::string& name : names) {
            if (listed == name)
                ordered.push_back(prefix + "/" + name);
        }
    }
    return ordered;
}

bool catches(pid_t pid, int signal_number) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    // The mask is hexadecimal, with signal n at bit n - 1: SIGINT, number 2, is caught when the
    // mask has the bit of value 2.
    unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1u;
}

void ProgramFixture::SetUp() {
    dir = make_temp_dir();
}

void ProgramFixture::TearDown() {
    remove_tree(dir);
}

// `dir` may name another path afterwards, so paths built from it earlier must be built again.
void ProgramFixture::start_afresh() {
    remove_tree(dir);
    dir = make_temp_dir();
}

namespace {

// What stands under the name MATCH.log: nothing (`found` false), a regular file and its
// bytes, or something else, which is never opened (a FIFO would wait for a writer).
struct LogState {
    bool found;
    bool regular;
    std::string bytes;
};

LogState log_state(const std::string& path) {
    struct stat status;
    // lstat keeps a symbolic link from being followed, so it counts as something other than a
    // regular file.
    if (lstat(path.c_str(), &status) != 0)
        return LogState{false, false, std::string()};
    if (!S_ISREG(status.st_mode))
        return LogState{true, false, std::string()};
    return LogState{true, true, read_file(path)};
}

bool same_log(const LogState& one, const LogState& other) {
    return one.found == other.found && one.regular == other.regular && one.bytes == other.bytes;
}

} // namespace

// Wine now and then fails to start a program at all, most often one started without one of its
// standard streams: it exits with a failure, nothing is written and the log is as it was. Such
// a run of a Windows program, and only such a run, is made again, at most twice; any run that
// wrote a byte, succeeded or changed the log stands, so a program that fails still fails its
// test.
Outcome ProgramFixture::run_here(const Launch& launch) {
    if (!program().windows)
        return run(command_of(program()), dir, launch);
    const std::string log_path = dir + "/MATCH.log";
    // Taken once for all attempts: another run happens only while the log still equals this state.
    const LogState before = log_state(log_path);
    for (int attempt = 1;; ++attempt) {
        Outcome outcome = run(command_of(program()), dir, launch);
        if (outcome.status == 0 || !outcome.out.empty() || !outcome.err.empty() || attempt == 3 ||
            !same_log(log_state(log_path), before))
            return outcome;
        std::fprintf(stderr,
                     "Wine wrote nothing and left the log as it was (status %d); "
                     "running it again\n",
                     outcome.status);
    }
}

std::string ProgramFixture::log() {
    return read_file(dir + "/MATCH.log");
}

std::string ProgramFixture::native(const std::string& text) {
    return native_text(program(), text);
}

std::vector<std::string> ProgramFixture::listing(const std::string& below) {
    // `below` is appended as it stands, so a subdirectory needs its leading '/'; an empty string
    // lists `dir` itself.
    return listing_order_of(program(), dir + below);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them to be
// unique, which limits what `name` may hold.
std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}
