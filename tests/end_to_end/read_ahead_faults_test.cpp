// What reading ahead must never change, shown on the file systems and limits where a read-ahead
// went wrong: a file rewritten during the run without a change of size or times, an ancestor
// renamed while the walk is deep below it, FUSE files opened with direct_io and answering short,
// a share that never answers a lookup of a name it did not list, few descriptors, and a system
// that lets a ring be made but refuses io_uring_enter (little address space is scanned in
// read_ahead_test.cpp). Every case runs both programs, which read ahead from their first file,
// and expects the bytes that the walk at each file's turn gives. Linux
// fixtures (FUSE, tmpfs, seccomp, limits): skipped for Windows programs.
#include "mounted_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// The cases of a table, each run by each width's program.
template <typename Case>
class FaultCases : public ProgramFixture,
                   public testing::WithParamInterface<std::tuple<Program, Case>> {
  protected:
    const Program& program() const override {
        return std::get<0>(this->GetParam());
    }
    const Case& tested() const {
        return std::get<1>(this->GetParam());
    }
};

template <typename Cases> auto for_each_subject(const Cases& cases) {
    return testing::Combine(testing::ValuesIn(programs_under_test()), testing::ValuesIn(cases));
}

// "<case>_<program>", such as "DirectIo_w".
template <typename Case>
std::string case_and_subject(const testing::TestParamInfo<std::tuple<Program, Case>>& info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

// Leaves a case that needs a fixture that a Windows program cannot be given.
#define SKIP_WITHOUT_SUBJECT() SKIP_ON_WINDOWS("Linux file systems, limits and seccomp")

// What a walk of a tree gives: its progress lines and its matches, in the walk's order.
struct WalkLines {
    std::string scanned;
    std::vector<std::string> matches;
};

// Adds to `lines` the walk of the directory `at`, shown as `shown`, in the programs' order: the
// directory's line, its regular files in listing order (a match where the contents are one of
// `images`), then each subdirectory's walk in listing order.
void walk_of(const std::string& at, const std::string& shown,
             const std::vector<std::string>& images, WalkLines& lines) {
    lines.scanned += "Scanning: " + shown + "\n";
    std::vector<std::string> subdirectories;
    for (const std::string& name : listing_order(at)) {
        struct stat status;
        if (lstat((at + "/" + name).c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            subdirectories.push_back(name);
        } else if (S_ISREG(status.st_mode)) {
            const std::string contents = read_file(at + "/" + name);
            for (const std::string& image : images) {
                if (contents == image) {
                    lines.matches.push_back(shown + "/" + name);
                    break;
                }
            }
        }
    }
    for (const std::string& name : subdirectories)
        walk_of(at + "/" + name, shown + "/" + name, images, lines);
}

WalkLines walk_of(const std::string& root, const std::vector<std::string>& images) {
    WalkLines lines;
    walk_of(root, ".", images, lines);
    return lines;
}

// The database of `images`, each under a name of its own.
void write_database_of(const std::string& dir, const std::vector<std::string>& images) {
    std::string lines = "# images\n";
    for (std::size_t i = 0; i < images.size(); ++i)
        lines += database_line(images[i], "Image" + std::to_string(i) + ".png");
    write_file(dir + "/quarrowfix.dat", lines);
}

// A file larger than a chunk of the digest's reads (1 MiB), every byte `fill` but a few.
std::string large_file(std::size_t size, char fill) {
    std::string bytes(size, fill);
    for (std::size_t at = 0; at < size; at += 65537)
        bytes[at] = static_cast<char>(at / 65537);
    return bytes;
}

// The first line at which `actual` and `expected` differ, with both lines, for a failure on a
// stream of hundreds of lines.
std::string first_difference(const std::string& actual, const std::string& expected) {
    std::size_t line = 1, at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        line += actual[at] == '\n' ? 1u : 0u;
        ++at;
    }
    auto line_at = [&](const std::string& text) {
        std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        start = start == std::string::npos || at == 0 ? 0 : start + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    return "line " + std::to_string(line) + " is \"" + line_at(actual) + "\", expected \"" +
           line_at(expected) + "\"";
}

// Checks every stream of a complete run of a tree whose walk is `expected`, byte for byte.
void expect_complete_run(const Program& program, const Outcome& outcome, const std::string& log,
                         const WalkLines& expected) {
    const int count = static_cast<int>(expected.matches.size());
    const std::string out = native_text(program, match_lines(expected.matches));
    const std::string err =
        native_text(program, banner + walk_head + expected.scanned + summary(count));
    const std::string whole_log = expected_log(program, expected.matches);
    EXPECT_TRUE(outcome.out == out) << "standard output: " << first_difference(outcome.out, out);
    EXPECT_TRUE(outcome.err == err) << "standard error: " << first_difference(outcome.err, err);
    EXPECT_TRUE(log == whole_log) << "MATCH.log: " << first_difference(log, whole_log);
    EXPECT_EQ(outcome.status, 0);
}

// ---------------------------------------------------------------- a file rewritten during the run

// A file of 3 MiB is rewritten while the walk is held at the file before it under a lease, after
// the read-ahead has reached it, in a way that leaves its size and its times as they were: through
// a shared mapping whose pages were written before the run (so no fault updates the times), or
// through a FUSE share that reports fixed times. The database lists the file's old contents and
// its new ones, not any mix of the two: the file must be found, as it was then or as it is now.
struct RewriteCase {
    const char* name;
    bool on_fixed_times_share; // else on a tmpfs of its own, through a shared mapping
};

const RewriteCase rewrite_cases[] = {
    {"ThroughASharedMapping", false},
    {"OnAShareOfFixedTimes", true},
};

class RewriteDuringTheRun : public FaultCases<RewriteCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, RewriteDuringTheRun, for_each_subject(rewrite_cases),
                         case_and_subject<RewriteCase>);

void PrintTo(const RewriteCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

// The status fields that a change check may compare.
bool same_size_and_times(const struct stat& one, const struct stat& other) {
    return one.st_size == other.st_size && one.st_mtim.tv_sec == other.st_mtim.tv_sec &&
           one.st_mtim.tv_nsec == other.st_mtim.tv_nsec &&
           one.st_ctim.tv_sec == other.st_ctim.tv_sec &&
           one.st_ctim.tv_nsec == other.st_ctim.tv_nsec;
}

TEST_P(RewriteDuringTheRun, LargeFileIsDigestedAsItWasAtOneMomentNeverAMix) {
    SKIP_WITHOUT_SUBJECT();
    const RewriteCase& c = tested();
    const std::size_t size = 3u << 20;
    const std::string old_bytes = large_file(size, 'o');
    const std::string new_bytes = large_file(size, 'n');
    std::unique_ptr<MountedDisk> disk;
    std::unique_ptr<TestShare> share;
    std::string root;
    if (c.on_fixed_times_share) {
        ASSERT_EQ(mkdir((dir + "/source").c_str(), 0755), 0);
        share = std::make_unique<TestShare>(
            dir + "/source", dir + "/share",
            std::vector<std::string>{"--fixed-times", "--read-log", dir + "/reads"});
        if (!share->mounted)
            SKIP_WITHOUT_FIXTURE() << share->failure;
        root = share->mountpoint;
    } else {
        disk = std::make_unique<MountedDisk>(dir + "/disk", "16m");
        if (!disk->mounted)
            SKIP_WITHOUT_FIXTURE()
                << "no tmpfs can be mounted here: " << std::strerror(disk->error);
        root = disk->path;
    }
    write_database_of(root, {old_bytes, new_bytes});
    // The held file and the large one side by side, the held one first in listing order.
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    for (const char* name : {"p", "q"})
        write_file(root + "/sub/" + name, "");
    const std::vector<std::string> order = listing_order(root + "/sub");
    ASSERT_EQ(order.size(), 2u);
    const std::string held = root + "/sub/" + order[0];
    const std::string large = root + "/sub/" + order[1];
    write_file(held, not_an_image);
    write_file(large, old_bytes);

    int descriptor = open(large.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    char* mapped = nullptr;
    if (!c.on_fixed_times_share) {
        void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        mapped = static_cast<char*>(mapping);
        // Written once now, each page stays writable: the rewrite below takes no fault, and so
        // changes no time.
        for (std::size_t at = 0; at < size; at += 4096)
            mapped[at] = old_bytes[at];
    }
    struct stat before = {};
    ASSERT_EQ(fstat(descriptor, &before), 0);

    WriteLease lease(held);
    if (!lease.taken) {
        close(descriptor);
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);
    }
    Outcome outcome;
    Child child = start(command_of(program()), root, {});
    collect(child, outcome, [&lease] { return lease.breaking(); });
    EXPECT_TRUE(lease.breaking()) << "the program never asked for the lease back";
    if (share != nullptr) {
        // A read ahead on the share goes to the share's process in the background: the rewrite
        // waits until the share has answered a read of the file's start, at most 2 s (a program
        // that reads nothing of the file before its turn reads it all after the rewrite).
        const std::string first_read = "/sub/" + order[1] + " 0 ";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (read_file(dir + "/reads").find(first_read) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            poll(nullptr, 0, 10);
    }
    if (mapped != nullptr)
        std::memcpy(mapped, new_bytes.data(), size);
    else
        EXPECT_EQ(pwrite(descriptor, new_bytes.data(), size, 0), static_cast<ssize_t>(size));
    struct stat after = {};
    EXPECT_EQ(fstat(descriptor, &after), 0);
    EXPECT_TRUE(same_size_and_times(before, after))
        << "the rewrite changed the file's size or times: the case shows nothing";
    EXPECT_TRUE(lease.give_back());
    bool in_time = false;
    outcome.status = finish_within(
        child, outcome, 10,
        [&] {
            if (share != nullptr)
                share->end();
        },
        &in_time);
    EXPECT_TRUE(in_time) << "the run had not ended 10 s after the lease was given back";
    if (mapped != nullptr)
        munmap(mapped, size);
    close(descriptor);

    EXPECT_EQ(outcome.out, "MATCH: ./sub/" + order[1] + "\n");
    EXPECT_EQ(outcome.err, banner + walk_head + "Scanning: .\nScanning: ./sub\n" + summary(1));
    EXPECT_EQ(outcome.status, 0);
}

// ---------------------------------------------------------------- an ancestor renamed

// A chain of directories ./n/n/..., each holding side/s, an image; the walk is held at a file
// in a deep level under a lease while a level near the top is renamed. The walk holds its
// ancestors (or finds them again through ".."), so every side/s is found, under the names the
// walk went down by.
struct AncestorRenameCase {
    const char* name;
    int depth;
    int held_at;
    int renamed;
};

void PrintTo(const AncestorRenameCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const AncestorRenameCase ancestor_rename_cases[] = {
    {"TwoHundredLevelsHeldAt150Level5Renamed", 200, 150, 5},
    {"FortyLevelsHeldAt30Level5Renamed", 40, 30, 5},
};

class AncestorRenamed : public FaultCases<AncestorRenameCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, AncestorRenamed, for_each_subject(ancestor_rename_cases),
                         case_and_subject<AncestorRenameCase>);

TEST_P(AncestorRenamed, SubtreesBelowARenamedAncestorAreAllFound) {
    SKIP_WITHOUT_SUBJECT();
    const AncestorRenameCase& c = tested();
    write_database(dir);
    std::string level = dir;
    std::string held_level;
    std::string renamed_level;
    for (int depth = 1; depth <= c.depth; ++depth) {
        level += "/n";
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((level + "/side").c_str(), 0755), 0);
        write_file(level + "/side/s", image_one);
        if (depth == c.held_at) {
            write_file(level + "/held", not_an_image);
            held_level = level;
        }
        if (depth == c.renamed)
            renamed_level = level;
    }
    const WalkLines expected = walk_of(dir, {image_one});
    ASSERT_EQ(expected.matches.size(), static_cast<std::size_t>(c.depth));
    const std::string held_line = "Scanning: ." + held_level.substr(dir.size()) + "\n";
    WriteLease lease(held_level + "/held");
    if (!lease.taken)
        SKIP_WITHOUT_FIXTURE() << "no write lease can be taken here: "
                               << std::strerror(lease.error);

    Outcome outcome;
    Child child = start(command_of(program()), dir, {});
    collect(child, outcome, [&] {
        return outcome.err.size() >= held_line.size() &&
               outcome.err.compare(outcome.err.size() - held_line.size(), held_line.size(),
                                   held_line) == 0 &&
               lease.breaking();
    });
    EXPECT_TRUE(lease.breaking()) << "the walk never reached " << held_line;
    EXPECT_EQ(rename(renamed_level.c_str(), (renamed_level + "_renamed").c_str()), 0);
    EXPECT_TRUE(lease.give_back());
    outcome.status = finish(child, outcome);

    expect_complete_run(program(), outcome, log(), expected);
}

// ---------------------------------------------------------------- FUSE files opened with direct_io

// A share whose files are opened with direct_io, so that every read reaches the share as asked
// and nothing of the file's position is done by the page cache; some shares answer each read
// short. Images small and larger than a chunk among other files in four directories: each is
// found exactly once.
struct ShareCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const ShareCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const ShareCase direct_io_cases[] = {
    {"DirectIo", {"--direct-io"}},
    {"DirectIoShortReadsOf1000Bytes", {"--direct-io", "--short-reads", "1000"}},
    {"DirectIoShortReadsOf65537Bytes", {"--direct-io", "--short-reads", "65537"}},
    {"DirectIoSlow", {"--direct-io", "--delay-us", "300"}},
};

class DirectIoShare : public FaultCases<ShareCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, DirectIoShare, for_each_subject(direct_io_cases),
                         case_and_subject<ShareCase>);

// Four directories of files on `source`: small images, images of a chunk and more, and other
// files; the images' contents in `images`.
void make_share_tree(const std::string& source, std::vector<std::string>& images) {
    images = {image_one, image_two, image_three, large_file((1u << 20) + 4099, 'L'),
              large_file(1u << 20, 'C')};
    write_database_of(source, images);
    for (int d = 0; d < 4; ++d) {
        const std::string sub = source + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        for (int f = 0; f < 10; ++f) {
            std::string bytes = std::string(4096 + static_cast<std::size_t>(f), 'x');
            if ((d * 10 + f) % 4 == 1)
                bytes = images[static_cast<std::size_t>(d + f) % images.size()];
            write_file(sub + "/f" + std::to_string(f), bytes);
        }
    }
}

TEST_P(DirectIoShare, EveryImageIsFoundExactlyOnce) {
    SKIP_WITHOUT_SUBJECT();
    ASSERT_EQ(mkdir((dir + "/source").c_str(), 0755), 0);
    std::vector<std::string> images;
    make_share_tree(dir + "/source", images);
    const WalkLines expected = walk_of(dir + "/source", images);
    TestShare share(dir + "/source", dir + "/share", tested().options);
    if (!share.mounted)
        SKIP_WITHOUT_FIXTURE() << share.failure;

    bool in_time = false;
    Outcome outcome = run_within(
        command_of(program()), share.mountpoint, {}, 10, [&] { share.end(); }, &in_time);

    EXPECT_TRUE(in_time) << "the run had not ended after 10 s";
    expect_complete_run(program(), outcome, read_file(dir + "/source/MATCH.log"), expected);
}

// ---------------------------------------------------------------- lookups that are never answered

// A share that never answers the lookup of a name it does not hold, as some shares wait on a
// server that has nothing to give: a run that asks only for the names the listings gave (and its
// own database and log, which are there) ends, with every stream complete. A run that asked for
// any other name would wait for ever; it is ended, with the share, after 10 s. Likewise a share
// that never answers statfs, which the walk has no need of: a run that asked it (what file system
// a directory lies on) would wait for ever.
const ShareCase unlisted_lookup_cases[] = {
    {"LookupsOfUnlistedNamesNeverAnswered", {"--unlisted-lookups-hang"}},
    {"SlowAndLookupsOfUnlistedNamesNeverAnswered",
     {"--unlisted-lookups-hang", "--delay-us", "1000"}},
    {"StatfsNeverAnswered", {"--statfs-hangs"}},
};

class UnansweredLookups : public FaultCases<ShareCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, UnansweredLookups, for_each_subject(unlisted_lookup_cases),
                         case_and_subject<ShareCase>);

