"""The benchmark's measurements: the one timing helper every scenario uses (hyperfine, in
interleaved rounds), peak memory, and the ways of starting a run with nothing cached: the page
cache dropped, a file system on a loop device mounted again, a share mounted again."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from system import fail, log, run


def summarise(times):
    """The figures of one command's runs that the report and the charts read."""
    return {"median": statistics.median(times), "mean": statistics.mean(times),
            "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
            "min": min(times), "max": max(times), "times": times}


class Timer:
    """hyperfine timings, taken in interleaved rounds: each round is one hyperfine call that
    runs every command of the group in turn, so a slow spell of the machine falls on all of
    them alike rather than on whichever command happened to be running. The order rotates
    from round to round: on this kind of machine the first command of a call tends to run
    slower than the rest, and the rotation keeps that from always falling on the same one."""

    def __init__(self, results_dir, style="basic", output=None, stream=None):
        self.results_dir = results_dir
        self.style = style
        self.output = output
        self.stream = stream if stream is not None else sys.stderr
        self.groups = {}   # group -> {label: summarise(...) and the CPU times}
        self.plans = {}    # group -> {"rounds", "runs", "warmup", "prepare"}

    def time(self, group, cwd, commands, rounds, runs, warmup=0, prepare=None, cleanup=None):
        """Times the (label, shell command) pairs in `cwd`: `rounds` hyperfine calls of `runs`
        runs per command, the first call with `warmup` untimed runs of each command first.
        `prepare` runs before every run (warm-up runs included), `cleanup` after the last run
        of each command of a call. Returns the group's timings by label; every run's wall
        time, and each call's mean user and system time, are kept."""
        log("timing %s: %d commands, %d round(s) of %d run(s)%s" % (
            group, len(commands), rounds, runs, ", a fresh start before each" if prepare else ""))
        wall = {label: [] for label, _ in commands}
        cpu = {label: [] for label, _ in commands}
        for number in range(1, rounds + 1):
            export = os.path.join(self.results_dir, "%s.round%d.json" % (group, number))
            arguments = ["hyperfine", "--style", self.style, "--runs", str(runs),
                         "--warmup", str(warmup if number == 1 else 0), "--export-json", export]
            if prepare is not None:
                arguments += ["--prepare", prepare]
            if cleanup is not None:
                arguments += ["--cleanup", cleanup]
            if self.output is not None:
                arguments += ["--output", self.output]
            shift = (number - 1) % len(commands)
            for label, command in commands[shift:] + commands[:shift]:
                arguments += ["--command-name", label, command]
            status = subprocess.run(arguments, cwd=cwd, stdout=self.stream,
                                    stderr=self.stream).returncode
            if status != 0:
                fail("hyperfine failed (%d) timing %s in %s" % (status, group, cwd))
            with open(export) as exported:
                for result in json.load(exported)["results"]:
                    wall[result["command"]] += result["times"]
                    cpu[result["command"]].append(result["user"] + result["system"])
        timings = {}
        for label, command in commands:
            timings[label] = summarise(wall[label])
            timings[label]["cpu"] = cpu[label]
            timings[label]["shell_command"] = command
        self.groups[group] = timings
        self.plans[group] = {"rounds": rounds, "runs": runs, "warmup": warmup,
                             "prepare": prepare}
        with open(os.path.join(self.results_dir, group + ".json"), "w") as out:
            json.dump({"plan": self.plans[group], "results": timings}, out, indent=1)
        return timings

    def median(self, group, label):
        return self.groups[group][label]["median"]


def peak_rss_kib(command, cwd, runs, accept=(0,), prepare=None):
    """Median over `runs` of the Maximum resident set size that /usr/bin/time -v reports, and
    every value; `prepare` (shell text) runs before each run."""
    values = []
    report = os.path.join(tempfile.gettempdir(), "imgrecover-bench-time.%d" % os.getpid())
    for _ in range(runs):
        if prepare is not None:
            run(prepare, quiet=True)
        status = subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status not in accept:
            fail("%s exited with %d in %s" % (command, status, cwd))
        with open(report) as text:
            found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read())
        if found is None:
            fail("no peak memory in /usr/bin/time's report for %s" % command)
        values.append(int(found.group(1)))
    os.unlink(report)
    return [statistics.median(values), values]


# ---------------------------------------------------------------- a cold page cache

DROP_CACHES = "sync; echo 3 > /proc/sys/vm/drop_caches"


