// The status line on a real terminal: each program runs in a tmux window of its own, whose
// screen and history tmux gives back as text, and whose received bytes tmux records. The Linux
// programs are held at files under leases for as long as a case needs (past the first second,
// or while the test looks); the Windows programs get a tree that takes a few seconds to read. What
// the run leaves on the screen is compared line for line with what the same program writes to a
// file with both streams redirected, which the other end-to-end tests compare byte for byte with
// the expected texts.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool tmux_found() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

std::string shell_quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

std::string command_line(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + shell_quoted(word);
    return line;
}

std::string output_of(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, count);
    pclose(pipe);
    return text;
}

// The lines of a capture, without the spaces that end them and without the empty lines after
// the last text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// A window of a tmux server of its own that runs `command` in `dir` and then says how it ended
// ("EXIT=status") and stays open. Its configuration is none, so that no user's settings count.
class TmuxWindow {
  public:
    // `redirection` is shell text after the command, such as ">/dev/tty".
    TmuxWindow(const std::vector<std::string>& command, const std::string& dir, int columns,
               int rows, const std::string& redirection = "")
        : server("imgrecover-status-" + std::to_string(getpid()) + "-" +
                 std::to_string(++windows_made)) {
        std::string inner = "cd " + shell_quoted(dir) + " && " + command_line(command) + " " +
                            redirection + "; echo EXIT=$?; sleep 600";
        std::string started = tmux() + "new-session -d -x " + std::to_string(columns) + " -y " +
                              std::to_string(rows) + " " + shell_quoted(inner) + " && " + tmux() +
                              "set-option -g history-limit 10000 >/dev/null";
        ok = std::system(started.c_str()) == 0;
    }
    ~TmuxWindow() {
        int ignored = std::system((tmux() + "kill-server >/dev/null 2>&1").c_str());
        (void)ignored;
    }
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;

    // The screen as it is now, wrapped lines joined into the lines they are.
    std::vector<std::string> screen() const {
        return lines_of(output_of(tmux() + "capture-pane -p -J"));
    }
    // Everything the window has shown, its history and its screen.
    std::vector<std::string> history() const {
        return lines_of(output_of(tmux() + "capture-pane -p -J -S -"));
    }
    void resize(int columns) const {
        int ignored = std::system((tmux() + "resize-window -x " + std::to_string(columns)).c_str());
        (void)ignored;
    }
    // From now on, also writes every byte the window's terminal receives to `file`.
    void record(const std::string& file) const {
        int ignored = std::system(
            (tmux() + "pipe-pane -o " + shell_quoted("cat >> " + shell_quoted(file))).c_str());
        (void)ignored;
    }
    void press_interrupt() const {
        int ignored = std::system((tmux() + "send-keys C-c").c_str());
        (void)ignored;
    }

    bool ok = false;

  private:
    std::string tmux() const {
        return "tmux -L " + server + " -f /dev/null ";
    }
    static int windows_made;
    std::string server;
};

int TmuxWindow::windows_made = 0;

// The status lines drawn in `bytes`, what a terminal received: each draw starts with a carriage
// return and the count of files, right after the line or the erase before it.
std::vector<std::string> draws_in(const std::string& bytes) {
    static const std::regex draw("\r([0-9]+ files?(  [^\r\n]*)?)");
    std::vector<std::string> draws;
    for (std::sregex_iterator at(bytes.begin(), bytes.end(), draw), end; at != end; ++at)
        draws.push_back((*at)[1].str());
    return draws;
}

// The draws in `bytes` that come at the program's own time, not right after a line: the first,
// and every draw that does not follow a line's end.
std::vector<std::string> timed_draws_in(const std::string& bytes) {
    static const std::regex draw("\r([0-9]+ files?(  [^\r\n]*)?)");
    std::vector<std::string> draws;
    for (std::sregex_iterator at(bytes.begin(), bytes.end(), draw), end; at != end; ++at) {
        auto position = static_cast<std::size_t>(at->position(0));
        if (draws.empty() || position == 0 || bytes[position - 1] != '\n')
            draws.push_back((*at)[1].str());
    }
    return draws;
}