TEST_P(UnansweredLookups, RunAsksOnlyForListedNamesAndEnds) {
    SKIP_WITHOUT_SUBJECT();
    const std::string source = dir + "/source";
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    write_database(source);
    write_file(source + "/MATCH.log", "");
    std::string level = source;
    for (int depth = 0; depth < 3; ++depth) {
        for (const char* name : {"p", "q"}) {
            ASSERT_EQ(mkdir((level + "/" + name).c_str(), 0755), 0);
            write_file(level + "/" + name + "/one", image_one);
            write_file(level + "/" + name + "/other", not_an_image);
        }
        write_file(level + "/two", image_two);
        level += "/p";
    }
    const WalkLines expected = walk_of(source, {image_one, image_two, image_three});
    TestShare share(source, dir + "/share", tested().options);
    if (!share.mounted)
        SKIP_WITHOUT_FIXTURE() << share.failure;

    bool in_time = false;
    Outcome outcome = run_within(
        command_of(program()), share.mountpoint, {}, 10, [&] { share.end(); }, &in_time);

    EXPECT_TRUE(in_time) << "the run had not ended after 10 s: it waits on a lookup";
    expect_complete_run(program(), outcome, read_file(source + "/MATCH.log"), expected);
}

// ---------------------------------------------------------------- few descriptors