def drop_caches_refusal():
    """Why the page cache cannot be dropped here, or None when it can."""
    if os.geteuid() != 0:
        return "dropping the page cache needs root (it writes /proc/sys/vm/drop_caches)"
    try:
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("3\n")
    except OSError as error:
        return "the system does not let /proc/sys/vm/drop_caches be written (%s)" % error
    return None


def remount_refusal():
    """Why a file system on a loop device cannot be mounted again here, or None."""
    if os.geteuid() != 0:
        return "mounting a file system image needs root"
    for command, package in (("losetup", "mount"), ("mkfs.ext4", "e2fsprogs"),
                             ("mount", "mount"), ("umount", "mount")):
        if shutil.which(command) is None:
            return "%s is missing (sudo apt-get install %s)" % (command, package)
    if not os.path.exists("/dev/loop-control"):
        return "there is no /dev/loop-control"
    return None


class LoopImage:
    """A file-system image on a loop device with direct I/O (so that the backing file's
    pages are not cached by the system either), mounted at `mountpoint`. Unmounting it drops
    its page cache, inodes and directory entries: mounted again, it is read from the device."""

    def __init__(self, mountpoint):
        self.mountpoint = mountpoint
        self.device = None

    def attach(self, image):
        os.makedirs(self.mountpoint, exist_ok=True)
        if os.path.ismount(self.mountpoint):
            fail("%s is mounted already" % self.mountpoint)
        found = subprocess.run(["losetup", "--direct-io=on", "--find", "--show", image],
                               capture_output=True, text=True)
        if found.returncode != 0:
            fail("losetup could not attach %s: %s" % (image, found.stderr.strip()))
        self.device = found.stdout.strip()
        with open("/sys/block/%s/loop/dio" % os.path.basename(self.device)) as dio:
            if dio.read().strip() != "1":
                self.detach()
                fail("the loop device does not do direct I/O on %s" % image)
        run(["mount", self.device, self.mountpoint], quiet=True)
        return self.mountpoint

    def remount_command(self):
        """Shell text that unmounts the file system and mounts it again."""
        return "umount %s && mount %s %s" % (self.mountpoint, self.device, self.mountpoint)

    def detach(self):
        if self.device is None:
            return
        if os.path.ismount(self.mountpoint):
            run(["umount", self.mountpoint], quiet=True)
        run(["losetup", "-d", self.device], quiet=True)
        self.device = None


# ---------------------------------------------------------------- a share with latency

def share_refusal():
    """Why sharefs cannot be mounted here, or None when it can."""
    if os.geteuid() != 0:
        return "mounting sharefs for every run needs root"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    if shutil.which("fusermount3") is None:
        return "fusermount3 is missing (sudo apt-get install fuse3)"
    if shutil.which("cc") is None or subprocess.run(
            ["pkg-config", "--exists", "fuse3"]).returncode != 0:
        return "sharefs needs a C compiler and libfuse3 (sudo apt-get install gcc libfuse3-dev)"
    return None


def sharefs_commands(sharefs, source, mountpoint, delay, log_path):
    """The shell texts that mount sharefs over `source` afresh (unmounting the last mount) and
    that unmount it: hyperfine's prepare and cleanup for a timed run on the share."""
    q = lambda text: "'" + text.replace("'", "'\\''") + "'"
    unmount = "fusermount3 -u %s" % q(mountpoint)
    mount = "%s --delay-us %d %s %s 2>>%s" % (q(sharefs), delay, q(source), q(mountpoint),
                                             q(log_path))
    return "%s 2>/dev/null; %s" % (unmount, mount), unmount


class ShareMount:
    """sharefs over `source` at `mountpoint` with `delay` µs per request, in the foreground, for
    the untimed checks; with `trial`, a mount that fails is reported in `mounted`."""

    def __init__(self, sharefs, source, mountpoint, delay, log_path, trial=False):
        self.mountpoint = mountpoint
        self.mounted = False
        with open(log_path, "ab") as errors:
            self.process = subprocess.Popen([sharefs, "--delay-us", str(delay), "-f", source,
                                             mountpoint], stdout=subprocess.DEVNULL,
                                            stderr=errors)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mountpoint):
            if self.process.poll() is not None or time.monotonic() > deadline:
                if self.process.poll() is None:
                    self.process.kill()
                    self.process.wait()
                if trial:
                    return
                fail("sharefs did not mount %s (see %s)" % (mountpoint, log_path))
            time.sleep(0.005)
        self.mounted = True

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.mounted:
            run(["fusermount3", "-u", self.mountpoint], quiet=True)
            self.process.wait(timeout=60)
