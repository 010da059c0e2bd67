"""The benchmark's fixtures: the profiles (full and quick) and the trees and databases they
call for, written once into WORKDIR/fixtures and reused by a later run of the same size; the
share's tree; and the copy of the cold runs' trees on a file-system image."""

import hashlib
import json
import os
import random
import shlex
import shutil
import subprocess
import time

from system import KiB, MiB, GiB, fail, log, run

PROFILES = {
    "full": {
        "big_count": 4, "big_size": GiB,
        "many_files": 100_000, "many_dirs": 1_000,
        "few_files": 10_000, "few_dirs": 100,
        "small_size": 4 * KiB,
        "db_entries": 1_000_000, "matches": 300, "db_sizes": [10_000, 100_000],
        "depth": 200, "per_level": 50, "sparse_per_dir": 2,
        "warmup": 1, "rounds_big": 5, "rounds_big_peers": 3, "rounds": 3, "runs": 3,
        "runs_short": 5, "rss_runs": 3,
    },
    "quick": {
        "big_count": 4, "big_size": 64 * MiB,
        "many_files": 10_000, "many_dirs": 100,
        "few_files": 1_000, "few_dirs": 10,
        "small_size": 4 * KiB,
        "db_entries": 100_000, "matches": 100, "db_sizes": [10_000],
        "depth": 200, "per_level": 5, "sparse_per_dir": 2,
        "warmup": 1, "rounds_big": 3, "rounds_big_peers": 2, "rounds": 2, "runs": 2,
        "runs_short": 3, "rss_runs": 1,
    },
}

NAME_ALPHABET = b"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz_-"
NAME_TABLE = bytes(NAME_ALPHABET[i % 64] for i in range(256))


def write_tree(root, dirs, files, size, prefix, chosen):
    """`files` random files of `size` bytes spread evenly over `dirs` directories. Returns
    the (digest, relative path, name) of each file whose index is in `chosen`."""
    per_dir = files // dirs
    dir_width, file_width = len(str(dirs - 1)), len(str(per_dir - 1))
    found = []
    index = 0
    for d in range(dirs):
        directory = os.path.join(root, "d%0*d" % (dir_width, d))
        os.makedirs(directory)
        for f in range(per_dir):
            data = os.urandom(size)
            name = "f%0*d" % (file_width, f)
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)
            if index in chosen:
                relative = "./d%0*d/%s" % (dir_width, d, name)
                found.append((hashlib.sha1(data).hexdigest(), relative,
                              "%s_d%0*d_%s.img" % (prefix, dir_width, d, name)))
            index += 1
    return found


def write_depth_trees(fixtures, depth, per_level, size):
    """deep/: `depth` nested directories with `per_level` files in each. flat/: the same
    number of directories side by side under flat/, with the same files in each. Returns one
    entry for the deepest file of deep/ and one for a file of flat/."""
    level_width = len(str(depth))

    def write_levels(top, nested, entry_name):
        directory = os.path.join(fixtures, top)
        for level in range(1, depth + 1):
            name = "d%0*d" % (level_width, level)
            directory = os.path.join(directory if nested else os.path.join(fixtures, top), name)
            os.makedirs(directory)
            for f in range(per_level):
                data = os.urandom(size)
                with open(os.path.join(directory, "f%02d" % f), "wb") as out:
                    out.write(data)
        return (hashlib.sha1(data).hexdigest(),
                "./" + os.path.relpath(os.path.join(directory, "f%02d" % (per_level - 1)),
                                       os.path.join(fixtures, top)),
                entry_name)

    return [write_levels("deep", True, "deepest_file_of_the_tree.img"),
            write_levels("flat", False, "last_file_of_the_flat_tree.img")]