// Under the lowest limits of open descriptors at which the walk at each file's turn walks this
// tree (three standard streams, the log, a directory and a file), the tree is walked whole: no
// read-ahead, nor the ring of one, takes a descriptor the walk needs.
struct DescriptorCase {
    const char* name;
    unsigned limit;
};

void PrintTo(const DescriptorCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const DescriptorCase descriptor_cases[] = {
    {"Six", 6}, {"Seven", 7}, {"Eight", 8}, {"Ten", 10}, {"Sixteen", 16},
};

class FewDescriptors : public FaultCases<DescriptorCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, FewDescriptors, for_each_subject(descriptor_cases),
                         case_and_subject<DescriptorCase>);

TEST_P(FewDescriptors, TreeIsWalkedAsWithoutReadingAhead) {
    SKIP_WITHOUT_SUBJECT();
    write_database(dir);
    write_file(dir + "/top", image_one);
    for (const char* name : {"a", "b"}) {
        const std::string sub = dir + "/" + name;
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((sub + "/deeper").c_str(), 0755), 0);
        for (int f = 0; f < 6; ++f)
            write_file(sub + "/f" + std::to_string(f), f == 2 ? image_two : not_an_image);
        write_file(sub + "/deeper/three", image_three);
    }
    const WalkLines expected = walk_of(dir, {image_one, image_two, image_three});
    Launch launch;
    launch.descriptor_limit = tested().limit;

    Outcome outcome = run(command_of(program()), dir, launch);

    expect_complete_run(program(), outcome, log(), expected);
}

