"""The benchmark's dealings with the system: running commands, the tools it needs, the facts
of the machine a run records, and the builds of the project and of sharefs."""

import os
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KiB = 1 << 10
MiB = 1 << 20
GiB = 1 << 30

# Commands the run needs, with the Debian package that provides each.
REQUIRED_COMMANDS = [
    ("cmake", "cmake"), ("make", "make"), ("g++", "g++"), ("pkg-config", "pkg-config"),
    ("hyperfine", "hyperfine"), ("hashdeep", "hashdeep"), ("rhash", "rhash"),
    ("sha1sum", "coreutils"), ("head", "coreutils"), ("cat", "coreutils"),
    ("find", "findutils"), ("xargs", "findutils"), ("/usr/bin/time", "time"),
]
REQUIRED_MODULES = [("mhash", "libmhash-dev"), ("libcrypto", "libssl-dev")]


def log(message):
    print("==> " + message, file=sys.stderr, flush=True)


def fail(message):
    print("bench/run: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def run(command, cwd=None, quiet=False, check=True):
    """Runs a list or shell text; its output goes to standard error unless `quiet`. Returns
    the exit status; ends the run when it is not 0 and `check`."""
    sink = subprocess.DEVNULL if quiet else sys.stderr
    result = subprocess.run(command, cwd=cwd, shell=isinstance(command, str), stdout=sink,
                            stderr=sink)
    if check and result.returncode != 0:
        fail("command failed (%d): %s" % (result.returncode, command))
    return result.returncode


def capture(command, cwd=None, text=None):
    """The standard output of a command (a list or shell text) that must succeed."""
    return subprocess.run(command, cwd=cwd, shell=isinstance(command, str), input=text,
                          capture_output=True, check=True).stdout


def first_line(command):
    try:
        text = subprocess.run(command, capture_output=True, text=True).stdout
        return text.strip().splitlines()[0] if text.strip() else "?"
    except OSError:
        return "?"


def check_tools():
    """Ends the run, naming the Debian packages to install, when a tool is missing."""
    missing = set()
    for command, package in REQUIRED_COMMANDS:
        if shutil.which(command) is None:
            print("missing: %s" % command, file=sys.stderr)
            missing.add(package)
    if shutil.which("pkg-config") is not None:
        for module, package in REQUIRED_MODULES:
            if subprocess.run(["pkg-config", "--exists", module]).returncode != 0:
                print("missing: pkg-config module %s" % module, file=sys.stderr)
                missing.add(package)
    else:
        missing.update(package for _, package in REQUIRED_MODULES)
    if missing:
        fail("some tools are missing; install them with\n    sudo apt-get install "
             + " ".join(sorted(missing)))


def source_commit():
    """The commit checked out, and the build inputs (src/, CMakeLists.txt, bench/) changed
    since; (None, []) outside a git checkout."""
    try:
        commit = capture(["git", "-C", REPO, "rev-parse", "--short", "HEAD"]).decode().strip()
        changed = capture(["git", "-C", REPO, "status", "--porcelain", "--", "src",
                           "CMakeLists.txt", "bench"]).decode().split("\n")
    except (OSError, subprocess.CalledProcessError):
        return None, []
    return commit, [line[3:] for line in changed if line.strip()]


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def block_devices():
    """Each block device and whether it says it is rotational."""
    rows = []
    for name in sorted(os.listdir("/sys/block")):
        try:
            with open("/sys/block/%s/queue/rotational" % name) as flag:
                rows.append("%s %s" % (name, "rotational" if flag.read().strip() == "1"
                                       else "not rotational"))
        except OSError:
            continue
    return ", ".join(rows)


def machine_facts():
    """What a run records of the machine, the tools and the source, at its start."""
    model, flags, cores = "?", "", "?"
    processors = 0
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "processor":
                processors += 1
            elif key == "model name" and model == "?":
                model = value
            elif key == "flags" and not flags:
                flags = value
            elif key == "cpu cores" and cores == "?":
                cores = value
    commit, changed = source_commit()
    if commit is None:
        source = "not a git checkout"
    elif changed:
        source = "commit %s, with uncommitted changes to %s" % (commit, ", ".join(changed))
    else:
        source = "commit %s, no uncommitted changes to src/, CMakeLists.txt or bench/" % commit
    return {
        "model": model,
        "processors": processors,
        "cores": cores,
        "usable": len(os.sched_getaffinity(0)),
        "sha_ni": "sha_ni" in flags.split(),
        "kernel": os.uname().release,
        "load_start": load_average(),
        "block_devices": block_devices(),
        "source": source,
        "commit": commit or "unknown",
        "dirty": bool(changed),
        "compiler": first_line(["g++", "--version"]),
        "openssl": first_line(["openssl", "version"]) if shutil.which("openssl") else
                   "libcrypto " + first_line(["pkg-config", "--modversion", "libcrypto"]),
        "mhash": first_line(["pkg-config", "--modversion", "mhash"]),
        "hyperfine": first_line(["hyperfine", "--version"]),
        "hashdeep": "hashdeep " + first_line(["hashdeep", "-V"]),
        "rhash": first_line(["rhash", "--version"]),
        "sha1sum": first_line(["sha1sum", "--version"]),
    }


# The builds of the scanner: (directory name, CMake options). The floor is built in the first
# two, against the same library as the programs beside it; the last two force a fallback of the
# read-ahead.
BUILDS = [
    ("scanner-mhash", ["-DIMGRECOVER_LIBCRYPTO=OFF", "-DIMGRECOVER_BENCH=ON"]),
    ("scanner-libcrypto", ["-DIMGRECOVER_LIBCRYPTO=ON", "-DIMGRECOVER_BENCH=ON"]),
    ("scanner-fadvise", ["-DIMGRECOVER_READAHEAD=fadvise"]),
    ("scanner-plain", ["-DIMGRECOVER_READAHEAD=plain"]),
]

# The scanner programs, by short key: (label, build directory name, program).
PROGRAMS = {
    "a_mhash": ("imgrecover_a (mhash)", "scanner-mhash", "imgrecover_a"),
    "w_mhash": ("imgrecover_w (mhash)", "scanner-mhash", "imgrecover_w"),
    "a_libcrypto": ("imgrecover_a (libcrypto)", "scanner-libcrypto", "imgrecover_a"),
    "w_libcrypto": ("imgrecover_w (libcrypto)", "scanner-libcrypto", "imgrecover_w"),
    "fadvise": ("imgrecover_a (mhash), fadvise build", "scanner-fadvise", "imgrecover_a"),
    "w_fadvise": ("imgrecover_w (mhash), fadvise build", "scanner-fadvise", "imgrecover_w"),
    "plain": ("imgrecover_a (mhash), plain-read build", "scanner-plain", "imgrecover_a"),
    "w_plain": ("imgrecover_w (mhash), plain-read build", "scanner-plain", "imgrecover_w"),
}
LABEL = {key: label for key, (label, _, _) in PROGRAMS.items()}


def build_all(workdir, variants=None):
    """Release builds of the project into WORKDIR/build (all of BUILDS, or the directories
    named in `variants`). Returns the programs by key (PROGRAMS) and the floors by SHA-1
    library, of the builds made."""
    build = os.path.join(workdir, "build")
    jobs = str(min(os.cpu_count() or 4, 8))
    for variant, options in BUILDS:
        if variants is not None and variant not in variants:
            continue
        directory = os.path.join(build, variant)
        log("building %s" % variant)
        run(["cmake", "-S", REPO, "-B", directory, "-DCMAKE_BUILD_TYPE=Release",
             "-DBUILD_TESTING=OFF"] + options, quiet=True)
        run(["cmake", "--build", directory, "-j", jobs], quiet=True)
    made = [variant for variant, _ in BUILDS if variants is None or variant in variants]
    programs = {key: os.path.join(build, directory, program)
                for key, (_, directory, program) in PROGRAMS.items() if directory in made}
    floors = {variant: os.path.join(build, "scanner-" + variant, "bench", "imgrecover_floor")
              for variant in ("mhash", "libcrypto") if "scanner-" + variant in made}
    for path in list(programs.values()) + list(floors.values()):
        if not os.access(path, os.X_OK):
            fail("build did not produce %s" % path)
    return programs, floors


def build_sharefs(workdir):
    """tools/sharefs.c built into WORKDIR/build/sharefs; returns its path."""
    output = os.path.join(workdir, "build", "sharefs")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    flags = capture(["pkg-config", "--cflags", "--libs", "fuse3"]).decode().split()
    log("building sharefs")
    run(["cc", "-std=c11", "-O2", "-Wall", "-Wextra", os.path.join(REPO, "tools", "sharefs.c"),
         "-o", output] + flags)
    return output