def write_databases(dat_path, known_path, entries, matching, small_size):
    """quarrowfix.dat and the same digests as a hashdeep known-file list. The `matching`
    entries are spread over random positions; the others are random digests with random
    names of 10 to 40 bytes (and a random size in the known-file list)."""
    chooser = random.Random(4242)
    positions = sorted(chooser.sample(range(entries), len(matching)))
    slots = dict(zip(positions, matching))
    with open(dat_path, "wb") as dat, open(known_path, "wb") as known:
        known.write(b"%%%% HASHDEEP-1.0\n%%%% size,sha1,filename\n"
                    b"## Known files for the imgrecover benchmark, written by bench/run\n"
                    b"## \n")
        batch = 10_000
        for start in range(0, entries, batch):
            count = min(batch, entries - start)
            digests = os.urandom(20 * count).hex().encode()
            name_bytes = os.urandom(40 * count).translate(NAME_TABLE)
            dat_lines, known_lines = [], []
            for i in range(count):
                position = start + i
                if position in slots:
                    digest, _, name = slots[position]
                    digest, name, size = digest.encode(), name.encode(), small_size
                else:
                    digest = digests[40 * i:40 * i + 40]
                    name = name_bytes[40 * i:40 * i + chooser.randint(10, 40)]
                    size = chooser.randint(1, 1 << 31)
                dat_lines.append(digest + b"  " + name + b"\n")
                known_lines.append(b"%d,%s,%s\n" % (size, digest, name))
            dat.write(b"".join(dat_lines))
            known.write(b"".join(known_lines))


def growth_database(fixtures, entries):
    """The database, known-file list and load directory of one smaller size of the growth."""
    return (os.path.join(fixtures, "db-%d.dat" % entries),
            os.path.join(fixtures, "known-%d.hashdeep" % entries),
            os.path.join(fixtures, "dbload-%d" % entries))


def write_small_database(path, matching):
    with open(path, "wb") as dat:
        for digest, _, name in matching:
            dat.write(("%s  %s\n" % (digest, name)).encode())


def install_database(directory, source):
    """Makes directory/quarrowfix.dat a hard link to `source`."""
    target = os.path.join(directory, "quarrowfix.dat")
    temporary = os.path.join(directory, ".quarrowfix.dat.new")
    if os.path.lexists(temporary):
        os.unlink(temporary)
    os.link(source, temporary)
    os.replace(temporary, target)


def fixture_bytes(p):
    big = p["big_count"] * p["big_size"] * 2
    small = (p["many_files"] + p["few_files"] + 3 * p["depth"] * p["per_level"]) \
        * (p["small_size"] + 4 * KiB)
    return big + small + (p["db_entries"] + sum(p["db_sizes"])) * 160


