"""The benchmark's scenarios: the warm run, the cold run and the share run. Each builds what
it needs, checks that every tool reads the fixtures as intended (the digests against
sha1sum's, the matches every build reports), times through measure.Timer and returns what it
measured as one dictionary, which bench/run keeps as WORKDIR/results/KIND-run.json and the
report is made from."""

import datetime
import os
import shlex
import subprocess

import fixtures as fx
import measure
from fixtures import install_database
from system import (KiB, LABEL, MiB, build_all, build_sharefs, capture, fail, first_line, log,
                    machine_facts, run)

q = shlex.quote

# The single-threaded peers, and the two commands of the cold comparison beside them: hashdeep
# with its default threads and the parallel cat, the device's floor.
PEERS = [
    ("find | xargs sha1sum", "find . -type f -print0 | xargs -0 sha1sum > /dev/null"),
    ("rhash -r --sha1", "rhash -r --sha1 . > /dev/null"),
    ("hashdeep -j0 -r -c sha1", "hashdeep -j0 -r -c sha1 . > /dev/null"),
]
THREADS = ("hashdeep -r -c sha1 (a thread per core)", "hashdeep -r -c sha1 . > /dev/null")
CAT = ("parallel cat (floor)", "find . -type f -print0 | xargs -0 -P16 -n 500 cat > /dev/null")
COLD_PEERS = [PEERS[0], PEERS[1], THREADS, CAT]