// The lines in `bytes` from the first draw on that start with `start`, each with whether a draw
// comes right after it: the bytes that follow its end are a carriage return and a count of
// files.
std::vector<std::pair<std::string, bool>> lines_after_first_draw(const std::string& bytes,
                                                                 const std::string& start) {
    static const std::regex draw("\r[0-9]+ files?");
    static const std::regex draw_next("^\r[0-9]+ files?");
    std::vector<std::pair<std::string, bool>> lines;
    std::smatch first;
    if (!std::regex_search(bytes, first, draw))
        return lines;
    auto at = static_cast<std::size_t>(first.position(0));
    while ((at = bytes.find(start, at)) != std::string::npos) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        lines.emplace_back(bytes.substr(at, end - at),
                           std::regex_search(bytes.substr(end + 1, 40), draw_next));
        at = end;
    }
    return lines;
}

// A status line as the program draws it: its files, bytes, matches, rate and elapsed time.
bool is_status_line(const std::string& line) {
    static const std::regex status(
        "^[0-9]+ files?  [0-9.]+ (B|KiB|MiB|GiB)  [0-9]+ match(es)?  [0-9.]+ (B|KiB|MiB|GiB)/s  "
        "[0-9]+:[0-9][0-9].*");
    return std::regex_match(line, status);
}

// The start of a status line, as a terminal too narrow for the whole line shows it.
bool is_status_start(const std::string& line) {
    static const std::regex start("^[0-9]+ files?( .*)?");
    return std::regex_match(line, start);
}

// `lines` as a screen `columns` wide shows them when it breaks every longer line itself, as
// Wine's console does on a terminal: each in pieces of `columns` characters.
std::vector<std::string> broken_at(const std::vector<std::string>& lines, std::size_t columns) {
    std::string text;
    for (const std::string& line : lines) {
        text += line.substr(0, columns) + "\n";
        for (std::size_t at = columns; at < line.size(); at += columns)
            text += line.substr(at, columns) + "\n";
    }
    return lines_of(text); // as a capture, without the spaces that end a piece
}

