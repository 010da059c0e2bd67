// Runs the built programs on a file system that changes under them, on very deep and very wide
// trees, and under fatal signals, comparing every stream byte for byte as the other end-to-end
// tests do. The cases rely on POSIX calls and /proc, so they are skipped for Windows programs.
//
// A change is made at a moment the test can observe. Most cases hold the walk at a file of the
// tree under a write lease: once the program's open has asked for the lease back (and its
// progress lines are out) the test makes the change and gives the lease back, and the open goes
// on. A change made while a file is being read needs the program inside that file's reads,
// where no lease can hold it: there a 1 TiB sparse file keeps the digest busy, the program's
// descriptor on it (in /proc) shows that reading has begun, and cutting the file to nothing
// ends that digest at once. No case depends on how fast the program or the machine is.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

const long long one_tebibyte = 1LL << 40;

// Skipped for Windows programs; a run can be acted on at a moment the test observes.
class Live : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        if (program().windows)
            GTEST_SKIP() << "these cases change the file system through POSIX calls and "
                            "watch the program through /proc";
    }

    // Starts the program in the test directory, collects its streams until `ready` holds,
    // calls `act`, and collects the rest.
    Outcome run_and_act(const std::function<bool(pid_t, const Outcome&)>& ready,
                        const std::function<void(pid_t)>& act) {
        Outcome outcome;
        Child child = start(command_of(program()), dir, {});
        collect(child, outcome, [&] { return ready(child.pid, outcome); });
        EXPECT_TRUE(ready(child.pid, outcome)) << "the program never got there; stderr:\n"
                                               << outcome.err;
        act(child.pid);
        outcome.status = finish(child, outcome);
        return outcome;
    }

    // Starts the program, waits until its standard error is `head` and its open of the file
    // under `lease` has asked for the lease back, calls `act`, gives the lease back, and
    // collects the rest.
    Outcome run_and_act_at(const WriteLease& lease, const std::string& head,
                           const std::function<void(pid_t)>& act) {
        return run_and_act(
            [&](pid_t, const Outcome& o) { return o.err == head && lease.breaking(); },
            [&](pid_t pid) {
                act(pid);
                EXPECT_TRUE(lease.give_back());
            });
    }
};

