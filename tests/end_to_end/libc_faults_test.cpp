// The programs with a shim preloaded into them (libc_fault_shim.c) that makes the reads, writes
// and syncs they ask of libc on regular files fail or fall short as a busy system or a failing
// disk makes them: every Nth read or write interrupted (EINTR) or moving half its bytes, fsync
// failing with EIO, the disk full after some bytes. Each scanner writes what it writes without
// the shim, byte for byte; the restore, where every call goes through in the end, gives the same
// DEST and logs, and where copies cannot be finished exits 1 with every file under a final name in
// DEST whole and as its source, so that the next run completes DEST as a run without faults does.
//
// Only what the programs ask of libc's read, write and fsync is faulted: libc's own stdio (the
// database, MATCH.log, the restore's logs, the standard streams) calls the system itself, and a
// build that reads ahead through io_uring has the kernel read those files (the shim faults the
// reads such a build still makes through libc: here, every file read at its turn). The preset
// plain builds the programs that read every file through read(2); it runs this same table. An
// LD_PRELOAD shim over glibc is a Linux fixture: skipped for Windows programs.
#include "program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace {

struct LibcFault {
    const char* name;
    std::vector<std::string> settings; // the shim's, after "IMGRECOVER_SHIM_"
    bool reaches_scanners;             // whether the scanners make the calls it faults (reads)
    int restore_error; // 0: the restore's calls all go through in the end; else the errno of the
                       // copies it cannot finish
};

void PrintTo(const LibcFault& fault, std::ostream* stream) {
    *stream << fault.name;
}

const LibcFault libc_faults[] = {
    {"EveryThirdReadInterrupted", {"READ_EINTR_EVERY=3"}, true, 0},
    {"EverySecondReadHalved", {"READ_HALF_EVERY=2"}, true, 0},
    {"EveryReadHalved", {"READ_HALF_EVERY=1"}, true, 0},
    {"EveryThirdWriteInterrupted", {"WRITE_EINTR_EVERY=3"}, false, 0},
    {"EverySecondWriteHalved", {"WRITE_HALF_EVERY=2"}, false, 0},
    {"ReadsAndWritesInterruptedAndHalved",
     {"READ_EINTR_EVERY=3", "READ_HALF_EVERY=2", "WRITE_EINTR_EVERY=3", "WRITE_HALF_EVERY=2"},
     true,
     0},
    {"EveryFsyncFails", {"FSYNC_EIO_EVERY=1"}, false, EIO},
    {"EverySecondFsyncFails", {"FSYNC_EIO_EVERY=2"}, false, EIO},
    {"DiskFullAfterAMillionBytes", {"WRITE_ENOSPC_AFTER=1000000"}, false, ENOSPC},
    {"DiskFullFromTheStart", {"WRITE_ENOSPC_AFTER=0"}, false, ENOSPC},
};

class LibcFaults : public ProgramFixture,
                   public testing::WithParamInterface<std::tuple<Program, LibcFault>> {
  protected:
    const Program& program() const override {
        return std::get<0>(GetParam());
    }
    const LibcFault& tested() const {
        return std::get<1>(GetParam());
    }
    // A run with the shim preloaded and set as the case says, its faults reported to `faults`.
    Launch shimmed() const {
        Launch launch;
        launch.environment = {std::string("LD_PRELOAD=") + IMGRECOVER_LIBC_FAULT_SHIM,
                              "IMGRECOVER_SHIM_REPORT=" + faults(),
                              // A sanitized build's runtime asks to be loaded first; it need
                              // not be, as the shim only passes the calls on.
                              "ASAN_OPTIONS=verify_asan_link_order=0"};
        for (const std::string& setting : tested().settings)
            launch.environment.push_back("IMGRECOVER_SHIM_" + setting);
        return launch;
    }
    std::string faults() const {
        return dir + "/faults";
    }
    // The faults the shim made, a line each.
    std::string faults_made() const {
        return exists(faults()) ? read_file(faults()) : "";
    }
};

// "<fault>_<program>", such as "EveryFsyncFails_a".
std::string fault_and_program(const testing::TestParamInfo<std::tuple<Program, LibcFault>>& info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Programs, LibcFaults,
                         testing::Combine(testing::ValuesIn(programs_under_test()),
                                          testing::ValuesIn(libc_faults)),
                         fault_and_program);

#define SKIP_WITHOUT_SHIM()                                                                        \
    SKIP_ON_WINDOWS("an LD_PRELOAD shim over glibc is a Linux fixture");                           \
    if (*IMGRECOVER_LIBC_FAULT_SHIM == 0)                                                          \
    SKIP_WITHOUT_FIXTURE() << "the libc fault shim was not built"

