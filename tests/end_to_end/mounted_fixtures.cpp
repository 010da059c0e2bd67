#include "mounted_fixtures.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether `path` is the root of a file system other than its parent's.
bool is_mount_point(const std::string& path) {
    struct stat at, parent;
    return stat(path.c_str(), &at) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           at.st_dev != parent.st_dev;
}

// Runs `command` through the shell and returns its standard output; `ok` says whether it
// exited with 0.
std::string shell(const std::string& command, bool* ok) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        *ok = false;
        return output;
    }
    char chunk[256];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, count);
    *ok = pclose(pipe) == 0;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

} // namespace

TestShare::TestShare(const std::string& source, const std::string& where,
                     const std::vector<std::string>& options)
    : mountpoint(where) {
    if (*IMGRECOVER_TEST_SHARE == 0) {
        failure = "the test share was not built (libfuse3-dev is missing)";
        return;
    }
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        failure = "a FUSE share needs root and /dev/fuse";
        return;
    }
    if (mkdir(mountpoint.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + mountpoint);
    process = fork();
    if (process == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // In the foreground, so that end() holds its process; lookups that never answer each
        // keep a thread, so enough threads that the rest are served.
        std::vector<char*> argv = {const_cast<char*>(IMGRECOVER_TEST_SHARE),
                                   const_cast<char*>("-f"), const_cast<char*>("--threads"),
                                   const_cast<char*>("1000")};
        for (const std::string& option : options)
            argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(const_cast<char*>(source.c_str()));
        argv.push_back(const_cast<char*>(mountpoint.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (is_mount_point(mountpoint)) {
            mounted = true;
            return;
        }
        if (waitpid(process, nullptr, WNOHANG) == process) {
            process = -1;
            failure = "the test share ended before it was mounted";
            return;
        }
        poll(nullptr, 0, 10);
    }
    failure = "the test share was not mounted within 10 s";
    mounted = true; // whatever the share mounted in the meantime is unmounted
    end();
}

// Once the share's process has ended, its mount point answers ENOTCONN to every call, so it is
// unmounted without being looked at.
void TestShare::end() {
    if (process > 0) {
        kill(process, SIGKILL);
        waitpid(process, nullptr, 0);
        process = -1;
    }
    if (mounted) {
        umount2(mountpoint.c_str(), MNT_DETACH);
        mounted = false;
    }
}

TestShare::~TestShare() {
    end();
    rmdir(mountpoint.c_str());
}

LoopDisk::LoopDisk(const std::string& where, int mebibytes) : mountpoint(where) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) {
        failure = "a loop device needs root and /dev/loop-control";
        return;
    }
    if (mkdir(mountpoint.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + mountpoint);
    image = mountpoint + ".img";
    bool ok = make_image(mebibytes);
    if (!ok)
        return;
    device = shell("losetup --direct-io=on --find --show '" + image + "'", &ok);
    if (!ok || device.empty()) {
        failure = "losetup could not attach " + image;
        device.clear();
        return;
    }
    if (mount(device.c_str(), mountpoint.c_str(), "ext4", 0, nullptr) != 0) {
        failure = "cannot mount " + device + ": " + std::strerror(errno);
        return;
    }
    struct statfs kind = {};
    if (statfs(mountpoint.c_str(), &kind) != 0 || kind.f_type != 0xEF53) {
        failure = "the image is not mounted as ext4";
        return;
    }
    // An empty file system: the tree a case makes is all there is to walk.
    if (rmdir((mountpoint + "/lost+found").c_str()) != 0) {
        failure = "cannot remove lost+found from the new file system";
        return;
    }
    ready = true;
}

bool LoopDisk::make_image(int mebibytes) {
    int file = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = file >= 0 && ftruncate(file, static_cast<off_t>(mebibytes) << 20) == 0;
    if (file >= 0)
        close(file);
    bool ok = false;
    if (made)
        shell("mkfs.ext4 -q -F '" + image + "'", &ok);
    if (!ok)
        failure = "mkfs.ext4 could not make " + image;
    return ok;
}

bool LoopDisk::mount_again() {
    return umount2(mountpoint.c_str(), 0) == 0 &&
           mount(device.c_str(), mountpoint.c_str(), "ext4", 0, nullptr) == 0;
}

LoopDisk::~LoopDisk() {
    if (is_mount_point(mountpoint))
        umount2(mountpoint.c_str(), MNT_DETACH);
    if (!device.empty()) {
        bool ok = false;
        shell("losetup -d '" + device + "'", &ok);
    }
    if (!image.empty())
        unlink(image.c_str());
    rmdir(mountpoint.c_str());
}

Residency page_cache_residency(const std::string& path) {
    Residency residency = {-1, 0};
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (file < 0 || fstat(file, &status) != 0) {
        if (file >= 0)
            close(file);
        return residency;
    }
    const long page = sysconf(_SC_PAGESIZE);
    residency.pages = (static_cast<long>(status.st_size) + page - 1) / page;
    if (residency.pages == 0) {
        close(file);
        residency.resident = 0;
        return residency;
    }
    void* mapped =
        mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, file, 0);
    close(file);
    if (mapped == MAP_FAILED)
        return residency;
    std::vector<unsigned char> pages(static_cast<std::size_t>(residency.pages));
    if (mincore(mapped, static_cast<std::size_t>(status.st_size), pages.data()) == 0) {
        residency.resident = 0;
        for (unsigned char in_cache : pages)
            residency.resident += in_cache & 1;
    }
    munmap(mapped, static_cast<std::size_t>(status.st_size));
    return residency;
}

int finish_within(Child& child, Outcome& outcome, int seconds, const std::function<void()>& unstick,
                  bool* in_time) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    collect(child, outcome, [&] { return std::chrono::steady_clock::now() >= deadline; });
    *in_time = false;
    int wait_status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child.pid, &wait_status, WNOHANG) == child.pid) {
            *in_time = true;
            break;
        }
        poll(nullptr, 0, 10);
    }
    if (!*in_time) {
        unstick();
        kill(child.pid, SIGKILL);
        return finish(child, outcome);
    }
    collect(child, outcome, [] { return false; });
    for (int end : {child.out, child.err}) {
        if (end >= 0)
            close(end);
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

Outcome run_within(const std::vector<std::string>& command, const std::string& dir,
                   const Launch& launch, int seconds, const std::function<void()>& unstick,
                   bool* in_time) {
    Outcome outcome;
    Child child = start(command, dir, launch);
    outcome.status = finish_within(child, outcome, seconds, unstick, in_time);
    return outcome;
}