// ---------------------------------------------------------------- io_uring_enter refused

// A system that lets a ring be set up but answers every io_uring_enter with an error (a seccomp
// profile refusing it, or a signal interrupting every call), on a share slow enough that the
// read-ahead starts: the run ends, within a bound, with every stream of a walk at each file's
// turn.
struct RefusalCase {
    const char* name;
    const char* error;
};

void PrintTo(const RefusalCase& tested, std::ostream* stream) {
    *stream << tested.name;
}

const RefusalCase refusal_cases[] = {
    {"RefusedWithEperm", "EPERM"},
    {"RefusedWithEnosys", "ENOSYS"},
    {"InterruptedEveryTime", "EINTR"},
};

class UringEnterRefused : public FaultCases<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(Programs, UringEnterRefused, for_each_subject(refusal_cases),
                         case_and_subject<RefusalCase>);

TEST_P(UringEnterRefused, RunOnASlowShareEndsWithTheWalksOutput) {
    SKIP_WITHOUT_SUBJECT();
    if (*IMGRECOVER_REFUSE_URING_ENTER == 0)
        SKIP_WITHOUT_FIXTURE() << "the launcher that refuses io_uring_enter was not built";
    const std::string source = dir + "/source";
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    std::vector<std::string> images;
    make_share_tree(source, images);
    const WalkLines expected = walk_of(source, images);
    TestShare share(source, dir + "/share", {"--delay-us", "1000"});
    if (!share.mounted)
        SKIP_WITHOUT_FIXTURE() << share.failure;
    std::vector<std::string> command = {IMGRECOVER_REFUSE_URING_ENTER, tested().error};
    for (const std::string& word : command_of(program()))
        command.push_back(word);

    bool in_time = false;
    Outcome outcome = run_within(
        command, share.mountpoint, {}, 10, [&] { share.end(); }, &in_time);

    EXPECT_TRUE(in_time) << "the run had not ended after 10 s";
    expect_complete_run(program(), outcome, read_file(source + "/MATCH.log"), expected);
}

} // namespace
