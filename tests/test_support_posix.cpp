// The test helpers that differ between systems, for POSIX: mkdtemp, lstat, symlink, pipes.
#include "test_support.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Sets up and tears down the files, directories, links, pipes and mounts that tests work on, and
// imposes system conditions on the process, such as no free descriptor or no statfs. The helpers
// report failure in different ways: make_temp_dir and enter_directory throw, while others return a
// status, false or null. DescriptorLimit and BindMount change state in their constructors and undo
// it in their destructors, so a condition lasts as long as the object.
std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/imgrecover-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {

// Removes every entry of the open directory `directory` that is not a directory itself, and
// returns the names of its subdirectories.
std::vector<std::string> remove_all_but_subdirectories(int directory) {
    std::vector<std::string> subdirectories;
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and `directory`
    // stays usable for the calls below.
    int duplicate = dup(directory);
    DIR* listing = duplicate >= 0 ? fdopendir(duplicate) : nullptr;
    if (listing == nullptr && duplicate >= 0)
        close(duplicate);
    for (const std::string& name : listed_names(listing)) {
        struct stat status;
        // Without following links, a symlink to a directory counts as a non-directory: the link is
        // unlinked and its target left alone.
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode))
            subdirectories.push_back(name);
        else
            unlinkat(directory, name.c_str(), 0);
    }
    return subdirectories;
}

} // namespace

// Works relative to one open directory at a time, going down by name and back up by "..", so
// that a tree deeper than the system's path limit is removed as well, with one descriptor.
void remove_tree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // Listing a directory and removing its entries need read, write and search permission, which a
    // test may have taken away.
    chmod(path.c_str(), 0700);
    int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (directory < 0) {
        rmdir(path.c_str());
        return;
    }
    struct Level {
        std::string name;                        // the directory's name in its parent
        std::vector<std::string> subdirectories; // those still to remove
    };
    std::vector<Level> levels;
    // The top level's name stays empty because it is never read: that directory is removed by its
    // path at the end.
    levels.push_back({"", remove_all_but_subdirectories(directory)});
    // For path/a/b, the levels grow to path, a, b; then b is removed from within a, and a from
    // within path.
    while (true) {
        Level& level = levels.back();
        if (!level.subdirectories.empty()) {
            std::string name = level.subdirectories.back();
            level.subdirectories.pop_back();
            fchmodat(directory, name.c_str(), 0700, 0);
            int child = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            // The name has already left the list, so the loop moves on whether or not this removal
            // succeeds.
            if (child < 0) {
                unlinkat(directory, name.c_str(), AT_REMOVEDIR);
                continue;
            }
            close(directory);
            directory = child;
            levels.push_back({name, remove_all_but_subdirectories(directory)});
            continue;
        }
        if (levels.size() == 1)
            break;
        // Copied because pop_back destroys the level that `level` refers to.
        std::string name = level.name;
        levels.pop_back();
        int parent = openat(directory, "..", O_RDONLY | O_DIRECTORY);
        close(directory);
        directory = parent;
        if (directory < 0)
            return;
        unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
    close(directory);
    rmdir(path.c_str());
}

int make_directory(const std::string& path) {
    return mkdir(path.c_str(), 0700);
}

int make_symlink(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), path.c_str());
}

bool make_fifo(const std::string& path) {
    return mkfifo(path.c_str(), 0644) == 0;
}

bool held_open(const std::string& path) {
    // The links in /proc/self/fd hold resolved absolute paths, so a relative path or one through a
    // symlink must be resolved before comparing.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return false;
    const std::string target = real;
    std::free(real);
    for (const std::string& descriptor : listing_order("/proc/self/fd")) {
        char link[4096];
        std::string at = "/proc/self/fd/" + descriptor;
        ssize_t length = readlink(at.c_str(), link, sizeof link);
        // readlink adds no terminating null, so the length bounds the string.
        if (length > 0 && std::string(link, static_cast<std::size_t>(length)) == target)
            return true;
    }
    return false;
}

std::string enter_directory(const std::string& directory) {
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr || chdir(directory.c_str()) != 0)
        throw std::runtime_error("cannot enter " + directory);
    return previous;
}

// Both ends are non-blocking, so a write to the full pipe fails instead of hanging the test. On
// success the caller owns the stream and `*reader`; on failure `*reader` is untouched.
std::FILE* pipe_that_fills(int* reader) {
    int ends[2];
    if (pipe(ends) != 0)
        return nullptr;
    std::FILE* stream = nullptr;
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0 && fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0)
        stream = fdopen(ends[1], "w");
    if (stream == nullptr) {
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    *reader = ends[0];
    return stream;
}

std::string read_available(int reader) {
    std::string bytes;
    char chunk[65536];
    ssize_t count;
    // Ends at end of file or on an error, which includes an empty non-blocking pipe.
    while ((count = read(reader, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(count));
    return bytes;
}

DescriptorLimit::DescriptorLimit() : soft_(0) {
    struct rlimit current = {};
    getrlimit(RLIMIT_NOFILE, &current);
    soft_ = current.rlim_cur;
    // dup returns the lowest unused number, and the limit is one above the highest number allowed.
    // With 0, 1 and 2 open it gives 3, and a limit of 3 leaves no number for a new descriptor.
    int lowest_free = dup(0);
    close(lowest_free);
    current.rlim_cur = static_cast<rlim_t>(lowest_free);
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    setrlimit(RLIMIT_NOFILE, &current);
}

DescriptorLimit::~DescriptorLimit() {
    struct rlimit current = {};
    getrlimit(RLIMIT_NOFILE, &current);
    current.rlim_cur = static_cast<rlim_t>(soft_);
    setrlimit(RLIMIT_NOFILE, &current);
}

BindMount::BindMount(const std::string& source, const std::string& target)
    : mounted(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0),
      error(mounted ? 0 : errno), target_(target) {}

BindMount::~BindMount() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (mounted)
        umount2(target_.c_str(), MNT_DETACH);
}

// Returns 1 or 0 for the check's result, and -1 if it could not be run to its end. A seccomp
// filter cannot be removed, so the check runs in a child, and what it changes in memory is lost to
// the caller.
int run_without_statfs(const std::function<bool()>& check) {
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Jumps count from the next instruction: fstatfs skips two and statfs skips one, both
        // landing on the ENOSYS return, while other calls fall through to the allow.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstatfs, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statfs, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof *filter),
                                     filter};
        // An unprivileged process may install a filter only after giving up new privileges.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        // _exit skips the exit handlers and stdio flush, so output buffered before the fork is not
        // written twice.
        _exit(check() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status);
}