def make_fixtures(fixtures, profile_name, p):
    marker = os.path.join(fixtures, "fixtures.json")
    wanted = {"profile": profile_name, "parameters": p, "layout": 2}
    if os.path.exists(marker):
        with open(marker) as stored:
            facts = json.load(stored)
        if {k: facts.get(k) for k in wanted} == wanted:
            log("reusing the fixtures in %s" % fixtures)
            return facts
        log("fixtures in %s are of another size; writing them again" % fixtures)
    if os.path.exists(fixtures):
        shutil.rmtree(fixtures)
    os.makedirs(fixtures)
    need = fixture_bytes(p)
    free = shutil.disk_usage(fixtures).free
    if free < need * 1.1:
        fail("the fixtures need about %.1f GB in %s; %.1f GB are free"
             % (need / 1e9, fixtures, free / 1e9))
    started = time.monotonic()

    log("(a) %d files of %d MiB from /dev/urandom" % (p["big_count"], p["big_size"] // MiB))
    big = os.path.join(fixtures, "big")
    os.makedirs(big)
    names = ["part%d.bin" % i for i in range(1, p["big_count"] + 1)]
    writers = [subprocess.Popen("head -c %d /dev/urandom > %s" % (p["big_size"], name),
                                shell=True, cwd=big) for name in names]
    if any(writer.wait() != 0 for writer in writers):
        fail("could not write the large files")
    one = os.path.join(fixtures, "one")
    os.makedirs(one)
    log("one file of %d MiB: the (a) files concatenated" % (p["big_count"] * p["big_size"] // MiB))
    run("cat %s > %s" % (" ".join(shlex.quote(os.path.join(big, n)) for n in names),
                         shlex.quote(os.path.join(one, "whole.bin"))))
    os.makedirs(os.path.join(fixtures, "empty"))

    log("(b) %d files of %d bytes in %d directories" % (p["many_files"], p["small_size"],
                                                        p["many_dirs"]))
    chosen = set(random.Random(7).sample(range(p["many_files"]), p["matches"]))
    matching = write_tree(os.path.join(fixtures, "many"), p["many_dirs"], p["many_files"],
                          p["small_size"], "many", chosen)
    log("(b) %d files of %d bytes in %d directories" % (p["few_files"], p["small_size"],
                                                        p["few_dirs"]))
    write_tree(os.path.join(fixtures, "few"), p["few_dirs"], p["few_files"], p["small_size"],
               "few", set())
    log("(d) a tree %d directories deep and a flat one, %d files each"
        % (p["depth"], p["depth"] * p["per_level"]))
    depth_entries = write_depth_trees(fixtures, p["depth"], p["per_level"], p["small_size"])
    levels = p["depth"] * p["per_level"]
    log("(d) a tree of %d directories of %d files each" % (levels // p["sparse_per_dir"],
                                                          p["sparse_per_dir"]))
    write_tree(os.path.join(fixtures, "sparse"), levels // p["sparse_per_dir"], levels,
               p["small_size"], "sparse", set())

    log("(c) quarrowfix.dat of %d entries and the hashdeep known-file list" % p["db_entries"])
    write_databases(os.path.join(fixtures, "db-large.dat"),
                    os.path.join(fixtures, "known-large.hashdeep"),
                    p["db_entries"], matching, p["small_size"])
    write_small_database(os.path.join(fixtures, "db-small.dat"), matching + depth_entries)
    os.makedirs(os.path.join(fixtures, "dbload"))
    os.makedirs(os.path.join(fixtures, "hdempty"))
    install_database(os.path.join(fixtures, "dbload"), os.path.join(fixtures, "db-large.dat"))
    for entries in p["db_sizes"]:
        log("(c) quarrowfix.dat of %d entries and its known-file list, for the growth" % entries)
        dat, known, directory = growth_database(fixtures, entries)
        write_databases(dat, known, entries, matching[:entries // 1000], p["small_size"])
        os.makedirs(directory)
        install_database(directory, dat)
    for directory in ("big", "one", "empty", "few", "deep", "flat", "sparse"):
        install_database(os.path.join(fixtures, directory),
                         os.path.join(fixtures, "db-small.dat"))
    install_database(os.path.join(fixtures, "many"), os.path.join(fixtures, "db-large.dat"))

    facts = dict(wanted)
    facts.update({
        "big_names": names,
        "matching_paths": sorted(path for _, path, _ in matching),
        "deep_path": depth_entries[0][1],
        "flat_path": depth_entries[1][1],
        "small_entries": len(matching) + len(depth_entries),
        "seconds": round(time.monotonic() - started, 1),
    })
    with open(marker, "w") as stored:
        json.dump(facts, stored, indent=1)
    log("fixtures written in %.0f s" % facts["seconds"])
    return facts


def make_share_tree(fixtures, files):
    """The share's tree: about `files` files of 4 KiB, 100 per directory, and a database that
    lists 10 of them, in fixtures/share-N (kept for a later run). Returns (path, files, dirs)."""
    dirs = max(1, files // 100)
    files = dirs * (files // dirs)
    source = os.path.join(fixtures, "share-%d" % files)
    if not os.path.exists(os.path.join(source, "quarrowfix.dat")):
        if os.path.exists(source):
            shutil.rmtree(source)
        log("the share's tree: %d files of 4 KiB in %d directories" % (files, dirs))
        chosen = set(random.Random(11).sample(range(files), min(10, files)))
        matching = write_tree(source, dirs, files, 4 * KiB, "share", chosen)
        write_small_database(os.path.join(source, "quarrowfix.dat"), matching)
    return source, files, dirs


def tree_bytes(root):
    total = 0
    for directory, _, names in os.walk(root):
        total += 4 * KiB * (len(names) + 1)
        total += sum(os.path.getsize(os.path.join(directory, name)) for name in names)
    return total


def make_image(fixtures, image, trees, attach):
    """An ext4 image file at `image` holding a copy of each of `trees` (directories of
    `fixtures`), kept for a later run with the same fixtures. `attach(image)` attaches and
    mounts it and returns the mount point, which is where the trees are then copied to."""
    marker = os.path.join(fixtures, "fixtures.json")
    with open(marker) as stored:
        wanted = {"fixtures": json.load(stored), "trees": trees, "layout": 2}
    stamp = image + ".json"
    if os.path.exists(image) and os.path.exists(stamp):
        with open(stamp) as stored:
            if json.load(stored) == wanted:
                log("reusing the file-system image %s" % image)
                return attach(image)
    for stale in (image, stamp):
        if os.path.exists(stale):
            os.unlink(stale)
    size = sum(tree_bytes(os.path.join(fixtures, tree)) for tree in trees) * 5 // 4 + 256 * MiB
    size -= size % MiB
    if shutil.disk_usage(fixtures).free < size * 1.1:
        fail("the image needs about %.1f GB in %s" % (size / 1e9, fixtures))
    log("an ext4 image of %d MiB for the cold runs: %s" % (size // MiB, ", ".join(trees)))
    with open(image, "wb") as out:
        out.truncate(size)
    # The inode tables and the journal are written now, so that no background initialisation
    # writes to the file system while runs are timed.
    run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0",
         image], quiet=True)
    mountpoint = attach(image)
    run(["cp", "-a"] + [os.path.join(fixtures, tree) for tree in trees] + [mountpoint])
    run(["sync", "-f", mountpoint])
    with open(stamp, "w") as out:
        json.dump(wanted, out)
    return mountpoint


def make_restore_tree(fixtures, files, dirs, big_count, big_size):
    """The restore's tree: `files` files of 2 KB to 200 KB spread over `dirs` directories and
    `big_count` files of `big_size` bytes, each listed under a name of its own in a database
    beside them. Written once, and reused by a later run of the same size. Returns the tree's
    directory and its bytes."""
    root = os.path.join(fixtures, "restore-%d-%d-%d" % (files, big_count, big_size))
    stamp = os.path.join(root, ".complete")
    if os.path.exists(stamp):
        with open(stamp) as kept:
            return root, int(kept.read())
    shutil.rmtree(root, ignore_errors=True)
    log("writing the restore's tree: %d files in %d directories and %d of %d MiB"
        % (files, dirs, big_count, big_size // MiB))
    chosen = random.Random(32)
    lines = []
    total = 0
    per_dir = files // dirs
    for d in range(dirs):
        directory = os.path.join(root, "d%03d" % d)
        os.makedirs(directory)
        for f in range(per_dir):
            data = os.urandom(chosen.randint(2000, 200000))
            with open(os.path.join(directory, "f%03d.bin" % f), "wb") as out:
                out.write(data)
            lines.append("%s  image_%03d_%03d.png\n" % (hashlib.sha1(data).hexdigest(), d, f))
            total += len(data)
    os.makedirs(os.path.join(root, "big"))
    for b in range(big_count):
        digest = hashlib.sha1()
        with open(os.path.join(root, "big", "b%d.bin" % b), "wb") as out:
            for _ in range(big_size // MiB):
                block = os.urandom(MiB)
                digest.update(block)
                out.write(block)
        lines.append("%s  large_%d.png\n" % (digest.hexdigest(), b))
        total += big_size
    with open(os.path.join(root, "quarrowfix.dat"), "w") as out:
        out.writelines(lines)
    with open(stamp, "w") as out:
        out.write(str(total))
    return root, total