class StatusLine : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (!tmux_found())
            SKIP_WITHOUT_FIXTURE() << "tmux is not installed";
    }

    // The columns a line may take on a terminal `columns` wide: all but the last, and on POSIX
    // two more for the "^C" that the terminal may echo after it.
    std::size_t room(int columns) const {
        return static_cast<std::size_t>(columns - (GetParam().windows ? 1 : 3));
    }

    // `count` directories, each with an image the database lists (and, when `filler` is not
    // empty, a file of that name beside it), and the database. Returns the fillers' paths.
    std::vector<std::string> make_tree(const std::string& name, int count,
                                       const std::string& filler = "") {
        write_database(dir);
        std::vector<std::string> fillers;
        for (int i = 0; i < count; ++i) {
            std::string sub = dir + "/" + name + std::to_string(100 + i);
            EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
            write_file(sub + "/image", image_one);
            if (!filler.empty()) {
                fillers.push_back(sub + "/" + filler);
                write_file(fillers.back(), "");
            }
        }
        return fillers;
    }

    // For the Windows programs, whose console Wine draws on the terminal a while after the
    // program writes it, and against which no lease can be held: the tree of make_tree with a
    // sparse file in each directory, grown until a run with both streams redirected takes at
    // least 4 s, so that each directory takes long enough for the line to be drawn and shown
    // between its lines. Returns that run's lines.
    std::vector<std::string> make_slow_windows_tree(const std::string& name, int count) {
        std::vector<std::string> fillers = make_tree(name, count, "filler");
        off_t size = 128LL << 20;
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 6; ++attempt) {
            for (const std::string& filler : fillers)
                EXPECT_EQ(truncate(filler.c_str(), size), 0);
            double seconds = 0;
            lines = redirected_lines(&seconds);
            if (seconds >= 4.0)
                break;
            size *= seconds < 0.5 ? 8 : seconds < 2.0 ? 4 : 2;
        }
        return lines;
    }

    // The lines the program writes with both streams in one file, in `dir`: what the screen
    // shows without a status line. `seconds` is set to how long the run took.
    std::vector<std::string> redirected_lines(double* seconds, const std::string& where = "") {
        std::string file = dir + "-redirected.txt"; // beside the tree, not in it
        std::string command = "cd " + shell_quoted(where.empty() ? dir : where) + " && " +
                              command_line(command_of(GetParam())) + " >" + shell_quoted(file) +
                              " 2>&1";
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(std::system(command.c_str()), 0);
        *seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string text = read_file(file);
        std::remove(file.c_str());
        return lines_of(text);
    }

    // For the Linux programs: a directory "held" with three files that no database lists, each
    // of which the test then holds under a lease (lease_held), so that the program waits at it
    // for as long as the test needs, however fast the machine. No line is written between the
    // three, so while the program waits at the second or the third, the line drawn with the
    // first chunk of the one before is the last thing on the screen. Returns the three paths in
    // the order the program opens them.
    std::vector<std::string> make_held_directory() {
        std::string held = dir + "/held";
        EXPECT_EQ(mkdir(held.c_str(), 0755), 0);
        for (const char* name : {"one", "two", "three"})
            write_file(held + "/" + name, std::string(64 << 10, 'h'));
        std::vector<std::string> paths;
        for (const std::string& name : listing_order_of(GetParam(), held))
            paths.push_back(held + "/" + name);
        return paths;
    }

    // 16 directories with an image each, and for the Linux programs the held directory, whose
    // paths are set in `held`; returns the lines of a run with both streams redirected. Wine's
    // console draws its screen a while after the program writes it, and a lease held against
    // Wine would stop its server: the Windows programs get a tree that takes long to read, and
    // no held files.
    std::vector<std::string> make_tree_to_watch(std::vector<std::string>* held) {
        if (GetParam().windows)
            return make_slow_windows_tree("directory", 16);
        *held = make_held_directory();
        make_tree("directory", 16);
        double seconds = 0;
        return redirected_lines(&seconds);
    }

    // Leases on the files at `paths`, taken before the program starts; empty where the system
    // takes none.
    static std::vector<std::unique_ptr<WriteLease>>
    lease_held(const std::vector<std::string>& paths) {
        std::vector<std::unique_ptr<WriteLease>> leases;
        for (const std::string& path : paths) {
            leases.push_back(std::make_unique<WriteLease>(path));
            if (!leases.back()->taken)
                return {};
        }
        return leases;
    }

    // Waits until the program's open has asked for `lease` back; false if it has not within a
    // minute.
    static bool asked_back(const WriteLease& lease) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lease.breaking()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits for the program at each lease in turn, keeps it there `hold_ms` (the first hold
    // takes the walk past the second before the first draw), calling `each` with the lease's
    // number and the screen every 40 ms meanwhile, and gives the lease back, sooner if `each`
    // says so: each release is followed by a draw.
    void hold_in_turn(
        const TmuxWindow& window, const std::vector<std::unique_ptr<WriteLease>>& leases,
        const int hold_ms[],
        const std::function<bool(std::size_t, const std::vector<std::string>&)>& each =
            [](std::size_t, const std::vector<std::string>&) { return false; }) {
        for (std::size_t i = 0; i < leases.size(); ++i) {
            ASSERT_TRUE(asked_back(*leases[i])) << "the program never opened held file " << i;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms[i]);
            while (std::chrono::steady_clock::now() < until) {
                if (each(i, window.screen()))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            ASSERT_TRUE(leases[i]->give_back());
        }
    }

    // Watches `window` until its command has ended, calling `each` with every screen seen.
    // Returns the status lines seen at the bottom of the screen, each once.
    std::set<std::string> watch(
        const TmuxWindow& window, const std::function<void(const std::vector<std::string>&)>& each =
                                      [](const std::vector<std::string>&) {}) {
        std::set<std::string> seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<std::string> screen = window.screen();
            if (!screen.empty() && screen.back().rfind("EXIT=", 0) == 0)
                break;
            if (!screen.empty() && is_status_start(screen.back()))
                seen.insert(screen.back());
            each(screen);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return seen;
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, StatusLine, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// At 100 columns the whole line is seen; at 20 only its start, which never wraps (a wrapped
// line would come back from tmux joined, longer than the room). Either way the screen ends
// holding exactly the lines of a redirected run: every MATCH line, written to the same terminal
// on standard output, on a line of its own.
TEST_P(StatusLine, ScreenEndsWithTheLinesOfARunWithoutOne) {
    std::vector<std::string> held;
    std::vector<std::string> expected = make_tree_to_watch(&held);
    ASSERT_EQ(expected.back(), "Search completed. 16 matching files found.");
    expected.push_back("EXIT=0");

    for (int columns : {100, 20}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        std::vector<std::unique_ptr<WriteLease>> leases = lease_held(held);
        if (!held.empty() && leases.empty())
            SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";
        TmuxWindow window(command_of(GetParam()), dir, columns, 40);
        ASSERT_TRUE(window.ok);
        std::string raw = dir + "-terminal.bytes"; // beside the tree, not in it
        window.record(raw);
        std::set<std::string> seen;
        const int hold_ms[] = {1500, 300, 300};
        hold_in_turn(window, leases, hold_ms,
                     [&](std::size_t, const std::vector<std::string>& screen) {
                         if (!screen.empty() && is_status_start(screen.back()))
                             seen.insert(screen.back());
                         return false;
                     });
        std::set<std::string> seen_after = watch(window);
        seen.insert(seen_after.begin(), seen_after.end());
        std::string bytes = read_file(raw);
        std::remove(raw.c_str());

        // The screen is a sample, taken a few times a second; what the terminal received holds
        // every draw (Wine's console sends its own drawing of its screen instead).
        if (GetParam().windows) {
            EXPECT_GE(seen.size(), 3u) << "the status line was seen fewer than 3 times";
        } else {
            EXPECT_GE(draws_in(bytes).size(), 3u) << "the status line was drawn fewer than 3 times";
            EXPECT_GE(seen.size(), 1u) << "the status line was never seen on the screen";
        }
        for (const std::string& line : seen) {
            EXPECT_LE(line.size(), room(columns)) << line;
            // Wine's console shows a line on the terminal in parts, as it draws its screen.
            if (columns == 100 && !GetParam().windows) {
                EXPECT_TRUE(is_status_line(line)) << line;
            }
        }
        // Wine's console breaks a line longer than its width into lines of the terminal.
        if (GetParam().windows && columns == 20)
            EXPECT_EQ(window.history(), broken_at(expected, 20));
        else
            EXPECT_EQ(window.history(), expected);
    }
}

// The elapsed time of a draw is its fifth field. The first draw comes a second after the walk
// starts, and the draws that do not follow a line at most 8 times a second: no more of them
// than that in the whole run.
TEST_P(StatusLine, LineIsDrawnAtMost8TimesASecondFromTheFirstSecondOn) {
    SKIP_ON_WINDOWS("Wine's console sends its own drawing of its screen to the terminal");
    std::vector<std::string> held = make_held_directory();
    make_tree("directory", 16);
    std::vector<std::unique_ptr<WriteLease>> leases = lease_held(held);
    if (leases.empty())
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";
    std::string raw = dir + "-terminal.bytes"; // beside the tree, not in it
    auto started = std::chrono::steady_clock::now();
    TmuxWindow window(command_of(GetParam()), dir, 100, 40);
    ASSERT_TRUE(window.ok);
    window.record(raw);
    const int hold_ms[] = {1500, 300, 300};
    hold_in_turn(window, leases, hold_ms);
    watch(window);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string bytes = read_file(raw);
    std::remove(raw.c_str());

    static const std::regex elapsed("^(?:[^ ]+ [^ ]+  ){4}([0-9]+):([0-9][0-9])( .*)?$");
    std::vector<std::string> draws = draws_in(bytes);
    ASSERT_GE(draws.size(), 3u);
    std::vector<std::string> timed = timed_draws_in(bytes);
    EXPECT_LE(static_cast<double>(timed.size()), 8.0 * seconds + 2) << seconds << " s";
    std::smatch first;
    ASSERT_TRUE(std::regex_match(draws.front(), first, elapsed)) << draws.front();
    EXPECT_GE(std::stoi(first[1]) * 60 + std::stoi(first[2]), 1) << draws.front();
}

// On a tree of many small directories, once the line has been drawn, every line that reaches
// its terminal is followed at once by the line drawn again, as the bytes the terminal received
// show: it stays on the screen between any two lines. The image at the top of the tree is held
// under a lease past the first second, so the first draw comes before its MATCH line and the
// directories. Standard
// output or standard error opened through /dev/tty is the same terminal: its MATCH lines too
// find the line erased and drawn again after them, and the screen ends with the lines of a
// redirected run.
TEST_P(StatusLine, EveryLineAfterTheFirstDrawIsFollowedByADraw) {
    SKIP_ON_WINDOWS("Wine's console sends its own drawing of its screen to the terminal");
    make_tree("small", 200);
    // An image: its MATCH line comes while the line drawn with its first chunk is shown.
    write_file(dir + "/held", image_one);
    double seconds = 0;
    std::vector<std::string> expected = redirected_lines(&seconds);
    ASSERT_EQ(expected.back(), "Search completed. 201 matching files found.");
    expected.push_back("EXIT=0");

    for (const char* redirection : {"", ">/dev/tty", "2>/dev/tty"}) {
        SCOPED_TRACE(std::string("redirection: ") + redirection);
        std::vector<std::unique_ptr<WriteLease>> leases = lease_held({dir + "/held"});
        if (leases.empty())
            SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";
        TmuxWindow window(command_of(GetParam()), dir, 100, 40, redirection);
        ASSERT_TRUE(window.ok);
        std::string raw = dir + "-terminal.bytes"; // beside the tree, not in it
        window.record(raw);
        const int hold_ms[] = {1200};
        hold_in_turn(window, leases, hold_ms);
        watch(window);
        std::string bytes = read_file(raw);
        std::remove(raw.c_str());

        for (const char* start : {"Scanning: ", "MATCH: "}) {
            std::vector<std::pair<std::string, bool>> lines = lines_after_first_draw(bytes, start);
            EXPECT_EQ(lines.size(), std::string(start) == "MATCH: " ? 201u : 200u) << start;
            std::size_t followed = 0;
            std::string alone; // for the message of a failure
            for (const auto& line : lines) {
                if (line.second)
                    ++followed;
                else if (alone.size() < 400)
                    alone += line.first + "\n";
            }
            EXPECT_EQ(followed, lines.size()) << "lines with no draw after them:\n" << alone;
        }
        EXPECT_EQ(window.history(), expected);
    }
}

// A wider terminal shows the long directory that a narrower one shortened; once it is made
// narrower again the line fits the new width. Each directory's file is under a lease that the
// test gives back only once it has set the width for that directory, so every width has a draw
// of its own however fast the run is: the draw that comes with the file's first chunk.
TEST_P(StatusLine, ChangeOfWidthIsFollowed) {
    if (GetParam().windows)
        GTEST_SKIP() << "Wine's console keeps the width it started with when its terminal is "
                        "resized; the Windows program reads the console's width at every draw";
    const std::string name = "a-directory-name-long-enough-to-be-shortened-at-sixty-columns-";
    write_database(dir);
    for (int i = 0; i < 3; ++i) {
        std::string sub = dir + "/" + name + std::to_string(10 + i);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        write_file(sub + "/image", image_one);
        write_file(sub + "/leased", std::string(4 << 20, 'l'));
    }
    std::vector<std::string> order = listing_order_of(GetParam(), dir);
    order.erase(std::remove(order.begin(), order.end(), "quarrowfix.dat"), order.end());
    ASSERT_EQ(order.size(), 3u);
    std::vector<std::string> held;
    for (const std::string& sub : order)
        held.push_back(dir + "/" + sub + "/leased");
    std::vector<std::unique_ptr<WriteLease>> leases = lease_held(held);
    if (leases.empty())
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";

    TmuxWindow window(command_of(GetParam()), dir, 60, 40);
    ASSERT_TRUE(window.ok);
    std::string raw = dir + "-terminal.bytes"; // beside the tree, not in it
    window.record(raw);
    // Each directory's width is set as the program reaches its file: 60 columns as started,
    // then 150, then 40.
    const int columns[] = {60, 150, 40};
    const int hold_ms[] = {1500, 300, 300};
    std::size_t resized = 0;
    hold_in_turn(window, leases, hold_ms, [&](std::size_t i, const std::vector<std::string>&) {
        if (i != resized) {
            window.resize(columns[i]);
            resized = i;
        }
        return false;
    });
    watch(window);
    std::string bytes = read_file(raw);
    std::remove(raw.c_str());

    std::vector<std::string> draws = draws_in(bytes);
    std::string drawn; // for the message of a failure
    bool shortened = false;
    bool whole = false;
    for (const std::string& line : draws) {
        drawn += line + "\n";
        shortened = shortened || (is_status_line(line) && line.find("...") != std::string::npos &&
                                  line.size() <= room(60));
        whole =
            whole || (line.find("./" + order[1]) != std::string::npos && line.size() <= room(150));
    }
    EXPECT_TRUE(shortened) << "no shortened directory was drawn at 60 columns:\n" << drawn;
    EXPECT_TRUE(whole) << "no whole directory was drawn at 150 columns:\n" << drawn;
    ASSERT_FALSE(draws.empty());
    EXPECT_LE(draws.back().size(), room(40)) << "the last draw, at 40 columns:\n" << drawn;
    std::vector<std::string> shown = window.history();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(shown.end() - 3, shown.end()),
        (std::vector<std::string>{"", "Search completed. 3 matching files found.", "EXIT=0"}));
}

// An interrupt while the line is shown: the message stands on a line of its own, after lines
// that a redirected run writes too, and nothing of the status line is left.
TEST_P(StatusLine, InterruptLeavesItsMessageOnACleanLine) {
    std::vector<std::string> held;
    std::vector<std::string> complete = make_tree_to_watch(&held);
    std::vector<std::unique_ptr<WriteLease>> leases = lease_held(held);
    if (!held.empty() && leases.empty())
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";
    TmuxWindow window(command_of(GetParam()), dir, 100, 40);
    ASSERT_TRUE(window.ok);

    bool interrupted = false;
    auto interrupt_on_status = [&](const std::vector<std::string>& screen) {
        if (!interrupted && !screen.empty() && is_status_line(screen.back())) {
            window.press_interrupt();
            interrupted = true;
        }
    };
    if (!held.empty()) {
        // The program waits at the second held file, with the line on the screen, until the
        // interrupt ends it: the second hold is far longer than the screen takes to show it.
        leases.resize(2);
        const int hold_ms[] = {1500, 10000};
        hold_in_turn(window, leases, hold_ms,
                     [&](std::size_t i, const std::vector<std::string>& screen) {
                         if (i == 1)
                             interrupt_on_status(screen);
                         return interrupted;
                     });
    }
    watch(window, interrupt_on_status);
    ASSERT_TRUE(interrupted) << "no status line was seen";

    std::vector<std::string> shown = window.history();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "EXIT=2");
    // The terminal itself may echo the interrupt as "^C" where the cursor stood.
    std::string message = shown[shown.size() - 2];
    if (message.rfind("^C", 0) == 0)
        message.erase(0, 2);
    EXPECT_EQ(message, "Signal 2 received. Shutting down.");
    std::vector<std::string> before(shown.begin(), shown.end() - 2);
    ASSERT_LE(before.size(), complete.size());
    complete.resize(before.size());
    EXPECT_EQ(before, complete);
}

