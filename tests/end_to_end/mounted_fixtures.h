// Linux fixtures of the end-to-end cases that read from mounted file systems: a FUSE share that
// behaves as shares seen in use do (tools/sharefs.c), a file-system image on a loop device that is
// mounted again to empty its page cache, what of a file is in the page cache, and a run that is
// ended, with whatever it waits on, once a bound has passed. Each needs root, so each says why
// it could not be made instead of failing.
#pragma once

#include "program_run.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The test share (tools/sharefs.c, in the foreground) over the directory `source`, mounted at
// `mountpoint` (a new directory) with the share's `options` ("--direct-io", ...) while the object
// lives. `mounted` is false, with the reason in `failure`, where it cannot be mounted.
struct TestShare {
    TestShare(const std::string& source, const std::string& mountpoint,
              const std::vector<std::string>& options);
    ~TestShare();
    TestShare(const TestShare&) = delete;
    TestShare& operator=(const TestShare&) = delete;
    // Ends the share's process: every request waiting on it fails, so no reader waits on.
    void end();
    std::string mountpoint;
    bool mounted = false;
    std::string failure;
    pid_t process = -1;
};

// An empty ext4 image of `mebibytes` MiB (no lost+found) on a loop device with direct I/O (so
// that the image's own pages are not cached either), mounted at `mountpoint` (a new directory)
// while the object lives.
// `ready` is false, with the reason in `failure`, where it cannot be made.
struct LoopDisk {
    LoopDisk(const std::string& mountpoint, int mebibytes);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    // Unmounts the file system and mounts it again, which drops its page cache, inodes and
    // directory entries, as `bench/run --cold-by remount` does; false if either step failed.
    bool mount_again();
    std::string mountpoint;
    bool ready = false;
    std::string failure;
    std::string image;
    std::string device;

  private:
    bool make_image(int mebibytes);
};

// How many of the pages of the file at `path` are in the page cache (mincore of a mapping of it,
// which reads nothing), and how many it has; -1 where the file cannot be mapped.
struct Residency {
    long resident;
    long pages;
};
Residency page_cache_residency(const std::string& path);

// Collects the rest of the output and the exit status of `child` as finish() does, but at most
// `seconds` seconds: a child that has not ended by then is ended, after `unstick` has ended what
// it waits on (a share), and `in_time` is false.
int finish_within(Child& child, Outcome& outcome, int seconds, const std::function<void()>& unstick,
                  bool* in_time);

// Runs `command` in `dir` as run() does, but at most `seconds` seconds: a run that has not ended
// by then is ended, after `unstick` has ended what it waits on (a share), and `in_time` is false.
Outcome run_within(const std::vector<std::string>& command, const std::string& dir,
                   const Launch& launch, int seconds, const std::function<void()>& unstick,
                   bool* in_time);
