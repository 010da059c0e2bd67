// Helpers shared by the unit and end-to-end tests: real temporary directories and files.
// What differs between systems is in test_support_posix.cpp and test_support_win32.cpp.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

// True where the tests are built for Windows, whose runtime and file system they then meet.
#ifdef _WIN32
constexpr bool windows_system = true;
#else
constexpr bool windows_system = false;
#endif

// Creates a fresh directory under the system's temporary directory and returns its path.
std::string make_temp_dir();

// Removes `path` and everything below it (links are removed, never followed).
void remove_tree(const std::string& path);

// Creates the directory `path`, open to its owner only where the system has permission bits.
// Returns 0, or -1 with errno set.
int make_directory(const std::string& path);

// Creates a symbolic link at `path` that leads to `target`. Returns 0, or -1 with errno set.
// On Windows it always fails with ENOSYS: a link needs a privilege there, and Wine reports
// success without making one, so no test can rely on links on that system.
int make_symlink(const std::string& target, const std::string& path);

// Creates a FIFO at `path`. Returns false where the system has none in its directories
// (Windows).
bool make_fifo(const std::string& path);

// Whether this process holds the file at `path` open: on POSIX, one of its descriptors leads to
// it; on Windows, an open of it that shares nothing is refused for a handle already on it.
bool held_open(const std::string& path);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Writes `bytes` over the file at `path` from its first byte, without emptying it first, as an
// editor that saves in place does: the file keeps its identity, and its old bytes beyond the new
// ones stay.
void rewrite_in_place(const std::string& path, const std::string& bytes);

// Everything written so far to `stream`, a file open for reading and writing (a tmpfile), which
// is then written on at its end again.
std::string written_to(std::FILE* stream);

// The SHA-1 of `bytes` as 40 lowercase hexadecimal digits, by a one-shot implementation of
// FIPS 180-4 that shares no code with the program.
std::string reference_sha1(const std::string& bytes);

// The names in `directory`, without "." and "..", in the order the file system lists them, or
// ordered by their bytes when `by_name` (as Wine lists every directory to a Windows program).
// None when it cannot be listed.
std::vector<std::string> listing_order(const std::string& directory, bool by_name = false);

// The names that the open directory stream `listing` gives from where it stands, as
// listing_order gives them in the file system's order; closes `listing`. None for nullptr. For
// the system's helpers that open a directory otherwise than by its path.
std::vector<std::string> listed_names(DIR* listing);

// Makes `directory` the working directory and returns the previous one.
std::string enter_directory(const std::string& directory);

#ifdef _WIN32
// A path made by these helpers as UTF-16, the text of Windows names: its bytes read in the
// process's code page, as the runtime's 8-bit calls read them.
std::wstring wide_path(const std::string& path);
#endif

#include <gtest/gtest.h>

static_assert(sizeof("\u00e9") == 3, "narrow literals must be encoded as UTF-8");

// A test whose every case gets a fresh temporary directory, `root`, removed after it.
class InTemporaryDirectory : public testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
    }
    void TearDown() override {
        remove_tree(root);
    }
    std::string root;
};

// Whether every case must have its fixture: set by continuous integration (.ci/run exports
// IMGRECOVER_FIXTURES_REQUIRED=1), where a case that cannot make its fixture fails.
bool fixtures_required();

// Leaves a case whose fixture this machine cannot make (no lease, no tmux, no mount, ...), with
// the reason streamed after it: `SKIP_WITHOUT_FIXTURE() << "tmux is not installed";`. It skips
// the case on a developer's machine and fails it where fixtures_required(). Not for a case that
// does not apply to this system or build: that one skips with GTEST_SKIP everywhere.
#define SKIP_WITHOUT_FIXTURE()                                                                     \
    return GTEST_MESSAGE_("The fixture of this case cannot be made here",                          \
                          fixtures_required() ? ::testing::TestPartResult::kFatalFailure           \
                                              : ::testing::TestPartResult::kSkip)

// Names each instance of a table-driven test after its case, whose `name` says what it shows.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

// POSIX only (defined for POSIX; use under `if constexpr (!windows_system)`): the process's
// limit on descriptors lowered while the object lives, so that no descriptor is left to open
// (below the lowest one free, new descriptors take the lowest number), and set back after.
class DescriptorLimit {
  public:
    DescriptorLimit();
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    unsigned long long soft_;
};

// POSIX only: runs `check` in a child process in which the system refuses statfs and fstatfs
// with ENOSYS, as a FUSE file system that does not answer them does. Returns 1 when `check`
// returned true, 0 when false, -1 when the refusal could not be set up (no seccomp).
int run_without_statfs(const std::function<bool()>& check);

// POSIX only: the file `source` bind-mounted over the existing file `target` while the object
// lives. `mounted` is false, with the mount's errno in `error`, where the system refuses the
// mount (not as root, in a container).
class BindMount {
  public:
    BindMount(const std::string& source, const std::string& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted;
    int error;

  private:
    std::string target_;
};

// POSIX only (not defined on Windows; call it under `if constexpr (!windows_system)`): a stream
// on a pipe whose writes fail (EAGAIN) once the pipe holds all the system buffers for it, and
// succeed again once `reader` has been read. `reader` does not wait either.
std::FILE* pipe_that_fills(int* reader);

// POSIX only: everything `reader` holds now, without waiting for more.
std::string read_available(int reader);