def new_run(kind, profile_name, p, machine):
    """The facts every kept run starts with."""
    return {"kind": kind, "profile": profile_name, "parameters": p,
            "commit": machine["commit"], "dirty": machine["dirty"],
            "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine}


def commands_of(programs, keys, cd=None):
    """(label, shell command) of the programs named by `keys`, run in `cd` if given."""
    prefix = "cd %s && " % q(cd) if cd else ""
    return [(LABEL[key], prefix + q(programs[key])) for key in keys]


def match_lines(program, cwd):
    result = subprocess.run([program], cwd=cwd, capture_output=True)
    if result.returncode != 0:
        fail("%s failed in %s: %s" % (program, cwd, result.stderr.decode(errors="replace")[-500:]))
    return sorted(line[len(b"MATCH: "):].decode(errors="replace")
                  for line in result.stdout.splitlines() if line.startswith(b"MATCH: "))


def sanity_checks(fixtures, facts, programs, floors):
    """Untimed runs that show every tool reads the fixtures as intended."""
    log("checking the floors' digests of every fixture file against sha1sum's")
    listing = capture("find . -type f -print0", cwd=fixtures)
    names = sorted(name.decode() for name in listing.split(b"\0") if name)
    expected = subprocess.run(["xargs", "-0", "sha1sum"], cwd=fixtures, input=listing,
                              capture_output=True, check=True).stdout
    expected = sorted(expected.decode().splitlines(), key=lambda line: line[42:])
    text = "".join(name + "\n" for name in names).encode()
    for variant, floor in floors.items():
        got = subprocess.run([floor, "--list", "-"], cwd=fixtures, input=text,
                             capture_output=True, check=True).stdout.decode().splitlines()
        if got[-1] != "%d files" % len(names) or got[:-1] != expected:
            fail("the floor of the %s build disagrees with sha1sum on the fixtures" % variant)
    big = os.path.join(fixtures, "big")
    sample = ["quarrowfix.dat"] + facts["big_names"]
    expected = capture(["sha1sum"] + sample, cwd=big)
    for variant, floor in floors.items():
        for chunk in (65536, 262144, 1048576):
            got = capture([floor, "--list", "--chunk", str(chunk)] + sample, cwd=big)
            if got.splitlines()[:-1] != expected.splitlines():
                fail("the floor of the %s build with --chunk %d disagrees with sha1sum"
                     % (variant, chunk))
    log("checking that every scanner build finds the matching files")
    many = os.path.join(fixtures, "many")
    install_database(many, os.path.join(fixtures, "db-large.dat"))
    for key, program in programs.items():
        found = match_lines(program, many)
        if found != facts["matching_paths"]:
            fail("%s found %d matches in the 100k tree, not %d"
                 % (LABEL[key], len(found), len(facts["matching_paths"])))
        deep = match_lines(program, os.path.join(fixtures, "deep"))
        if deep != [facts["deep_path"]]:
            fail("%s did not reach the bottom of the deep tree" % LABEL[key])
        flat = match_lines(program, os.path.join(fixtures, "flat"))
        if flat != [facts["flat_path"]]:
            fail("%s did not find the flat tree's file" % LABEL[key])
    log("checking that hashdeep reads the known-file list")
    # In matching mode hashdeep exits with 1 when some files are not in the list.
    checked = subprocess.run(["hashdeep", "-j0", "-c", "sha1", "-m", "-r", "-k",
                              os.path.join(fixtures, "known-large.hashdeep"), "."],
                             cwd=many, capture_output=True)
    if checked.returncode not in (0, 1):
        fail("hashdeep -m exited with %d" % checked.returncode)
    output = checked.stdout
    count = len([line for line in output.splitlines() if line.strip()])
    if count != len(facts["matching_paths"]):
        fail("hashdeep -m found %d of the %d matching files" % (count, len(facts["matching_paths"])))


def warm(workdir, profile_name, p):
    """The warm run: every fixture read from the page cache, the scanners against the floor
    of their own build and against the peers; the database load and its growth; the cost per
    file against the tree's size and shape; peak memory."""
    machine = machine_facts()
    programs, floors = build_all(workdir)
    fixtures = os.path.join(workdir, "fixtures")
    facts = fx.make_fixtures(fixtures, profile_name, p)
    sanity_checks(fixtures, facts, programs, floors)
    results_dir = os.path.join(workdir, "results")
    timer = measure.Timer(results_dir)
    at = lambda name: os.path.join(fixtures, name)
    floor_m, floor_c = q(floors["mhash"]), q(floors["libcrypto"])
    big_files = " ".join(facts["big_names"])
    warmup = p["warmup"]

    # (a) large files: the scanners against the floor of the same SHA-1, then the peers, then
    # the floor's read sizes.
    timer.time("a-scanners", at("big"), [
        ("floor (mhash)", "%s %s" % (floor_m, big_files))] + commands_of(
            programs, ["a_mhash", "w_mhash"]) + [
        ("floor (libcrypto)", "%s %s" % (floor_c, big_files))] + commands_of(
            programs, ["a_libcrypto", "w_libcrypto"]), p["rounds_big"], 1, warmup)
    timer.time("a-peers", at("big"), PEERS, p["rounds_big_peers"], 1, warmup)
    sweep = [("floor (%s) %d KiB" % (variant, chunk // KiB),
              "%s --chunk %d %s" % (floor, chunk, big_files))
             for variant, floor in (("mhash", floor_m), ("libcrypto", floor_c))
             for chunk in (64 * KiB, 256 * KiB, 1024 * KiB)]
    timer.time("a-sweep", at("big"), sweep, p["rounds_big_peers"], 1, warmup)

    # (b) many small files, with the large database in the tree (so every tool digests it):
    # every build, the peers, hashdeep with its threads, the parallel cat, and the floors
    # reading the same files from a list.
    many = at("many")
    install_database(many, at("db-large.dat"))
    listing = os.path.join(results_dir, "many.list")
    with open(listing, "wb") as out:
        out.write(capture("find . -type f", cwd=many))
    with open(listing, "rb") as stored:
        tree_files = len(stored.read().splitlines())
    timer.time("b-many", many, commands_of(programs, [
        "a_mhash", "w_mhash", "a_libcrypto", "w_libcrypto", "fadvise", "plain"])
        + PEERS + [THREADS, CAT] + [
        ("floor (mhash), list on stdin", "%s - < %s" % (floor_m, q(listing))),
        ("floor (libcrypto), list on stdin", "%s - < %s" % (floor_c, q(listing)))],
        p["rounds"], p["runs"], warmup)

    # (c) the database load, and its growth: the smaller databases, each alone in its
    # directory, against hashdeep loading the same digests.
    known = q(at("known-large.hashdeep"))
    loader = "cd hdempty && { hashdeep -j0 -c sha1 -m -k %s . ; test $? -le 1; }"
    timer.time("c-dbload", fixtures, [
        (label + ", large db only", command) for label, command in commands_of(
            programs, ["a_mhash", "w_mhash", "a_libcrypto"], "dbload")] + [
        ("floor (mhash), quarrowfix.dat alone", "cd dbload && %s quarrowfix.dat" % floor_m),
        (LABEL["a_mhash"] + ", empty tree", "cd empty && %s" % q(programs["a_mhash"])),
        ("hashdeep -j0 -c sha1 -m -k", loader % known)], p["rounds"], p["runs"], warmup)
    growth = []
    for entries in p["db_sizes"]:
        _, known_n, directory = fx.growth_database(fixtures, entries)
        growth += [("%s, %s entries" % (label, "{:,}".format(entries)), command)
                   for label, command in commands_of(
                       programs, ["a_mhash", "w_mhash", "a_libcrypto"], directory)]
        growth.append(("hashdeep -j0 -c sha1 -m -k, %s entries" % "{:,}".format(entries),
                       loader % q(known_n)))
    if growth:
        timer.time("c-growth", fixtures, growth, p["rounds"], p["runs"], warmup)

    # Per-file cost, with the small database in every tree: 10k against 100k files (and the
    # empty tree, for the start-up cost), then the deep tree against the flat one and the
    # sparse one, with the floor opening the same files by their paths from a list.
    per_file = ["a_mhash", "w_mhash", "a_libcrypto"]
    install_database(many, at("db-small.dat"))
    timer.time("d-count", fixtures, [
        ("%s, %s" % (label, directory), command) for directory in ("empty", "few", "many")
        for label, command in commands_of(programs, per_file, directory)],
        p["rounds"], p["runs"], warmup)
    depth = []
    for directory in ("deep", "flat", "sparse"):
        depth += [("%s, %s" % (label, directory), command)
                  for label, command in commands_of(programs, per_file, directory)]
        listing = os.path.join(results_dir, directory + ".list")
        with open(listing, "wb") as out:
            out.write(capture("find . -type f", cwd=at(directory)))
        depth.append(("floor (mhash), %s list" % directory,
                      "cd %s && %s - < %s" % (directory, floor_m, q(listing))))
    timer.time("d-depth", fixtures, depth, p["rounds"], p["runs_short"], warmup)
    install_database(many, at("db-large.dat"))

    log("measuring peak memory")
    rss = {}
    peak = measure.peak_rss_kib
    scanners = ["a_mhash", "w_mhash", "a_libcrypto", "w_libcrypto"]
    for key in scanners:
        rss["empty/" + key] = peak([programs[key]], at("empty"), p["rss_runs"])
        rss["one/" + key] = peak([programs[key]], at("one"), p["rss_runs"])
    for key in per_file:
        rss["dbload/" + key] = peak([programs[key]], at("dbload"), p["rss_runs"])
        for entries in p["db_sizes"]:
            rss["dbload-%d/%s" % (entries, key)] = peak(
                [programs[key]], fx.growth_database(fixtures, entries)[2], p["rss_runs"])
    for case, known_path in [("dbload", at("known-large.hashdeep"))] + [
            ("dbload-%d" % n, fx.growth_database(fixtures, n)[1]) for n in p["db_sizes"]]:
        rss[case + "/hashdeep"] = peak(["hashdeep", "-j0", "-c", "sha1", "-m", "-k",
                                        known_path, "."], at("hdempty"), p["rss_runs"],
                                       accept=(0, 1))
    # How peak memory grows with the tree (the small database in both).
    install_database(many, at("db-small.dat"))
    for directory in ("few", "many"):
        for key in per_file:
            rss["%s/%s" % (directory, key)] = peak([programs[key]], at(directory),
                                                   p["rss_runs"])
    install_database(many, at("db-large.dat"))

    result = new_run("warm", profile_name, p, machine)
    result.update(groups=timer.groups, plans=timer.plans, rss=rss, facts={
        "tree_files": tree_files, "db_bytes": os.path.getsize(at("db-large.dat")),
        "matches": len(facts["matching_paths"])})
    return result


def cold_method(choice):
    """The way of emptying the cache that `choice` (auto, drop-caches or remount) names, and
    why it cannot be used here (None when it can). auto takes drop-caches where the system
    lets it be written, and remount otherwise."""
    if choice in ("auto", "drop-caches"):
        refusal = measure.drop_caches_refusal()
        if refusal is None or choice == "drop-caches":
            return "drop-caches", refusal
        fallback = measure.remount_refusal()
        return "remount", None if fallback is None else "%s; and %s" % (refusal, fallback)
    return "remount", measure.remount_refusal()


def cold(workdir, profile_name, p, method):
    """The scanners on a cold page cache, side by side with their peers in one run: the
    small-file tree (b) with its large database and the large-file tree (a). Every timed run
    starts with nothing of the trees cached (see cold_method); each round runs every command
    once, starting one command later than the round before. Then the default build against
    the plain-read one on a warm cache, and the peak memory of both on a cold one."""
    machine = machine_facts()
    programs, _ = build_all(workdir)
    fixtures = os.path.join(workdir, "fixtures")
    facts = fx.make_fixtures(fixtures, profile_name, p)
    install_database(os.path.join(fixtures, "many"), os.path.join(fixtures, "db-large.dat"))
    image = measure.LoopImage(os.path.join(workdir, "cold-mnt"))
    try:
        if method == "drop-caches":
            trees, prepare = fixtures, measure.DROP_CACHES
            how = "the page cache was dropped (`%s`)" % prepare
        else:
            trees = fx.make_image(fixtures, os.path.join(fixtures, "cold.ext4"),
                                  ["many", "big"], image.attach)
            prepare = image.remount_command()
            how = ("the trees' file system, an ext4 image on a loop device with direct I/O, "
                   "was unmounted and mounted again (`umount; mount`)")
        many, big = os.path.join(trees, "many"), os.path.join(trees, "big")
        for key in ("a_mhash", "fadvise", "plain"):
            if match_lines(programs[key], many) != facts["matching_paths"]:
                fail("%s does not find the matching files of the small-file tree" % LABEL[key])
        timer = measure.Timer(os.path.join(workdir, "results"))
        # The check that every run starts cold: cat reads every file of (b), one at a time,
        # twice, each after a fresh start, then once straight after, with the tree's data
        # cached. hyperfine runs from the work directory, never from inside a file system
        # that its prepare command unmounts.
        label = "cat, one file at a time"
        cat_many = [(label, "cd %s && find . -type f -print0 | xargs -0 cat > /dev/null"
                     % q(many))]
        check_cold = timer.time("check-cold", workdir, cat_many, 1, 2,
                                prepare=prepare)[label]["times"]
        check_warm = timer.time("check-warm", workdir, cat_many, 1, 1)[label]["times"][0]
        cold_enough = min(check_cold) > 2 * check_warm
        if not cold_enough:
            log("the runs after a fresh start were not slower than the one without: %s s "
                "against %.3f s" % (", ".join("%.3f" % v for v in check_cold), check_warm))
        commands = commands_of(programs, ["a_mhash", "w_mhash", "a_libcrypto", "fadvise",
                                          "plain"]) + COLD_PEERS
        in_tree = lambda tree: [(label, "cd %s && %s" % (q(tree), command))
                                for label, command in commands]
        timer.time("cold-many", workdir, in_tree(many), p["rounds"], 1, prepare=prepare)
        timer.time("cold-big", workdir, in_tree(big), p["rounds"], 1, prepare=prepare)
        timer.time("warm-many", many, commands_of(programs, ["a_mhash", "plain"]),
                   p["rounds"] + 2, p["runs"], 1)
        rss = {}
        for key in ("a_mhash", "plain"):
            rss[LABEL[key]] = measure.peak_rss_kib([programs[key]], many, p["rss_runs"],
                                                   prepare=prepare)
    finally:
        image.detach()
    result = new_run("cold", profile_name, p, machine)
    result.update(groups=timer.groups, plans=timer.plans, rss=rss, cache={
        "method": method, "how": how, "check": {"cold": check_cold, "warm": check_warm,
                                                "cold_enough": cold_enough}})
    return result


SHARE_DELAYS_US = [0, 500, 5000]


def share(workdir, profile_name, files, rounds):
    """The tools over a share with latency: a tree of small files through sharefs, with a delay
    of 0 (the passthrough's own cost), 0.5 and 5 ms per request, each run on a fresh mount
    (hyperfine's prepare mounts it again), in rounds of one run per command that start one
    command later each time; and each command on the tree itself, warm. Returns None, having
    said why, when sharefs cannot be mounted here."""
    machine = machine_facts()
    programs, _ = build_all(workdir, variants={"scanner-mhash", "scanner-fadvise",
                                               "scanner-plain"})
    sharefs = build_sharefs(workdir)
    results_dir = os.path.join(workdir, "results")
    mountpoint = os.path.join(workdir, "mnt")
    os.makedirs(mountpoint, exist_ok=True)
    mount_log = os.path.join(results_dir, "sharefs.log")
    # A container may have /dev/fuse and still refuse the mount.
    with measure.ShareMount(sharefs, os.path.join(workdir, "build"), mountpoint, 0, mount_log,
                           trial=True) as trial:
        if not trial.mounted:
            log("sharefs could not be mounted here (see %s)" % mount_log)
            return None
    source, files, dirs = fx.make_share_tree(os.path.join(workdir, "fixtures"), files)
    expected = match_lines(programs["a_mhash"], source)
    with measure.ShareMount(sharefs, source, mountpoint, 0, mount_log):
        for key in ("a_mhash", "plain"):
            if match_lines(programs[key], mountpoint) != expected:
                fail("%s does not find the same files through sharefs" % LABEL[key])

    keys = ["a_mhash", "w_mhash", "fadvise", "w_fadvise", "plain", "w_plain"]
    commands = commands_of(programs, keys) + COLD_PEERS[:3]
    timer = measure.Timer(results_dir)
    timer.time("direct", source, commands, max(rounds, 3), 1, 1)
    on_share = [(label, "cd %s && %s" % (q(mountpoint), command)) for label, command in commands]
    for delay in SHARE_DELAYS_US:
        prepare, cleanup = measure.sharefs_commands(sharefs, source, mountpoint, delay, mount_log)
        timer.time(str(delay), workdir, on_share, rounds, 1, prepare=prepare, cleanup=cleanup)
    result = new_run("share", profile_name, {}, machine)
    result.update(groups=timer.groups, plans=timer.plans, delays_us=SHARE_DELAYS_US,
                  files=files, dirs=dirs, file_size=4 * KiB, rounds=rounds)
    return result


def restore(workdir, files, big_count, big_size, rounds):
    """The restore into a new folder against a plain copy of the same files: imgrecover_restore
    of a scan's MATCH.log (every file listed under a name of its own) against
    `cp --parents --preserve=timestamps` of MATCH.log's paths and `sync`, each from nothing
    (the folder removed and the disk synced before every run), in rounds taking turns; and the
    restore run again over the DEST it made, where nothing is new."""
    machine = machine_facts()
    programs, _ = build_all(workdir, variants={"scanner-mhash"})
    restore_program = os.path.join(os.path.dirname(programs["a_mhash"]), "imgrecover_restore")
    tree, total = fx.make_restore_tree(os.path.join(workdir, "fixtures"), files,
                                       max(files // 100, 1), big_count, big_size)
    if not os.path.exists(os.path.join(tree, "MATCH.log")):
        log("scanning the restore's tree")
        capture([programs["a_mhash"]], cwd=tree)
    with open(os.path.join(tree, "MATCH.log"), "rb") as log_file:
        paths = [line for line in log_file.read().splitlines() if line.startswith(b"./")]
    if len(paths) != files + big_count:
        fail("the scan found %d of the %d files" % (len(paths), files + big_count))

    # Untimed: the restore gives every name its file, byte for byte as the copy has it.
    fresh = "rm -rf recovered copy && sync"
    run(fresh, cwd=tree)
    run("%s > /dev/null" % q(restore_program), cwd=tree)
    run("mkdir copy && grep '^\\./' MATCH.log | xargs -d '\\n' cp --parents "
        "--preserve=timestamps -t copy", cwd=tree)
    listing = capture("cd copy && find . -type f -print0 | xargs -0 sha1sum | sort", cwd=tree)
    restored = capture("cd recovered && find . -type f -name '*.png' -print0 | "
                       "xargs -0 sha1sum | awk '{print $1}' | sort", cwd=tree)
    if sorted(line.split()[0] for line in listing.decode().splitlines()) != \
            restored.decode().split():
        fail("the restore's files are not the copy's")

    results_dir = os.path.join(workdir, "results")
    timer = measure.Timer(results_dir)
    copy = ("cp --parents --preserve=timestamps, sync",
            "mkdir copy && grep '^\\./' MATCH.log | xargs -d '\\n' cp --parents "
            "--preserve=timestamps -t copy && sync")
    timer.time("new-folder", tree, [
        ("imgrecover_restore", "%s > /dev/null" % q(restore_program)), copy],
        rounds, 1, 0, prepare=fresh)
    run(fresh, cwd=tree)
    run("%s > /dev/null" % q(restore_program), cwd=tree)
    timer.time("again", tree, [
        ("imgrecover_restore, nothing new", "%s > /dev/null" % q(restore_program))],
        rounds, 1, 0)
    run(fresh, cwd=tree)
    machine["cp"] = first_line(["cp", "--version"])
    result = new_run("restore", "restore", {}, machine)
    result.update(groups=timer.groups, plans=timer.plans, files=files, big_count=big_count,
                  big_size=big_size, bytes=total, rounds=rounds, dirs=max(files // 100, 1),
                  filesystem=" ".join(first_line(["findmnt", "-n", "-o", "FSTYPE,SOURCE",
                                                    "--target", tree]).split()))
    return result