// The cases that run once for each program under test.
class LiveFileSystem : public Live, public testing::WithParamInterface<Program> {
  protected:
    const Program& program() const override {
        return GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, LiveFileSystem, ::testing::ValuesIn(programs_under_test()),
                         program_name);

// The cases of a table, each run for each program under test.
template <typename Case>
class LiveCases : public Live, public testing::WithParamInterface<std::tuple<Program, Case>> {
  protected:
    const Program& program() const override {
        return std::get<0>(this->GetParam());
    }
    const Case& tested() const {
        return std::get<1>(this->GetParam());
    }
};

// Every case of `cases` for every program under test.
template <typename Cases> auto for_each_program(const Cases& cases) {
    return testing::Combine(testing::ValuesIn(programs_under_test()), testing::ValuesIn(cases));
}

// "<case>_<program>", such as "Removed_a".
template <typename Case>
std::string case_and_program_name(const testing::TestParamInfo<std::tuple<Program, Case>>& info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

void make_sparse(const std::string& path, long long size) {
    write_file(path, "");
    if (truncate(path.c_str(), size) != 0)
        throw std::runtime_error("cannot extend " + path);
}

// Whether descriptor `number` of `pid` leads to `file`.
bool leads_to(const std::string& descriptors, const std::string& number, const struct stat& file) {
    struct stat status;
    return stat((descriptors + "/" + number).c_str(), &status) == 0 &&
           status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

// The number after `field` ("pos:") at the start of a line of a descriptor's fdinfo, or -1
// where no line has it.
long long info_field(const std::string& info, const std::string& field) {
    std::string lines = "\n" + info;
    std::size_t at = lines.find("\n" + field);
    return at == std::string::npos ? -1 : std::stoll(lines.substr(at + 1 + field.size()));
}

// The furthest position of the descriptors through which `pid` has the file `file` open, or -1
// while it has none. A descriptor's number is looked up more than once, and may lead elsewhere
// by the next look (the test's own descriptors are closed when the program starts, and the
// loader reuses their numbers), so a position counts only when the descriptor led to `file`
// before and after it was read, and its fdinfo names the same inode where it names one.
long long read_position(pid_t pid, const struct stat& file) {
    std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    long long furthest = -1;
    for (const std::string& number : listing_order(descriptors)) {
        if (!leads_to(descriptors, number, file))
            continue;
        std::string info;
        try {
            info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + number);
        } catch (const std::runtime_error&) {
            continue;
        }
        long long inode = info_field(info, "ino:");
        if ((inode >= 0 && inode != static_cast<long long>(file.st_ino)) ||
            !leads_to(descriptors, number, file))
            continue;
        furthest = std::max(furthest, info_field(info, "pos:"));
    }
    return furthest;
}

struct stat status_of(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot query " + path);
    return status;
}

// Holds `path` open for the test, so that its bytes can still be cut once the name leads
// elsewhere.
struct HeldFile {
    explicit HeldFile(const std::string& path)
        : descriptor(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (descriptor < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~HeldFile() {
        close(descriptor);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    void cut() const {
        EXPECT_EQ(ftruncate(descriptor, 0), 0);
    }
    int descriptor;
};

// A subdirectory is listed by its parent, and the parent's listing is closed, before the
// subdirectory's turn comes. The first subdirectory in listing order holds a file under a
// lease; once its progress line is out and the program's open of that file waits, every
// sibling after it has been listed and none has been opened by the walk, and none will be until
// the test gives the lease back. The second sibling is changed in that window; the later ones
// hold images, which show the walk goes on. A program that reads ahead has by then listed the
// siblings too, to read their files ahead: the changed one is walked as it was listed, and its
// file, gone from it, fails its open at its turn, as in a walk where the change came just after
// that listing; never a file read from the directory as it was before the change.
struct SubdirectoryCase {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::string err;              // what the changed subdirectory gives, "%s" for its path
    std::vector<std::string> out; // matches found in it, below its path
};

void PrintTo(const SubdirectoryCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const SubdirectoryCase subdirectory_cases[] = {
    {"Removed",
     [](const std::string& path) { remove_tree(path); },
     "Error opening directory '%s'.\n",
     {}},
    {"ReplacedByAFile",
     [](const std::string& path) {
         remove_tree(path);
         write_file(path, image_three);
     },
     "Error opening directory '%s'.\n",
     {}},
    {"ReplacedByALinkToItsParent",
     [](const std::string& path) {
         remove_tree(path);
         ASSERT_EQ(symlink(".", path.c_str()), 0);
     },
     "Skipping directory loop '%s'.\n",
     {}},
    {"ReplacedByAnotherDirectory",
     [](const std::string& path) {
         remove_tree(path);
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         write_file(path + "/new.bin", image_three);
     },
     "Scanning: %s\n",
     {"/new.bin"}},
};

class SubdirectoryChange : public LiveCases<SubdirectoryCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, SubdirectoryChange, for_each_program(subdirectory_cases),
                         case_and_program_name<SubdirectoryCase>);

TEST_P(SubdirectoryChange, SubdirectoryChangedBeforeItsTurn) {
    const SubdirectoryCase& c = tested();
    write_database(dir);
    ASSERT_EQ(mkdir((dir + "/p").c_str(), 0755), 0);
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_EQ(mkdir((dir + "/p/" + name).c_str(), 0755), 0);
    std::vector<std::string> order = listing_order(dir + "/p");
    ASSERT_EQ(order.size(), 4u);
    const std::string waiting = "./p/" + order[0];
    const std::string changed = "./p/" + order[1];
    write_file(dir + "/" + waiting + "/held", not_an_image);
    write_file(dir + "/" + changed + "/old.bin", image_two);
    write_file(dir + "/p/" + order[2] + "/x.bin", image_one);
    write_file(dir + "/p/" + order[3] + "/y.bin", image_two);
    WriteLease lease(dir + "/" + waiting + "/held");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);

    const std::string head =
        banner + walk_head + "Scanning: .\nScanning: ./p\nScanning: " + waiting + "\n";
    Outcome outcome = run_and_act_at(lease, head, [&](pid_t) { c.change(dir + "/" + changed); });

    std::string changed_line = c.err;
    changed_line.replace(changed_line.find("%s"), 2, changed);
    std::vector<std::string> paths;
    for (const std::string& below : c.out)
        paths.push_back(changed + below);
    std::string errors;
    if (IMGRECOVER_READS_AHEAD != 0) {
        changed_line = "Scanning: " + changed + "\nError opening file '" + changed + "/old.bin'.\n";
        paths.clear();
        errors = "Error: 2: " + std::string(std::strerror(ENOENT)) + "\n";
    }
    paths.push_back("./p/" + order[2] + "/x.bin");
    paths.push_back("./p/" + order[3] + "/y.bin");
    EXPECT_EQ(outcome.out, errors + match_lines(paths));
    EXPECT_EQ(outcome.err, head + changed_line + "Scanning: ./p/" + order[2] + "\n" +
                               "Scanning: ./p/" + order[3] + "\n" +
                               summary(static_cast<int>(paths.size())));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// A file changes while the program reads it. The directory ./d holds two files: the first in
// listing order is a 1 TiB sparse file, the second an image; the program reads them in that
// order. The sparse file is changed once the program has read some of it, then its bytes are
// cut (through the test's own descriptor, wherever its name now leads) so that the read ends.
// What the program read is neither the old nor the new contents, so it reports no match for it
// and no error; the second file is read as usual. A lease holds the program at an open, before
// a file's first byte is read or after the file before it was read to its end, never inside a
// file's reads, so these cases keep the sparse file and watch its descriptor's position.
struct ReadCase {
    const char* name;
    std::function<void(const std::string& changed, const HeldFile& held)> change;
};

void PrintTo(const ReadCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const ReadCase read_cases[] = {
    {"CutToNothingWhileRead", [](const std::string&, const HeldFile& held) { held.cut(); }},
    {"CutAndRefilledWithAnImageWhileRead",
     [](const std::string& changed, const HeldFile& held) {
         held.cut();
         write_file(changed, image_two);
     }},
    {"GrownWhileRead",
     [](const std::string& changed, const HeldFile& held) {
         ASSERT_EQ(truncate(changed.c_str(), 2 * one_tebibyte), 0);
         held.cut();
     }},
    {"ReplacedUnderItsNameByAnImageWhileRead",
     [](const std::string& changed, const HeldFile& held) {
         write_file(changed + ".new", image_two);
         ASSERT_EQ(rename((changed + ".new").c_str(), changed.c_str()), 0);
         held.cut();
     }},
    {"RemovedWhileRead",
     [](const std::string& changed, const HeldFile& held) {
         ASSERT_EQ(unlink(changed.c_str()), 0);
         held.cut();
     }},
};

// The database and ./d with two empty files in it; returns their names in the order the listing
// gives them, which the cases fill and change.
std::vector<std::string> database_and_two_files(const std::string& dir) {
    write_database(dir);
    EXPECT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
    write_file(dir + "/d/one", "");
    write_file(dir + "/d/two", "");
    return listing_order(dir + "/d");
}

class FileChangeWhileRead : public LiveCases<ReadCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, FileChangeWhileRead, for_each_program(read_cases),
                         case_and_program_name<ReadCase>);

TEST_P(FileChangeWhileRead, FileChangedWhileTheWalkReadsIt) {
    const ReadCase& c = tested();
    std::vector<std::string> order = database_and_two_files(dir);
    ASSERT_EQ(order.size(), 2u);
    const std::string sparse = dir + "/d/" + order[0];
    make_sparse(sparse, one_tebibyte);
    write_file(dir + "/d/" + order[1], image_one);
    const struct stat sparse_status = status_of(sparse);
    HeldFile held(sparse);

    // Reading has begun once the descriptor's position has moved: the program is inside
    // the sparse file, and the listing has given both names.
    Outcome outcome = run_and_act(
        [&](pid_t pid, const Outcome&) { return read_position(pid, sparse_status) > 0; },
        [&](pid_t) { c.change(sparse, held); });

    const std::vector<std::string> paths = {"./d/" + order[1]};
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\nScanning: ./d\n" + summary(1));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// A file changes after the listing gave it and before it is opened. The directory ./d holds two
// files: the first in listing order is under a lease, the second the file the case starts with;
// the program opens them in that order. The second file is changed while the program's open of
// the first waits, and the lease is given back: the program reads the second file as it is by
// then.
struct OpenCase {
    const char* name;
    std::string second; // the second file's contents at the start
    std::function<void(const std::string& changed)> change;
    bool second_matches;  // the second file is reported as a match
    std::string err_line; // a message for the second file on standard error, "%s" its path
    std::string out_line; // and its error on standard output
};

void PrintTo(const OpenCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const std::string missing = "Error: 2: " + std::string(std::strerror(ENOENT)) + "\n";

// Made on first use, after start-up has made the images of program_run.cpp that it copies.
const std::vector<OpenCase>& open_cases() {
    static const std::vector<OpenCase> cases = {
        {"ReplacedByAnImageBeforeOpened", not_an_image,
         [](const std::string& changed) {
             write_file(changed + ".new", image_three);
             ASSERT_EQ(rename((changed + ".new").c_str(), changed.c_str()), 0);
         },
         true, "", ""},
        {"GrownIntoAnImageBeforeOpened", image_three.substr(0, 1000),
         [](const std::string& changed) { write_file(changed, image_three); }, true, "", ""},
        {"CutDownToAnImageBeforeOpened", image_three + "tail",
         [](const std::string& changed) {
             ASSERT_EQ(truncate(changed.c_str(), static_cast<off_t>(image_three.size())), 0);
         },
         true, "", ""},
        {"AnImageCutDownBeforeOpened", image_three,
         [](const std::string& changed) { ASSERT_EQ(truncate(changed.c_str(), 1000), 0); }, false,
         "", ""},
        {"RemovedBeforeOpened", image_three,
         [](const std::string& changed) { ASSERT_EQ(unlink(changed.c_str()), 0); }, false,
         "Error opening file '%s'.\n", missing},
        {"ReplacedByADirectoryBeforeOpened", image_three,
         [](const std::string& changed) {
             ASSERT_EQ(unlink(changed.c_str()), 0);
             ASSERT_EQ(mkdir(changed.c_str(), 0755), 0);
             write_file(changed + "/inside.bin", image_one);
         },
         false, "", ""},
        {"ReplacedByAFifoBeforeOpened", image_three,
         [](const std::string& changed) {
             ASSERT_EQ(unlink(changed.c_str()), 0);
             ASSERT_EQ(mkfifo(changed.c_str(), 0644), 0);
         },
         false, "", ""},
        {"ReplacedByALinkToADeviceBeforeOpened", image_three,
         [](const std::string& changed) {
             ASSERT_EQ(unlink(changed.c_str()), 0);
             ASSERT_EQ(symlink("/dev/zero", changed.c_str()), 0);
         },
         false, "", ""},
    };
    return cases;
}

class FileChangeBeforeOpened : public LiveCases<OpenCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, FileChangeBeforeOpened, for_each_program(open_cases()),
                         case_and_program_name<OpenCase>);

TEST_P(FileChangeBeforeOpened, FileChangedAfterTheListingGaveItBeforeItIsOpened) {
    const OpenCase& c = tested();
    std::vector<std::string> order = database_and_two_files(dir);
    ASSERT_EQ(order.size(), 2u);
    const std::string first = dir + "/d/" + order[0];
    const std::string second = dir + "/d/" + order[1];
    write_file(first, not_an_image);
    write_file(second, c.second);
    WriteLease lease(first);
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);

    // The program waits at its open of the first file: the listing has given both names, and
    // the second has not been opened.
    const std::string head = banner + walk_head + "Scanning: .\nScanning: ./d\n";
    Outcome outcome = run_and_act_at(lease, head, [&](pid_t) { c.change(second); });

    const std::string shown = "./d/" + order[1];
    std::string err_line = c.err_line;
    if (!err_line.empty())
        err_line.replace(err_line.find("%s"), 2, shown);
    std::vector<std::string> paths;
    if (c.second_matches)
        paths.push_back(shown);
    EXPECT_EQ(outcome.out, c.out_line + match_lines(paths));
    EXPECT_EQ(outcome.err, head + err_line + summary(static_cast<int>(paths.size())));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// A chain of directories, each inside the one before, with an image in every one. Each
// directory is opened relative to its parent and each file relative to its directory, so no
// system call is handed more than one name: every level is listed and every image found,
// although the deeper paths are longer than the system's limit (PATH_MAX, counting the
// terminating zero) and the chain deeper than the program may have descriptors open (the run
// is held to Linux's default limit of 1,024).
struct DeepTreeCase {
    const char* name;
    int depth;
    std::size_t name_length;    // of each directory's name, all "d"
    std::size_t deepest_path;   // the least length of the deepest directory's path
    bool past_descriptor_limit; // deeper than the descriptors the program may have open
};

void PrintTo(const DeepTreeCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const unsigned default_descriptor_limit = 1024;

// The lengths: "." and, for each level, a slash and the name.
const DeepTreeCase deep_tree_cases[] = {
    {"ManyShortNamesPastThePathLimit", 2000, 3, 8001, true},
    {"FewLongNamesPastThePathLimit", 24, 200, 4825, false},
    {"DeeperThanTheDescriptorLimit", 5000, 1, 10001, true},
};

class DeepTree : public LiveCases<DeepTreeCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, DeepTree, for_each_program(deep_tree_cases),
                         case_and_program_name<DeepTreeCase>);

TEST_P(DeepTree, EveryLevelIsWalkedAndEveryImageFound) {
    const DeepTreeCase& c = tested();
    const std::string component(c.name_length, 'd');
    write_database(dir);
    int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // cppcheck-suppress resourceLeak ; the assertion returns only when the open failed
    ASSERT_GE(directory, 0);
    std::string path = ".";
    std::string expected_err = banner + walk_head;
    std::vector<std::string> paths;
    for (int level = 0; level <= c.depth; ++level) {
        expected_err += "Scanning: " + path + "\n";
        paths.push_back(path + "/image.bin");
        int file = openat(directory, "image.bin", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, image_one.data(), image_one.size()),
                  static_cast<ssize_t>(image_one.size()));
        close(file);
        if (level == c.depth)
            break;
        ASSERT_EQ(mkdirat(directory, component.c_str(), 0755), 0);
        int child = openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(child, 0);
        close(directory);
        directory = child;
        path += "/" + component;
    }
    close(directory);
    ASSERT_EQ(path.size(), c.deepest_path);
    ASSERT_GT(path.size() + 1, static_cast<std::size_t>(PATH_MAX));
    ASSERT_EQ(c.depth > static_cast<int>(default_descriptor_limit), c.past_descriptor_limit);

    Launch launch;
    launch.descriptor_limit = default_descriptor_limit;
    Outcome outcome = run_here(launch);

    // Every directory's image, from the top down, each found before its subdirectory is walked.
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(outcome.err, expected_err + summary(static_cast<int>(paths.size())));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// The walk is deep below ./a when ./a changes. ./a holds three subdirectories: the first in
// listing order leads 100 levels down, more than the directories whose descriptors the program
// keeps, so that it has given back the descriptor of ./a, to a file under a lease that holds the
// walk there until the test gives the lease back; the other two hold an image each. Back at ./a,
// the walk takes it again only as the directory it listed: through ".." of the subdirectory it
// comes from, or else by its name in ".". Where neither leads to it, the other two subdirectories
// are reported as directories that cannot be opened, and the walk goes on.
struct AncestorCase {
    const char* name;
    // Changes ./a in `dir`, whose subdirectories are `order`, in listing order.
    std::function<void(const std::string& dir, const std::vector<std::string>& order)> change;
    bool found_again; // ./a is taken again as the directory listed
};

void PrintTo(const AncestorCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

void rename_or_fail(const std::string& from, const std::string& to) {
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
}

const AncestorCase ancestor_cases[] = {
    {"Renamed",
     [](const std::string& dir, const std::vector<std::string>&) {
         rename_or_fail(dir + "/a", dir + "/renamed");
     },
     true},
    {"LeftByTheSubdirectoryBelow",
     [](const std::string& dir, const std::vector<std::string>& order) {
         rename_or_fail(dir + "/a/" + order[0], dir + "/moved");
     },
     true},
    {"ReplacedByAnotherDirectory",
     [](const std::string& dir, const std::vector<std::string>& order) {
         rename_or_fail(dir + "/a/" + order[0], dir + "/moved");
         rename_or_fail(dir + "/a", dir + "/old");
         ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
         for (std::size_t i = 1; i < order.size(); ++i) {
             ASSERT_EQ(mkdir((dir + "/a/" + order[i]).c_str(), 0755), 0);
             write_file(dir + "/a/" + order[i] + "/new.bin", image_three);
         }
     },
     false},
    {"Removed",
     [](const std::string& dir, const std::vector<std::string>& order) {
         rename_or_fail(dir + "/a/" + order[0], dir + "/moved");
         remove_tree(dir + "/a");
     },
     false},
};

class AncestorChange : public LiveCases<AncestorCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, AncestorChange, for_each_program(ancestor_cases),
                         case_and_program_name<AncestorCase>);

TEST_P(AncestorChange, AncestorChangedWhileTheWalkIsDeepBelowIt) {
    const int depth = 100;
    const AncestorCase& c = tested();
    write_database(dir);
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    for (const char* name : {"x", "y", "z"})
        ASSERT_EQ(mkdir((dir + "/a/" + name).c_str(), 0755), 0);
    const std::vector<std::string> order = listing_order(dir + "/a");
    ASSERT_EQ(order.size(), 3u);
    std::string head = banner + walk_head + "Scanning: .\nScanning: ./a\n";
    std::string deepest = "./a/" + order[0];
    head += "Scanning: " + deepest + "\n";
    for (int level = 0; level < depth; ++level) {
        deepest += "/d";
        ASSERT_EQ(mkdir((dir + "/" + deepest).c_str(), 0755), 0);
        head += "Scanning: " + deepest + "\n";
    }
    write_file(dir + "/" + deepest + "/held", not_an_image);
    write_file(dir + "/a/" + order[1] + "/one.bin", image_one);
    write_file(dir + "/a/" + order[2] + "/two.bin", image_two);
    WriteLease lease(dir + "/" + deepest + "/held");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);

    Outcome outcome = run_and_act_at(lease, head, [&](pid_t) { c.change(dir, order); });

    std::vector<std::string> paths;
    std::string rest;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const std::string sibling = "./a/" + order[i];
        if (c.found_again) {
            rest += "Scanning: " + sibling + "\n";
            paths.push_back(sibling + (i == 1 ? "/one.bin" : "/two.bin"));
        } else {
            rest += "Error opening directory '" + sibling + "'.\n";
        }
    }
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(outcome.err, head + rest + summary(static_cast<int>(paths.size())));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// One directory of 100,000 files and one of 10,000 subdirectories. Every 1,000th file and
// every 500th subdirectory's file is an image; the rest are empty.
TEST_P(LiveFileSystem, VeryLargeDirectories) {
    const int file_count = 100000;
    const int subdirectory_count = 10000;
    write_database(dir);
    ASSERT_EQ(mkdir((dir + "/files").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/dirs").c_str(), 0755), 0);
    std::vector<std::string> file_images;
    for (int i = 0; i < file_count; ++i) {
        std::string name = "f" + std::to_string(i);
        if (i % 1000 == 0) {
            write_file(dir + "/files/" + name, image_one);
            file_images.push_back(name);
        } else {
            int file = open((dir + "/files/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            close(file);
        }
    }
    std::vector<std::string> image_dirs;
    for (int i = 0; i < subdirectory_count; ++i) {
        std::string name = "d" + std::to_string(i);
        ASSERT_EQ(mkdir((dir + "/dirs/" + name).c_str(), 0755), 0);
        if (i % 500 == 0) {
            write_file(dir + "/dirs/" + name + "/image.bin", image_two);
            image_dirs.push_back(name);
        }
    }

    Outcome outcome = run_here();

    std::vector<std::string> subdirectories = listing_order(dir + "/dirs");
    ASSERT_EQ(subdirectories.size(), static_cast<std::size_t>(subdirectory_count));
    std::vector<std::string> paths;
    std::string scanned = "Scanning: .\n";
    for (const std::string& top : listing_order(dir)) {
        if (top == "files") {
            scanned += "Scanning: ./files\n";
            for (const std::string& file :
                 in_listing_order(program(), dir + "/files", "./files", file_images))
                paths.push_back(file);
        } else if (top == "dirs") {
            scanned += "Scanning: ./dirs\n";
            for (const std::string& name : subdirectories) {
                scanned += "Scanning: ./dirs/" + name + "\n";
                for (const std::string& image : image_dirs) {
                    if (image == name)
                        paths.push_back("./dirs/" + name + "/image.bin");
                }
            }
        }
    }
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(file_count / 1000 + subdirectory_count / 500));
    EXPECT_EQ(outcome.out, match_lines(paths));
    EXPECT_EQ(outcome.err, banner + walk_head + scanned + summary(static_cast<int>(paths.size())));
    EXPECT_EQ(log(), expected_log(program(), paths));
    EXPECT_EQ(outcome.status, 0);
}

// The signals arrive while the walk waits at its open of a file under a lease in ./z, after the
// match in the top directory was written. The run ends with the first signal's message and
// number; the match stays on standard output and in the log, and no summary follows. The lease
// is given back once the signals are sent, so that a run the signals did not end goes on to its
// summary and fails the case at once.
class SignalDuringTheWalk : public LiveFileSystem {
  protected:
    // The tree, and the lease on ./z/held (not taken where no lease can be).
    std::unique_ptr<WriteLease> make_tree() {
        write_database(dir);
        write_file(dir + "/a.bin", image_one);
        EXPECT_EQ(mkdir((dir + "/z").c_str(), 0755), 0);
        write_file(dir + "/z/held", not_an_image);
        return std::make_unique<WriteLease>(dir + "/z/held");
    }

    Outcome run_and_signal(const WriteLease& lease, const std::vector<int>& signals) {
        return run_and_act(
            [&](pid_t pid, const Outcome& o) {
                return o.err == head && lease.breaking() && catches(pid, signals.front());
            },
            [&](pid_t pid) {
                for (int number : signals)
                    kill(pid, number);
                EXPECT_TRUE(lease.give_back());
            });
    }

    void expect_ended_by(const Outcome& outcome, int number) {
        EXPECT_EQ(outcome.out, "MATCH: ./a.bin\n");
        EXPECT_EQ(outcome.err,
                  head + "Signal " + std::to_string(number) + " received. Shutting down.\n");
        EXPECT_EQ(outcome.status, number);
        std::string complete = expected_log(program(), {"./a.bin"});
        EXPECT_EQ(log(), complete.substr(0, complete.size() - summary(1).size()));
    }

    const std::string head = banner + walk_head + "Scanning: .\nScanning: ./z\n";
};

INSTANTIATE_TEST_SUITE_P(Programs, SignalDuringTheWalk, ::testing::ValuesIn(programs_under_test()),
                         program_name);

TEST_P(SignalDuringTheWalk, EachFatalSignalEndsTheRun) {
    for (int number : {SIGINT, SIGFPE, SIGABRT, SIGTERM, SIGSEGV, SIGILL}) {
        SCOPED_TRACE(strsignal(number));
        start_afresh();
        std::unique_ptr<WriteLease> lease = make_tree();
        if (!lease->taken)
            SKIP_WITHOUT_FIXTURE()
                << "no write lease can be taken here: " << std::strerror(lease->error);
        expect_ended_by(run_and_signal(*lease, {number}), number);
    }
}

// The handler blocks all six signals while it runs, so a second one cannot report again.
// When both are pending at once the system delivers SIGSEGV, SIGILL and SIGFPE first and
// otherwise the lower number, so each pair is sent in the order it would be delivered.
TEST_P(SignalDuringTheWalk, SecondSignalInQuickSuccessionEndsNothingMore) {
    const std::vector<int> pairs[] = {
        {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGFPE, SIGABRT}, {SIGSEGV, SIGINT}};
    for (const std::vector<int>& pair : pairs) {
        SCOPED_TRACE(std::string(strsignal(pair[0])) + ", then " + strsignal(pair[1]));
        start_afresh();
        std::unique_ptr<WriteLease> lease = make_tree();
        if (!lease->taken)
            SKIP_WITHOUT_FIXTURE()
                << "no write lease can be taken here: " << std::strerror(lease->error);
        expect_ended_by(run_and_signal(*lease, pair), pair[0]);
    }
}

} // namespace
