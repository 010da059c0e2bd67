#!/usr/bin/env python3
"""The benchmark's report, made from the measurements a run keeps and from nothing else.

    bench/report.py [RESULTS_DIR] [--doc FILE] [--charts DIR]

Reads warm-run.json, cold-run.json, share-run.json and restore-run.json from RESULTS_DIR
(default docs/results of this checkout; whichever exist), writes the tables between the markers

    <!-- bench/report.py: begin -->  and  <!-- bench/report.py: end -->

of --doc (default docs/performance.md) and draws the charts into --charts (default docs/)
with bench/charts.py. The same files give the same bytes: nothing is read from the clock, the
machine or the work directory. bench/run prints its report with the same functions.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KiB = 1 << 10
MiB = 1 << 20
KINDS = ("warm", "cold", "share", "restore")
BEGIN = "<!-- bench/report.py: begin -->"
END = "<!-- bench/report.py: end -->"

# The labels the tables look up; bench/scenarios.py times the commands under these names.
A, W, AC, WC = ("imgrecover_a (mhash)", "imgrecover_w (mhash)", "imgrecover_a (libcrypto)",
                "imgrecover_w (libcrypto)")
FADVISE, PLAIN = "imgrecover_a (mhash), fadvise build", "imgrecover_a (mhash), plain-read build"
SHA1SUM, RHASH, HASHDEEP = "find | xargs sha1sum", "rhash -r --sha1", "hashdeep -j0 -r -c sha1"
THREADS, CAT = "hashdeep -r -c sha1 (a thread per core)", "parallel cat (floor)"
LOADER = "hashdeep -j0 -c sha1 -m -k"
SCANNERS = [A, W, AC, WC]
KEYS = {"a_mhash": A, "w_mhash": W, "a_libcrypto": AC, "w_libcrypto": WC}


def seconds(value):
    return "%.3f" % value if value >= 0.1 else "%.4f" % value


def ratio(value):
    return "%.3f" % value


def thousands(value):
    return "{:,}".format(value)


def md(text):
    return text.replace("|", "\\|")


def verdict(ok):
    return "met" if ok else "**missed**"


def load_runs(results_dir):
    """The runs kept in results_dir, by kind (those that are there)."""
    runs = {}
    for kind in KINDS:
        path = os.path.join(results_dir, kind + "-run.json")
        if os.path.exists(path):
            with open(path) as stored:
                runs[kind] = json.load(stored)
    return runs


def chart_names(runs):
    """The charts that bench/charts.py draws from these runs, in the order the summary shows
    them."""
    names = []
    if "warm" in runs:
        names.append("perf-large-files.svg")
    if "warm" in runs or "cold" in runs:
        names.append("perf-small-files.svg")
    if "warm" in runs:
        names += ["perf-database-load.svg", "perf-tree-shape.svg"]
    if "share" in runs:
        names.append("perf-share.svg")
    return names


def median(run, group, label):
    return run["groups"][group][label]["median"]


def title(run):
    if run["kind"] == "warm":
        return "imgrecover benchmark (%s run, %s)" % (run["profile"], run["date"])
    if run["kind"] == "cold":
        return "imgrecover cold-cache benchmark (%s run, %s)" % (run["profile"], run["date"])
    return "imgrecover over a share with latency (%s)" % run["date"]


def run_name(run):
    base = "share" if run["kind"] == "share" else "%s %s" % (run["profile"], run["kind"])
    return "%s, commit %s%s" % (base, run["commit"],
                                " (uncommitted changes)" if run["dirty"] else "")


# ---------------------------------------------------------------- summary

def summary_rows(runs):
    """(case, run, {scanner: [ratios to sha1sum, rhash, hashdeep]}) for every run kept."""
    rows = []

    def ratios(group, hashdeep):
        values = {}
        for scanner in (A, AC):
            own = group.get(scanner)
            values[scanner] = None if own is None else [
                own["median"] / group[peer]["median"] if peer in group else None
                for peer in (SHA1SUM, RHASH, hashdeep)]
        return values

    for kind in ("warm", "cold"):
        run = runs.get(kind)
        if run is None:
            continue
        q, g = run["parameters"], run["groups"]
        big = "Large files (%d × %d MiB), %s" % (q["big_count"], q["big_size"] // MiB, kind)
        small = "Small files (%s × 4 KiB, %s-entry db), %s" % (
            thousands(q["many_files"]), thousands(q["db_entries"]), kind)
        if kind == "warm":
            merged = dict(g["a-peers"], **g["a-scanners"])
            rows.append((big + "; hashdeep -j0", run, ratios(merged, HASHDEEP)))
            rows.append((small, run, ratios(g["b-many"], THREADS)))
        else:
            rows.append((small, run, ratios(g["cold-many"], THREADS)))
            rows.append((big, run, ratios(g["cold-big"], THREADS)))
    run = runs.get("share")
    if run is not None:
        for delay in run["delays_us"]:
            if delay:
                rows.append(("Share, %g ms per request (%s × 4 KiB)" % (
                    delay / 1000, thousands(run["files"])), run,
                    ratios(run["groups"][str(delay)], THREADS)))
    return rows


def render_summary(runs, h):
    """The table of time ratios over every run kept, and the charts."""
    lines = []
    out = lines.append
    out("%s Summary" % h)
    out("")
    out("Time of imgrecover_a ÷ time of each peer, medians of the same group of runs (below 1: "
        "imgrecover is faster). hashdeep is single-threaded (`-j0`) for large files warm, with "
        "its default threads (one per core) otherwise.")
    out("")
    out("| Case | a (mhash) ÷ sha1sum | ÷ rhash | ÷ hashdeep | a (libcrypto) ÷ sha1sum | "
        "÷ rhash | ÷ hashdeep | Run |")
    out("|---|---:|---:|---:|---:|---:|---:|---|")
    for case, run, values in summary_rows(runs):
        cells = []
        for scanner in (A, AC):
            cells += [ratio(v) if v is not None else "–"
                      for v in (values.get(scanner) or [None] * 3)]
        out("| %s | %s | %s |" % (md(case), " | ".join(cells), run_name(run)))
    out("")
    machines = sorted({machine_line(run) for run in runs.values()})
    out("Machine: %s." % "; ".join(machines) if machines else "No measurements kept.")
    out("")
    for name in chart_names(runs):
        out("![%s](%s)" % (name[5:-4].replace("-", " "), name))
        out("")
    return lines


def machine_line(run):
    m = run["machine"]
    return "%s, %d processors usable, kernel %s" % (m["model"], m["usable"], m["kernel"])


# ---------------------------------------------------------------- warm

def warm_labels(p):
    levels = p["depth"] * p["per_level"]
    return {
        "big": "(a) %d × %d MiB" % (p["big_count"], p["big_size"] // MiB),
        "many": "(b) %s × 4 KiB, %s dirs, %s-entry db" % (
            thousands(p["many_files"]), thousands(p["many_dirs"]), thousands(p["db_entries"])),
        "few": "(b) %s × 4 KiB, %s dirs, small db" % (thousands(p["few_files"]),
                                                      thousands(p["few_dirs"])),
        "many_small": "(b) %s × 4 KiB, %s dirs, small db" % (thousands(p["many_files"]),
                                                             thousands(p["many_dirs"])),
        "deep": "(d) %d levels deep, %s files" % (p["depth"], thousands(levels)),
        "flat": "(d) flat, %d dirs side by side, %s files" % (p["depth"], thousands(levels)),
        "sparse": "(d) %s dirs of %d files side by side" % (
            thousands(levels // p["sparse_per_dir"]), p["sparse_per_dir"]),
    }


def render_warm(run, h):
    p, g, rss, facts, mach = (run["parameters"], run["groups"], run["rss"], run["facts"],
                              run["machine"])
    m = lambda group, label: median(run, group, label)
    peak = lambda case, key: rss["%s/%s" % (case, key)][0]
    lines = []
    out = lines.append
    out("- Processor: %s; %s cores, %d processors in /proc/cpuinfo (%d usable by this run); "
        "SHA instructions (sha_ni): %s" % (mach["model"], mach["cores"], mach["processors"],
                                           mach["usable"], "yes" if mach["sha_ni"] else "no"))
    out("- Load average (1, 5, 15 min) at the start: %s; at the end: %s" % (
        mach["load_start"], mach["load_end"]))
    out("- Programs built from %s" % mach["source"])
    out("- Kernel %s; %s; mhash %s; %s" % (mach["kernel"], mach["compiler"], mach["mhash"],
                                         mach["openssl"]))
    out("- Peers: %s; %s; %s; timing: %s" % (mach["sha1sum"], mach["rhash"], mach["hashdeep"],
                                             mach["hyperfine"]))
    out("- Fixture data from /dev/urandom. Every command had %d warm-up run(s) before its first "
        "timed run, so all files are read from the page cache. Times are hyperfine medians; "
        "peak memory is the median of %d run(s) of /usr/bin/time -v." % (p["warmup"],
                                                                          p["rss_runs"]))
    out("- Runs are taken in interleaved rounds (one hyperfine call per round runs every "
        "command of a group in turn, starting one command later each round); (a): %d rounds × "
        "1 run for the scanners and floors, %d × 1 for the peers and the read-size sweep; (b) "
        "to (d): %d rounds × %d or %d runs."
        % (p["rounds_big"], p["rounds_big_peers"], p["rounds"], p["runs"], p["runs_short"]))
    out("- Peers single-threaded (hashdeep with -j0), but for hashdeep with its default "
        "threads and the parallel cat in (b).")
    out("")
    labels = warm_labels(p)
    big_bytes = p["big_count"] * p["big_size"]
    levels = p["depth"] * p["per_level"]
    out("%s Timings" % h)
    out("")
    out("| Fixture | Tool | Median s | Std dev s | Fastest s | Slowest s | Throughput | "
        "Per file |")
    out("|---|---|---:|---:|---:|---:|---:|---:|")

    def row(fixture, group, label, data_bytes=None, files=None):
        t = g[group][label]
        throughput = "%.0f MiB/s" % (data_bytes / MiB / t["median"]) if data_bytes else ""
        per_file = "%.2f µs" % (t["median"] / files * 1e6) if files else ""
        out("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            fixture, md(label), seconds(t["median"]), seconds(t["stddev"]), seconds(t["min"]),
            seconds(t["max"]), throughput, per_file))

    for label in g["a-scanners"]:
        row(labels["big"], "a-scanners", label, big_bytes)
    for label in g["a-peers"]:
        row(labels["big"], "a-peers", label, big_bytes)
    for label in g["b-many"]:
        row(labels["many"], "b-many", label, p["many_files"] * p["small_size"], p["many_files"])
    dbl = "(c) %s-entry db, no other file" % thousands(p["db_entries"])
    for label in g["c-dbload"]:
        fixture = dbl
        if label.endswith("empty tree"):
            fixture = "(c) empty tree, small db"
        elif label == LOADER:
            fixture = "(c) empty dir, %s-entry known list" % thousands(p["db_entries"])
        row(fixture, "c-dbload", label)
    for fixture, group, directory, files in (
            ("(b) empty tree, small db", "d-count", "empty", 0),
            (labels["few"], "d-count", "few", p["few_files"]),
            (labels["many_small"], "d-count", "many", p["many_files"]),
            (labels["deep"], "d-depth", "deep", levels),
            (labels["flat"], "d-depth", "flat", levels),
            (labels["sparse"], "d-depth", "sparse", levels)):
        for label in g[group]:
            if label.endswith(", " + directory) or label.endswith(", %s list" % directory):
                row(fixture, group, label, files * p["small_size"] or None, files or None)
    out("")
    out("(b) with the %s-entry db: the tree holds %s regular files in all (the 4 KiB files, "
        "quarrowfix.dat of %.1f MiB and MATCH.log), and every tool digests all of them; "
        "throughput and per-file figures count only the 4 KiB files. The scanners also load "
        "the database and report %d matches. The floor rows read the same files from a list, "
        "without a walk; the parallel cat (`find | xargs -P16 -n 500 cat`) is the device's "
        "floor." % (thousands(p["db_entries"]), thousands(facts["tree_files"]),
                    facts["db_bytes"] / MiB, facts["matches"]))
    out("")

    out("%s# Growth" % h)
    out("")
    out("The database alone in its directory (time and peak resident set), against hashdeep "
        "loading the same digests as a known-file list in an empty directory:")
    out("")
    out("| Entries | Tool | Median s | µs per entry | Peak RSS KiB | Bytes per entry |")
    out("|---:|---|---:|---:|---:|---:|")
    for n in sorted(p["db_sizes"] + [p["db_entries"]]):
        case = "dbload" if n == p["db_entries"] else "dbload-%d" % n
        for key, tool in (("a_mhash", A), ("w_mhash", W), ("a_libcrypto", AC),
                          ("hashdeep", LOADER)):
            if n == p["db_entries"]:
                t = m("c-dbload", tool if key == "hashdeep" else tool + ", large db only")
            else:
                t = m("c-growth", "%s, %s entries" % (tool, thousands(n)))
            out("| %s | %s | %s | %.3f | %s | %.0f |" % (
                thousands(n), md(tool), seconds(t), t / n * 1e6, thousands(int(peak(case, key))),
                peak(case, key) * KiB / n))
    out("")
    out("The tree (100 files per directory, the small database): time per file and peak "
        "resident set:")
    out("")
    out("| Files | Tool | Median s | µs per file | Peak RSS KiB |")
    out("|---:|---|---:|---:|---:|")
    for directory, files in (("few", p["few_files"]), ("many", p["many_files"])):
        for key in ("a_mhash", "w_mhash", "a_libcrypto"):
            t = m("d-count", "%s, %s" % (KEYS[key], directory))
            out("| %s | %s | %s | %.2f | %s |" % (thousands(files), KEYS[key], seconds(t),
                                                  t / files * 1e6,
                                                  thousands(int(peak(directory, key)))))
    out("")
    out("%s# Floor read size on (a)" % h)
    out("")
    out("The floor's `--chunk` mode: the scanner's open and reads with another chunk size (the "
        "library's own is 1 MiB).")
    out("")
    out("| Read size | floor (mhash) s | MiB/s | floor (libcrypto) s | MiB/s |")
    out("|---|---:|---:|---:|---:|")
    for chunk in (64, 256, 1024):
        tm = m("a-sweep", "floor (mhash) %d KiB" % chunk)
        tc = m("a-sweep", "floor (libcrypto) %d KiB" % chunk)
        out("| %d KiB | %s | %.0f | %s | %.0f |" % (chunk, seconds(tm), big_bytes / MiB / tm,
                                                    seconds(tc), big_bytes / MiB / tc))
    out("")

    out("%s Peak memory (Maximum resident set size)" % h)
    out("")
    out("| Case | Tool | Peak RSS KiB | Runs |")
    out("|---|---|---:|---|")
    cases = {"empty": "empty tree, small db",
             "one": "one %d MiB file, small db" % (big_bytes // MiB),
             "dbload": "%s-entry db only" % thousands(p["db_entries"]),
             "few": "%s × 4 KiB, small db" % thousands(p["few_files"]),
             "many": "%s × 4 KiB, small db" % thousands(p["many_files"])}
    for n in p["db_sizes"]:
        cases["dbload-%d" % n] = "%s-entry db only" % thousands(n)
    for name, (value, values) in rss.items():
        case, key = name.split("/", 1)
        out("| %s | %s | %s | %s |" % (cases[case], KEYS.get(key, {
            "fadvise": FADVISE, "plain": PLAIN}.get(key, LOADER + " (empty dir)")),
            thousands(int(value)), ", ".join(str(v) for v in values)))
    out("")
    lines += render_targets(run, h)
    return lines


def render_targets(run, h):
    p, rss = run["parameters"], run["rss"]
    m = lambda group, label: median(run, group, label)
    peak = lambda case, key: rss["%s/%s" % (case, key)][0]
    entries, levels = p["db_entries"], p["depth"] * p["per_level"]
    lines = []
    out = lines.append
    out("%s Ratios and targets" % h)
    out("")
    out("| # | Comparison | Measured | Target | Result |")
    out("|---|---|---:|---|---|")

    def target(number, text, value, goal, ok):
        out("| %s | %s | %s | %s | %s |" % (number, md(text), value, goal,
                                            verdict(ok) if ok is not None else "reported"))

    for scanner, floor in ((A, "floor (mhash)"), (W, "floor (mhash)"),
                           (AC, "floor (libcrypto)"), (WC, "floor (libcrypto)")):
        value = m("a-scanners", floor) / m("a-scanners", scanner)
        target("1", "(a) %s throughput ÷ %s throughput" % (scanner, floor), ratio(value),
               "≥ 0.97", value >= 0.97)
    for tree, group_of in (("(b)", lambda _: "b-many"),
                           ("(a)", lambda scanner: "a-scanners" if scanner in SCANNERS
                            else "a-peers")):
        for scanner in SCANNERS:
            for peer in (SHA1SUM, RHASH, HASHDEEP):
                value = m(group_of(peer), peer) / m(group_of(scanner), scanner)
                if tree == "(b)":
                    must = peer != RHASH or "libcrypto" in scanner
                else:
                    must = "libcrypto" in scanner and peer != RHASH
                target("2", "%s %s time ÷ %s time (> 1: scanner faster)" % (tree, peer, scanner),
                       ratio(value), "> 1" if must else "report", value > 1 if must else None)
    hd_time, hd_rss = m("c-dbload", LOADER), peak("dbload", "hashdeep")
    empty_time = m("c-dbload", A + ", empty tree")
    for key in ("a_mhash", "w_mhash", "a_libcrypto"):
        t = m("c-dbload", KEYS[key] + ", large db only")
        target("3", "(c) %s time ÷ hashdeep -m -k time" % KEYS[key], ratio(t / hd_time),
               "≤ 0.2", t / hd_time <= 0.2)
        value = peak("dbload", key) / hd_rss
        target("3", "(c) %s peak RSS ÷ hashdeep -m -k peak RSS" % KEYS[key], ratio(value),
               "≤ 0.3", value <= 0.3)
        target("3", "(c) %s seconds per entry (whole run ÷ entries; net of the empty-tree run)"
               % KEYS[key], "%.3f µs (%.3f µs net)" % (t / entries * 1e6,
                                                       (t - empty_time) / entries * 1e6),
               "report", None)
        grown = (peak("dbload", key) - peak("empty", key)) * KiB / entries
        target("3", "(c) %s bytes per entry (peak RSS over the empty tree's ÷ entries)"
               % KEYS[key], "%.0f B" % grown, "report", None)
    target("3", "(c) hashdeep -m -k: seconds and peak bytes per entry",
           "%.3f µs, %.0f B" % (hd_time / entries * 1e6, hd_rss * KiB / entries), "report", None)
    for key in ("a_mhash", "w_mhash", "a_libcrypto"):
        empty, few, lots = (m("d-count", "%s, %s" % (KEYS[key], d))
                            for d in ("empty", "few", "many"))
        value = (lots / p["many_files"]) / (few / p["few_files"])
        target("4", "(b) %s per-file time, %s files ÷ %s files" % (
            KEYS[key], thousands(p["many_files"]), thousands(p["few_files"])), ratio(value),
            "0.8 to 1.2", 0.8 <= value <= 1.2)
        net = ((lots - empty) / p["many_files"]) / ((few - empty) / p["few_files"])
        target("4", "(b) the same, each net of the empty-tree run (start-up)", ratio(net),
               "report", None)
    for key, scanner in KEYS.items():
        grown = peak("one", key) - peak("empty", key)
        target("4", "%s peak RSS, one %d MiB file − empty tree" % (
            scanner, p["big_count"] * p["big_size"] // MiB), "%d KiB" % grown, "≤ 2048 KiB",
            grown <= 2048)
    for key in ("a_mhash", "w_mhash", "a_libcrypto"):
        value = m("d-depth", "%s, deep" % KEYS[key]) / m("d-depth", "%s, flat" % KEYS[key])
        target("4", "(d) %s per-file time, %d deep ÷ flat" % (KEYS[key], p["depth"]),
               ratio(value), "≤ 1.00", value <= 1.0)
    value = m("d-depth", "floor (mhash), deep list") / m("d-depth", "floor (mhash), flat list")
    target("4", "(d) floor (mhash) on the same paths, deep ÷ flat", ratio(value), "report", None)
    for key in ("a_mhash", "w_mhash", "a_libcrypto"):
        value = m("d-depth", "%s, sparse" % KEYS[key]) / m("d-depth", "%s, flat" % KEYS[key])
        target("4", "(d) %s per-file time, %s dirs of %d ÷ flat" % (
            KEYS[key], thousands(levels // p["sparse_per_dir"]), p["sparse_per_dir"]),
            ratio(value), "report", None)
    out("")
    return lines


# ---------------------------------------------------------------- cold

def render_cold(run, h):
    p, mach, cache = run["parameters"], run["machine"], run["cache"]
    m = lambda group, label: median(run, group, label)
    lines = []
    out = lines.append
    out("- Processor: %s; %d processors usable; kernel %s" % (mach["model"], mach["usable"],
                                                              mach["kernel"]))
    out("- Block devices: %s" % mach["block_devices"])
    out("- Load average at the start: %s; at the end: %s" % (mach["load_start"],
                                                             mach["load_end"]))
    out("- Programs built from %s; %s; %s; %s" % (mach["source"], mach["rhash"],
                                                  mach["hashdeep"], mach["sha1sum"]))
    out("- Before every timed run: %s. %d rounds of one run per command, each round starting "
        "one command later." % (cache["how"], run["plans"]["cold-many"]["rounds"]))
    check = cache["check"]
    out("- Check that this empties the cache, with cat reading every file of (b) one at a "
        "time: %s s after a fresh start each, then %s s straight after, without one.%s" % (
            ", ".join(seconds(v) for v in check["cold"]), seconds(check["warm"]),
            "" if check["cold_enough"] else " **The runs after a fresh start were not slower: "
            "the cache was not emptied, and the cold figures below are not cold.**"))
    out("")
    trees = (("cold-many", "(b) %s × 4 KiB in %s dirs, %s-entry db" % (
        thousands(p["many_files"]), thousands(p["many_dirs"]), thousands(p["db_entries"]))),
             ("cold-big", "(a) %d × %d MiB" % (p["big_count"], p["big_size"] // MiB)),
             ("warm-many", "(b), page cache warm"))
    out("%s Timings" % h)
    out("")
    out("Every run, in the order they were taken, and the same sorted, so that a series of two "
        "kinds of run shows.")
    out("")
    out("| Tree | Tool | Median s | Runs s, in order | Runs s, sorted |")
    out("|---|---|---:|---|---|")
    for group, tree in trees:
        for label, t in run["groups"][group].items():
            out("| %s | %s | %s | %s | %s |" % (tree, md(label), seconds(t["median"]),
                                                ", ".join(seconds(v) for v in t["times"]),
                                                ", ".join(seconds(v) for v in sorted(t["times"]))))
    out("")
    out("%s Ratios (scanner time ÷ other time; below 1: the scanner is faster)" % h)
    out("")
    out("| Tree | Scanner | ÷ hashdeep | ÷ rhash | ÷ sha1sum | ÷ parallel cat | "
        "÷ plain-read build |")
    out("|---|---|---:|---:|---:|---:|---:|")
    for group, tree in trees[:2]:
        for scanner in (A, AC, FADVISE):
            t = m(group, scanner)
            out("| %s | %s | %s |" % (tree, scanner, " | ".join(
                ratio(t / m(group, other)) for other in (THREADS, RHASH, SHA1SUM, CAT, PLAIN))))
    out("")
    out("Warm cache, small-file tree: default build ÷ plain-read build = %s." % ratio(
        m("warm-many", A) / m("warm-many", PLAIN)))
    out("")
    out("%s Peak memory, small-file tree, cold" % h)
    out("")
    out("| Build | Peak RSS KiB | Runs |")
    out("|---|---:|---|")
    for label, (value, values) in run["rss"].items():
        out("| %s | %s | %s |" % (label, thousands(int(value)),
                                  ", ".join(thousands(v) for v in values)))
    out("")
    return lines


# ---------------------------------------------------------------- share

def render_share(run, h):
    mach, groups, delays = run["machine"], run["groups"], run["delays_us"]
    lines = []
    out = lines.append
    out("- Processor: %s; %d processors usable; kernel %s" % (mach["model"], mach["usable"],
                                                              mach["kernel"]))
    out("- Programs built from %s; %s; %s; %s" % (mach["source"], mach["rhash"],
                                                  mach["hashdeep"], mach["sha1sum"]))
    out("- %s files of 4 KiB in %d directories, mounted through tools/sharefs.c (libfuse's "
        "multithreaded loop, up to 256 requests served at once), which waits the delay before "
        "answering every lookup, getattr, open, read and directory read. Every run has a fresh "
        "mount; %d round(s) of one run per command, each round starting one command later; "
        "medians. \"Direct\": the same commands on the tree itself, warm (%d runs, after one "
        "warm-up run)." % (thousands(run["files"]), run["dirs"], run["rounds"],
                          run["plans"]["direct"]["rounds"]))
    out("")
    out("| Tool | Direct s | " + " | ".join("%g ms s" % (d / 1000) for d in delays)
        + " | 0 ms ÷ direct |")
    out("|---|---:|" + "---:|" * len(delays) + "---:|")
    for label, direct in groups["direct"].items():
        cells = [seconds(groups[str(d)][label]["median"]) for d in delays]
        out("| %s | %s | %s | %s |" % (md(label), seconds(direct["median"]), " | ".join(cells),
                                       ratio(groups["0"][label]["median"] / direct["median"])))
    out("")
    out("The passthrough's own cost is the column \"0 ms\": sharefs with no delay, against the "
        "tree read directly.")
    out("")
    out("| Delay | imgrecover_a ÷ sha1sum | ÷ rhash | ÷ hashdeep | ÷ plain-read build |")
    out("|---|---:|---:|---:|---:|")
    for d in delays:
        g = groups[str(d)]
        own = g[A]["median"]
        out("| %g ms | %s |" % (d / 1000, " | ".join(
            ratio(own / g[other]["median"]) for other in (SHA1SUM, RHASH, THREADS, PLAIN))))
    out("")
    out("Runs, seconds:")
    out("")
    for d in delays:
        for label, t in groups[str(d)].items():
            out("- %g ms, %s: %s" % (d / 1000, md(label),
                                     ", ".join(seconds(v) for v in t["times"])))
    out("")
    return lines


# ---------------------------------------------------------------- restore

RESTORE, COPY, AGAIN = ("imgrecover_restore", "cp --parents --preserve=timestamps, sync",
                        "imgrecover_restore, nothing new")
RESTORE_ROWS = {
    RESTORE: "imgrecover_restore into a new folder",
    COPY: "`cp --parents --preserve=timestamps` of MATCH.log's paths into a new folder, then "
          "`sync`",
    AGAIN: "imgrecover_restore again over the folder it made (nothing new)",
}
RESTORE_TARGET, RESTORE_AIM = 1.5, 1.2


def by_round(figures, runs):
    """The median of each round's runs of one command, in the order the rounds were taken."""
    times = figures["times"]
    return [statistics.median(times[i:i + runs]) for i in range(0, len(times), runs)]