// Contents larger than two of the digest's chunks (a MiB), so that its reads and copies take
// several calls.
std::string big_image() {
    std::string bytes(2600000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

// The same tree at `root` every time, modification times included: three images of the database
// (the big one listed under two names, so that the restore copies its copy in DEST), a file that
// is no image, and a name the tree lacks.
void make_tree(const std::string& root) {
    const std::string big = big_image();
    ASSERT_EQ(make_directory(root), 0);
    ASSERT_EQ(make_directory(root + "/sub"), 0);
    write_file(root + "/quarrowfix.dat",
               "# images\n" + database_line(image_one, "One.png") +
                   database_line(image_two, "Two.jpg") + database_line(big, "Big.png") +
                   database_line(big, "Big copy.png") + database_line(image_three, "Three.gif"));
    const std::vector<std::pair<std::string, std::string>> files = {{"/a.bin", image_one},
                                                                    {"/sub/b.bin", image_two},
                                                                    {"/sub/big.bin", big},
                                                                    {"/other.txt", not_an_image}};
    time_t second = 1600000000;
    for (const auto& file : files) {
        write_file(root + file.first, file.second);
        const timespec times[2] = {{second, 0}, {second, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root + file.first).c_str(), times, 0), 0);
        ++second;
    }
}

// Whether `name` in DEST is the program's own (its index, its temporary files).
bool is_own(const std::string& name) {
    return name.compare(0, 20, ".imgrecover_restore.") == 0;
}

// Each file of DEST, by name: its size, the SHA-1 of its contents and, for an image (whose time
// is its source's), its modification time.
typedef std::map<std::string, std::string> DestFiles;

DestFiles dest_files(const std::string& dest) {
    DestFiles files;
    for (const std::string& name : listing_order(dest, true)) {
        struct stat status;
        if (lstat((dest + "/" + name).c_str(), &status) != 0)
            continue;
        const std::string contents = read_file(dest + "/" + name);
        files[name] = std::to_string(contents.size()) + " bytes, SHA-1 " + reference_sha1(contents);
        if (!is_own(name))
            files[name] += ", modified " + std::to_string(status.st_mtim.tv_sec) + "." +
                           std::to_string(status.st_mtim.tv_nsec);
    }
    return files;
}

DestFiles images_of(DestFiles files) {
    for (auto at = files.begin(); at != files.end();)
        at = is_own(at->first) ? files.erase(at) : std::next(at);
    return files;
}

// The lines of `text`, which ends with a line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end + 1 - at));
    return lines;
}

const std::vector<std::string> tree_names = {"/plain", "/faulted"};

} // namespace

TEST_P(LibcFaults, ScannerWritesWhatItWritesWithoutThem) {
    SKIP_WITHOUT_SHIM();
    for (const std::string& tree : tree_names)
        ASSERT_NO_FATAL_FAILURE(make_tree(dir + tree));
    const Outcome expected = run(command_of(program()), dir + "/plain");
    ASSERT_EQ(expected.status, 0) << expected.err;

    const Outcome outcome = run(command_of(program()), dir + "/faulted", shimmed());

    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
    EXPECT_EQ(read_file(dir + "/faulted/MATCH.log"), read_file(dir + "/plain/MATCH.log"));
    if (tested().reaches_scanners) {
        EXPECT_NE(faults_made(), "") << "no fault reached the program";
    }
}

TEST_P(LibcFaults, RestoreGivesTheSameDestOrFailsWithEveryFinalFileWhole) {
    SKIP_WITHOUT_SHIM();
    const std::vector<std::string> restore = {IMGRECOVER_RESTORE};
    for (const std::string& tree : tree_names) {
        ASSERT_NO_FATAL_FAILURE(make_tree(dir + tree));
        const Outcome scanned = run(command_of(program()), dir + tree);
        ASSERT_EQ(scanned.status, 0) << scanned.err;
    }
    const Outcome expected = run(restore, dir + "/plain");
    ASSERT_EQ(expected.out, "3 of 4 images are in recovered, under 4 of 5 names; 1 name is missing "
                            "(MISSING.log).\n");
    ASSERT_EQ(expected.status, 0) << expected.err;
    const DestFiles whole = dest_files(dir + "/plain/recovered");

    const Outcome outcome = run(restore, dir + "/faulted", shimmed());

    EXPECT_NE(faults_made(), "") << "no fault reached the program";
    if (tested().restore_error == 0) {
        EXPECT_EQ(outcome.out, expected.out);
        EXPECT_EQ(outcome.err, expected.err);
        EXPECT_EQ(outcome.status, expected.status);
        EXPECT_EQ(dest_files(dir + "/faulted/recovered"), whole);
        EXPECT_EQ(read_file(dir + "/faulted/RESTORE.log"), read_file(dir + "/plain/RESTORE.log"));
        EXPECT_EQ(read_file(dir + "/faulted/MISSING.log"), read_file(dir + "/plain/MISSING.log"));
        return;
    }
    EXPECT_EQ(outcome.status, 1);
    const std::string failed = "imgrecover_restore: cannot write into recovered: " +
                               std::string(std::strerror(tested().restore_error)) + "\n";
    const std::vector<std::string> errors = lines_of(outcome.err);
    EXPECT_FALSE(errors.empty());
    for (const std::string& line : errors)
        EXPECT_EQ(line, failed) << outcome.err;
    for (const auto& file : images_of(dest_files(dir + "/faulted/recovered"))) {
        auto listed = whole.find(file.first);
        if (listed == whole.end())
            ADD_FAILURE() << file.first << " is no name of an image";
        else
            EXPECT_EQ(file.second, listed->second) << file.first << " is not as its source";
    }

    // The next run, without faults, finishes what was left, and DEST is as a run without faults
    // made it, with nothing of the failed run's left.
    const Outcome next = run(restore, dir + "/faulted");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(dest_files(dir + "/faulted/recovered"), whole);
}