// Started at the top of a file system, the line estimates the whole from the bytes that file
// system uses: its share read so far and the time left. Its file holds real bytes, since the
// holes of a sparse file use none. The file is under a lease that the test gives back only 1.5 s
// after the program's open has asked for it, so that the walk has run past the second before
// the first draw however fast the digest is; that draw comes with the file's first chunk, when
// most of what the file system uses is still unread.
TEST_P(StatusLine, RunFromTheTopOfAFileSystemEstimatesTheWhole) {
    SKIP_ON_WINDOWS("the file system is mounted with a POSIX call");
    MountedDisk disk(dir + "/disk", "128m");
    if (!disk.mounted)
        SKIP_WITHOUT_FIXTURE() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    write_database(disk.path);
    write_file(disk.path + "/leased.bin", std::string(64 << 20, 'x'));
    std::vector<std::unique_ptr<WriteLease>> leases = lease_held({disk.path + "/leased.bin"});
    if (leases.empty())
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here";

    TmuxWindow window(command_of(GetParam()), disk.path, 120, 40);
    ASSERT_TRUE(window.ok);
    std::string raw = dir + "-terminal.bytes"; // beside the tree, not in it
    window.record(raw);
    const int hold_ms[] = {1500};
    hold_in_turn(window, leases, hold_ms);
    watch(window);
    std::string bytes = read_file(raw);
    std::remove(raw.c_str());

    static const std::regex estimate(".*  est\\. ([0-9]+)%, [0-9:]+ left  \\. *$");
    int estimates = 0;
    std::string drawn; // for the message of a failure
    for (const std::string& line : draws_in(bytes)) {
        drawn += line + "\n";
        std::smatch found;
        if (!std::regex_match(line, found, estimate))
            continue;
        ++estimates;
        EXPECT_LT(std::stoi(found[1]), 100) << line;
    }
    EXPECT_GE(estimates, 1) << "no estimate was drawn; the draws were:\n" << drawn;
    EXPECT_EQ(window.history().back(), "EXIT=0");
}

} // namespace