def render_restore(run, h):
    mach, groups, plans = run["machine"], run["groups"], run["plans"]
    new, again = groups["new-folder"], groups["again"]
    runs = plans["new-folder"]["runs"]
    lines = []
    out = lines.append
    out("- Processor: %s; %s cores, %d processors usable; kernel %s" % (
        mach["model"], mach["cores"], mach["usable"], mach["kernel"]))
    out("- Load average (1, 5, 15 min) at the start: %s; at the end: %s" % (
        mach["load_start"], mach["load_end"]))
    out("- The tree and both new folders on one file system: %s; block devices: %s" % (
        run["filesystem"], mach["block_devices"]))
    out("- Programs built from %s; %s; mhash %s; %s; timing: %s" % (
        mach["source"], mach["compiler"], mach["mhash"], mach["cp"], mach["hyperfine"]))
    out("- The tree: %s files of 2 KB to 200 KB in %s directories and %d of %d MiB, %.2f GB "
        "in all, data from /dev/urandom; each file listed under a name of its own in the "
        "database beside it, and MATCH.log written by imgrecover_a. Before the timings an "
        "untimed run of each checks that the restore's files are the copy's, by digest."
        % (thousands(run["files"]), thousands(run["dirs"]), run["big_count"],
           run["big_size"] // MiB, run["bytes"] / 1e9))
    out("- Before every timed run of the first two commands: `%s` (nothing is dropped from "
        "the page cache). %d rounds of %d run(s) per command, taking turns, each round "
        "starting one command later; the restore again: %d rounds of %d run(s) over the "
        "folder an untimed restore made just before, with nothing between its runs. Times "
        "are wall times; CPU is hyperfine's user plus system time of each round." % (
            plans["new-folder"]["prepare"], plans["new-folder"]["rounds"], runs,
            plans["again"]["rounds"], plans["again"]["runs"]))
    out("")
    out("%s Timings" % h)
    out("")
    out("| Command | Median s | Runs s, by round | Fastest s | Slowest s | CPU s, by round |")
    out("|---|---:|---|---:|---:|---|")
    for group in (new, again):
        for label, t in group.items():
            out("| %s | %s | %s | %s | %s | %s |" % (
                RESTORE_ROWS.get(label, md(label)), seconds(t["median"]),
                ", ".join(seconds(v) for v in t["times"]), seconds(t["min"]), seconds(t["max"]),
                ", ".join("%.2f" % v for v in t["cpu"])))
    out("")
    restore_rounds, copy_rounds = by_round(new[RESTORE], runs), by_round(new[COPY], runs)
    labels = list(new)
    value = new[RESTORE]["median"] / new[COPY]["median"]
    out("%s Ratio (restore time ÷ copy time)" % h)
    out("")
    out("| | %s | Medians | Target | Result |" % " | ".join(
        "Round %d (%s first)" % (number + 1, "restore" if labels[number % len(labels)] ==
                                 RESTORE else "copy") for number in range(len(restore_rounds))))
    out("|---|%s---:|---|---|" % ("---:|" * len(restore_rounds)))
    out("| Restore ÷ copy | %s | %s | ≤ %.1f (aim %.1f) | %s |" % (
        " | ".join(ratio(r / c) for r, c in zip(restore_rounds, copy_rounds)), ratio(value),
        RESTORE_TARGET, RESTORE_AIM, verdict(value <= RESTORE_TARGET)))
    out("")
    options = [(flag, run[key] // (MiB if key == "big_size" else 1), default)
               for flag, key, default in (("restore-files", "files", 20_000),
                                          ("restore-big", "big_count", 4),
                                          ("restore-big-mib", "big_size", 100),
                                          ("restore-rounds", "rounds", 3))]
    out("Made with `bench/run --restore%s WORKDIR`%s, then `cp WORKDIR/results/restore-run.json "
        "docs/results/` and `bench/report.py`." % (
            "".join(" --%s %d" % (flag, value) for flag, value, _ in options),
            " (the defaults)" if all(value == default for _, value, default in options) else ""))
    out("")
    return lines


def restore_report(run):
    """The report bench/run prints for its restore run: its title and its tables."""
    lines = ["# imgrecover_restore against a copy (%s)" % run["date"], ""]
    lines += render_restore(run, "##")
    lines.append("Whole run (builds, fixtures, checks, timings): %.1f minutes." % run["minutes"])
    return "\n".join(lines) + "\n"


RENDER = {"warm": render_warm, "cold": render_cold, "share": render_share,
          "restore": render_restore}
QUICK = (" A quick run: small fixtures and few runs, to see that the benchmark works end to end; "
         "its figures are not for reading.")


def run_report(runs, kind):
    """The report bench/run prints for its run of `kind`: its title, the summary of every run
    kept beside it, its tables and how long it took."""
    run = runs[kind]
    lines = ["# " + title(run), ""]
    lines += render_summary(runs, "##")
    lines += RENDER[kind](run, "##")
    lines.append("Whole run (builds, fixtures, checks, timings): %.1f minutes." % run["minutes"])
    return "\n".join(lines) + "\n"


def document_block(runs):
    """What docs/performance.md holds between its markers: the summary and every run's tables."""
    lines = [BEGIN, ""]
    lines += render_summary(runs, "###")
    for kind in KINDS:
        if kind in runs:
            run = runs[kind]
            heading = {"warm": "Warm", "cold": "Cold", "share": "A share with latency",
                       "restore": "The restore"}[kind]
            lines += ["### %s: %s run of %s" % (heading, run["profile"] if kind not in (
                "share", "restore") else "the", run_name(run).split(", ", 1)[1]),
                      "", "Measured on %s.%s" % (run["date"], QUICK if run["profile"] == "quick"
                                                 and kind != "share" else ""), ""]
            lines += RENDER[kind](run, "####")
            lines += ["Whole run (builds, fixtures, checks, timings): %.1f minutes."
                      % run["minutes"], ""]
    lines.append(END)
    return "\n".join(lines)


def write_document(path, runs):
    """Replaces what lies between the markers of `path` by the tables of `runs`."""
    with open(path) as stored:
        text = stored.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit("bench/report.py: %s has no %s ... %s markers" % (path, BEGIN, END))
    text = text[:start] + document_block(runs) + text[end + len(END):]
    with open(path, "w") as out:
        out.write(text)


def chart_python():
    """A Python that has matplotlib: this one, else the system's (a Python of one's own on the
    PATH may lack the Debian package's module). None when there is none."""
    for candidate in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if os.access(candidate, os.X_OK) and subprocess.run(
                [candidate, "-c", "import matplotlib"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


def draw_charts(results_dir, charts_dir):
    """Draws the charts from the runs kept in results_dir with bench/charts.py. Returns False,
    having said how to install matplotlib and draw them later, when it is missing."""
    python = chart_python()
    if python is None:
        print("bench: no charts: matplotlib is missing; install it with\n    sudo apt-get "
              "install python3-matplotlib\nand draw them from the measurements with\n"
              "    bench/charts.py %s %s" % (results_dir, charts_dir), file=sys.stderr)
        return False
    output = subprocess.run([python, os.path.join(REPO, "bench", "charts.py"), results_dir,
                             charts_dir], capture_output=True, text=True)
    if output.returncode != 0:
        sys.exit("bench/charts.py failed:\n" + output.stderr[-2000:])
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results", nargs="?", default=os.path.join(REPO, "docs", "results"),
                        help="the *-run.json files (default: docs/results)")
    parser.add_argument("--doc", default=os.path.join(REPO, "docs", "performance.md"),
                        help="the page whose tables are made (default: docs/performance.md)")
    parser.add_argument("--charts", default=os.path.join(REPO, "docs"),
                        help="where the charts go (default: docs/)")
    options = parser.parse_args()
    runs = load_runs(options.results)
    if not runs:
        sys.exit("bench/report.py: no warm-, cold-, share- or restore-run.json in %s"
                 % options.results)
    write_document(options.doc, runs)
    if not draw_charts(options.results, options.charts):
        sys.exit(1)


if __name__ == "__main__":
    main()
