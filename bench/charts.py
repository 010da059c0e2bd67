#!/usr/bin/env python3
"""The benchmark's charts, drawn with matplotlib from the measurements bench/run kept.

    bench/charts.py RESULTS_DIR CHARTS_DIR

Reads warm-run.json, cold-run.json and share-run.json from RESULTS_DIR (whichever exist;
bench/run writes them beside hyperfine's JSON) and writes one SVG per question into
CHARTS_DIR: perf-large-files.svg, perf-small-files.svg, perf-database-load.svg,
perf-tree-shape.svg and perf-share.svg. Every bar is a median, labelled with its value, with a
whisker from the fastest to the slowest run; a tool has the same colour in every chart; the
background is white, so the charts read on a light and on a dark page alike. Each chart names
the run and the commit it was measured on. bench/run calls this at the end of every run.
"""

import json
import os
import sys
import textwrap

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# Text stays text in the SVG; the ids and the metadata do not change from one drawing of the
# same figures to the next.
matplotlib.rcParams.update({
    "svg.fonttype": "none",
    "svg.hashsalt": "imgrecover-bench",
    "font.size": 9,
    "font.family": "DejaVu Sans",
    "axes.edgecolor": "#333333",
    "axes.labelcolor": "#111111",
    "text.color": "#111111",
    "xtick.color": "#111111",
    "ytick.color": "#111111",
    "axes.spines.top": False,
    "axes.spines.right": False,
})

# One colour per tool, in every chart (on white; none is too light to see).
COLOURS = {
    "a_mhash": "#0072B2",
    "w_mhash": "#56B4E9",
    "a_libcrypto": "#6A3D9A",
    "w_libcrypto": "#B294C7",
    "fadvise": "#009E73",
    "w_fadvise": "#66C2A4",
    "plain": "#8C6D31",
    "w_plain": "#C7A76C",
    "floor_mhash": "#4D4D4D",
    "floor_libcrypto": "#9A9A9A",
    "sha1sum": "#E69F00",
    "rhash": "#D55E00",
    "hashdeep": "#CC79A7",
    "hashdeep_threads": "#882255",
    "cat": "#1B1B1B",
}


def tool_of(label):
    """The tool a command's label names, whatever the fixture or option after it."""
    for marker, tool in (("fadvise build", "fadvise"), ("plain-read build", "plain")):
        if marker in label:
            return ("w_" if label.startswith("imgrecover_w") else "") + tool
    for prefix, tool in (
            ("imgrecover_a (mhash)", "a_mhash"), ("imgrecover_w (mhash)", "w_mhash"),
            ("imgrecover_a (libcrypto)", "a_libcrypto"),
            ("imgrecover_w (libcrypto)", "w_libcrypto"),
            ("floor (mhash)", "floor_mhash"), ("floor (libcrypto)", "floor_libcrypto"),
            ("find | xargs sha1sum", "sha1sum"), ("rhash", "rhash"),
            ("hashdeep -j0", "hashdeep"), ("hashdeep", "hashdeep_threads"),
            ("parallel cat", "cat")):
        if label.startswith(prefix):
            return tool
    return None


# The commands timed side by side warm and cold on the small-file tree.
SIDE = ["imgrecover_a (mhash)", "imgrecover_w (mhash)", "imgrecover_a (libcrypto)",
        "imgrecover_a (mhash), fadvise build", "imgrecover_a (mhash), plain-read build",
        "find | xargs sha1sum", "rhash -r --sha1", "hashdeep -r -c sha1 (a thread per core)",
        "parallel cat (floor)"]


def colour(label):
    return COLOURS.get(tool_of(label), "#777777")


def load(results_dir, name):
    path = os.path.join(results_dir, name + "-run.json")
    if not os.path.exists(path):
        return None
    with open(path) as stored:
        return json.load(stored)


def provenance(run):
    """One line naming the run: its kind and size, the commit, the date and the machine."""
    if run["kind"] == "share":
        size = "share run (%s files, %d round(s))" % ("{:,}".format(run["files"]),
                                                      run["rounds"])
    elif run["profile"] == "quick":
        size = "quick run (small fixtures, few runs: not for reading)"
    else:
        size = "%s run" % run["profile"]
    machine = run["machine"]
    return "bench/run, %s; commit %s%s; %s; %s, %d processors usable, kernel %s" % (
        size, run["commit"], " with uncommitted changes" if run["dirty"] else "", run["date"],
        machine["model"], machine["usable"], machine["kernel"])


def seconds_text(value):
    if value >= 10:
        return "%.1f s" % value
    if value >= 0.1:
        return "%.2f s" % value
    return "%.1f ms" % (value * 1000)


SPREAD = "Bars: medians; whiskers: the fastest to the slowest run; dots: every run."


def finish(figure, path, notes, top=1.0):
    """Lays the figure out above its notes (wrapped to its width), and writes it."""
    width, height = figure.get_size_inches()
    lines = []
    for note in notes:
        lines += textwrap.wrap(note, int(width * 19))
    figure.tight_layout(rect=(0, (len(lines) * 0.13 + 0.08) / height, 1, top))
    figure.text(0.01, 0.01, "\n".join(lines), fontsize=7, color="#333333", ha="left",
                va="bottom")
    figure.savefig(path, format="svg", facecolor="white", edgecolor="white",
                   metadata={"Date": None, "Creator": "bench/charts.py"})
    plt.close(figure)


def bars(axis, entries, unit_text, scale=1.0, value_text=seconds_text):
    """Horizontal bars, one per (label, timing): the median, a whisker from the fastest to
    the slowest run, the median written at the bar's end. The first entry is at the top."""
    labels = [label for label, _ in entries]
    medians = [t["median"] * scale for _, t in entries]
    low = [(t["median"] - t["min"]) * scale for _, t in entries]
    high = [(t["max"] - t["median"]) * scale for _, t in entries]
    places = list(range(len(entries)))[::-1]
    axis.barh(places, medians, color=[colour(label) for label in labels], height=0.7,
              xerr=[low, high], error_kw={"ecolor": "#222222", "elinewidth": 0.8,
                                          "capsize": 2})
    for place, (_, t) in zip(places, entries):
        axis.scatter([v * scale for v in t["times"]], [place] * len(t["times"]), s=7,
                     color="white", edgecolors="#222222", linewidths=0.6, zorder=3)
    axis.set_yticks(places)
    axis.set_yticklabels(labels)
    axis.set_xlabel(unit_text)
    largest = max(m + h for m, h in zip(medians, high)) if medians else 1
    for place, median, extra in zip(places, medians, high):
        axis.text(median + extra + largest * 0.01, place, value_text(median), va="center",
                  fontsize=8)
    axis.set_xlim(0, largest * 1.22)
    axis.grid(axis="x", color="#DDDDDD", linewidth=0.6)
    axis.set_axisbelow(True)


def group_entries(run, group, order=None):
    timings = run["groups"].get(group, {})
    labels = order if order is not None else list(timings)
    return [(label, timings[label]) for label in labels if label in timings]


def large_files(warm, path):
    p = warm["parameters"]
    entries = group_entries(warm, "a-scanners") + group_entries(warm, "a-peers")
    figure, axis = plt.subplots(figsize=(8, 0.34 * len(entries) + 1.6))
    bars(axis, entries, "seconds")
    # The floors as lines through every bar, named above the plot.
    for index, label in enumerate(("floor (mhash)", "floor (libcrypto)")):
        floor = warm["groups"]["a-scanners"].get(label)
        if floor is not None:
            axis.axvline(floor["median"], color=colour(label), linestyle="--", linewidth=1.1)
            axis.text(floor["median"], 1.01 + 0.05 * index, "SHA-1 floor, %s" % label[7:-1],
                      transform=axis.get_xaxis_transform(), ha="center", va="bottom",
                      fontsize=7.5, color="#333333")
    axis.set_title("Large files, warm page cache: %d files of %d MiB, seconds per tool"
                   % (p["big_count"], p["big_size"] >> 20), loc="left", pad=30)
    finish(figure, path, [provenance(warm), SPREAD + " Peers single-threaded (hashdeep -j0). "
                          "Floors: the scanner's own open and digest of each file, without "
                          "the walk (dashed lines: their medians)."])


def small_files(warm, cold, path):
    p = warm["parameters"] if warm else cold["parameters"]
    panels = [("warm page cache", warm, "b-many"), ("cold: nothing cached before each run",
                                                     cold, "cold-many")]
    # The commands of the cold comparison, in its order; the warm panel shows the same ones.
    order = list(cold["groups"]["cold-many"]) if cold else [
        label for label in warm["groups"]["b-many"] if label in SIDE]
    figure, axes = plt.subplots(1, 2, figsize=(11, 0.34 * len(order) + 1.8), sharey=True)
    for axis, (title, run, group) in zip(axes, panels):
        if run is None or group not in run["groups"]:
            axis.text(0.5, 0.5, "not measured in this work directory:\nbench/run --cold "
                      "WORKDIR (root)", ha="center", va="center", transform=axis.transAxes,
                      color="#444444")
            axis.set_xticks([])
            axis.set_title(title, loc="left")
            continue
        bars(axis, group_entries(run, group, order), "seconds")
        axis.set_title(title, loc="left")
    figure.suptitle("Small files: %s files of %d KiB in %s directories, %s-entry database, "
                    "seconds per tool" % ("{:,}".format(p["many_files"]), p["small_size"] >> 10,
                                          "{:,}".format(p["many_dirs"]),
                                          "{:,}".format(p["db_entries"])), x=0.01, ha="left")
    notes = ["warm: " + provenance(warm)] if warm else []
    notes.append("cold: " + provenance(cold) if cold else "cold: no cold run")
    notes.append(SPREAD + " hashdeep with its default threads (one per core); parallel cat: "
                 "find | xargs -P16 -n 500 cat, the device's floor.")
    finish(figure, path, notes, top=0.93)


def database_load(warm, path):
    p = warm["parameters"]
    sizes = sorted(p["db_sizes"] + [p["db_entries"]])
    tools = ["imgrecover_a (mhash)", "imgrecover_w (mhash)", "imgrecover_a (libcrypto)",
             "hashdeep -j0 -c sha1 -m -k"]
    keys = ["a_mhash", "w_mhash", "a_libcrypto", "hashdeep"]

    def timing(tool, entries):
        if entries == p["db_entries"]:
            label = tool if tool.startswith("hashdeep") else tool + ", large db only"
            return warm["groups"]["c-dbload"].get(label)
        return warm["groups"].get("c-growth", {}).get("%s, %s entries" % (
            tool, "{:,}".format(entries)))

    def memory(key, entries):
        case = "dbload" if entries == p["db_entries"] else "dbload-%d" % entries
        value = warm["rss"].get("%s/%s" % (case, key))
        return value[0] / 1024 if value else None

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    width = 0.8 / len(tools)
    for index, (tool, key) in enumerate(zip(tools, keys)):
        places = [s + (index - (len(tools) - 1) / 2) * width for s in range(len(sizes))]
        times = [timing(tool, n) for n in sizes]
        medians = [t["median"] if t else 0 for t in times]
        spread = [[t["median"] - t["min"] if t else 0 for t in times],
                  [t["max"] - t["median"] if t else 0 for t in times]]
        left.bar(places, medians, width, yerr=spread, color=colour(tool), label=tool,
                 error_kw={"ecolor": "#222222", "elinewidth": 0.8, "capsize": 2})
        for x, value, extra in zip(places, medians, spread[1]):
            if value:
                left.text(x, (value + extra) * 1.1, seconds_text(value), ha="center",
                          fontsize=6.5, rotation=90, va="bottom")
        peaks = [memory(key, n) or 0 for n in sizes]
        right.bar(places, peaks, width, color=colour(tool), label=tool)
        for x, value in zip(places, peaks):
            if value:
                right.text(x, value * 1.08, "%.1f MiB" % value, ha="center", fontsize=6.5,
                           rotation=90, va="bottom")
    for axis, title, unit in ((left, "time to load", "seconds (log scale)"),
                              (right, "peak memory", "MiB, peak resident set (log scale)")):
        axis.set_yscale("log")
        axis.set_xticks(range(len(sizes)))
        axis.set_xticklabels(["{:,}".format(n) for n in sizes])
        axis.set_xlabel("entries in the database")
        axis.set_ylabel(unit)
        axis.set_title(title, loc="left")
        low, high = axis.get_ylim()
        axis.set_ylim(low, high * 4)
        axis.grid(axis="y", color="#DDDDDD", linewidth=0.6)
        axis.set_axisbelow(True)
    left.legend(fontsize=7.5, loc="upper left", facecolor="white")
    figure.suptitle("Database load: imgrecover with quarrowfix.dat alone in its directory "
                    "against hashdeep loading the same digests as a known-file list",
                    x=0.01, ha="left")
    finish(figure, path, [provenance(warm), SPREAD + " The scanners' time includes digesting "
                          "the database file itself, the one file of their walk. Peak memory: "
                          "the median of %d run(s) of /usr/bin/time -v per point."
                          % p["rss_runs"]], top=0.94)


def tree_shape(warm, path):
    p = warm["parameters"]
    files = p["depth"] * p["per_level"]
    shapes = [("deep", "%d levels deep, %d files in each" % (p["depth"], p["per_level"])),
              ("flat", "%d directories side by side, %d files in each" % (p["depth"],
                                                                          p["per_level"])),
              ("sparse", "%s small directories, %d files in each" % (
                  "{:,}".format(files // p["sparse_per_dir"]), p["sparse_per_dir"]))]
    tools = ["imgrecover_a (mhash)", "imgrecover_w (mhash)", "imgrecover_a (libcrypto)",
             "floor (mhash)"]
    group = warm["groups"]["d-depth"]
    figure, axis = plt.subplots(figsize=(9, 4))
    width = 0.8 / len(tools)
    for index, tool in enumerate(tools):
        places = [s + (index - (len(tools) - 1) / 2) * width for s in range(len(shapes))]
        suffix = " list" if tool.startswith("floor") else ""
        times = [group.get("%s, %s%s" % (tool, shape, suffix)) for shape, _ in shapes]
        scale = 1e6 / files
        medians = [t["median"] * scale if t else 0 for t in times]
        spread = [[(t["median"] - t["min"]) * scale if t else 0 for t in times],
                  [(t["max"] - t["median"]) * scale if t else 0 for t in times]]
        axis.bar(places, medians, width, yerr=spread, color=colour(tool),
                 label=tool + (", the same files by path from a list" if suffix else ""),
                 error_kw={"ecolor": "#222222", "elinewidth": 0.8, "capsize": 2})
        for x, value, extra in zip(places, medians, spread[1]):
            if value:
                axis.text(x, value + extra, "%.1f" % value, ha="center", va="bottom",
                          fontsize=7)
    axis.set_xticks(range(len(shapes)))
    axis.set_xticklabels([text for _, text in shapes], fontsize=8)
    axis.set_ylabel("µs per file (whole run ÷ files)")
    axis.set_title("The walk's cost per file against the tree's shape: %s files of %d KiB, "
                   "warm" % ("{:,}".format(files), p["small_size"] >> 10), loc="left")
    low, high = axis.get_ylim()
    axis.set_ylim(0, high * 1.35)
    axis.legend(fontsize=7.5, loc="upper left", ncol=2, facecolor="white")
    axis.grid(axis="y", color="#DDDDDD", linewidth=0.6)
    axis.set_axisbelow(True)
    finish(figure, path, [provenance(warm), SPREAD + " The scanners walk the tree; the floor "
                          "opens the same files by their paths from a list, without a walk."])


def share(run, path):
    delays = run["delays_us"]
    count = max(len(run["groups"][str(d)]) for d in delays)
    figure, axes = plt.subplots(1, len(delays), figsize=(4.2 * len(delays) + 2.5,
                                                         0.34 * count + 1.8), sharey=True)
    if len(delays) == 1:
        axes = [axes]
    order = list(run["groups"][str(delays[0])])
    for axis, delay in zip(axes, delays):
        bars(axis, group_entries(run, str(delay), order), "seconds")
        axis.set_title("%s ms per request" % ("%g" % (delay / 1000)), loc="left")
    figure.suptitle("A share with latency: %s files of %d KiB in %d directories through "
                    "sharefs, a fresh mount for every run, seconds per tool" % (
                        "{:,}".format(run["files"]), run["file_size"] >> 10, run["dirs"]),
                    x=0.01, ha="left")
    finish(figure, path, [provenance(run), SPREAD + " sharefs waits the delay before "
                          "answering every lookup, getattr, open, read and directory read; "
                          "hashdeep with its default threads."], top=0.93)


def draw(results_dir, charts_dir):
    """Draws every chart that the measurements in `results_dir` allow. Returns the paths."""
    os.makedirs(charts_dir, exist_ok=True)
    warm, cold = load(results_dir, "warm"), load(results_dir, "cold")
    shared = load(results_dir, "share")
    written = []

    def chart(name, function, *runs):
        target = os.path.join(charts_dir, name)
        function(*runs, target)
        written.append(target)

    if warm:
        chart("perf-large-files.svg", large_files, warm)
    if warm or cold:
        chart("perf-small-files.svg", small_files, warm, cold)
    if warm:
        chart("perf-database-load.svg", database_load, warm)
        chart("perf-tree-shape.svg", tree_shape, warm)
    if shared:
        chart("perf-share.svg", share, shared)
    return written


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: bench/charts.py RESULTS_DIR CHARTS_DIR")
    for written_path in draw(sys.argv[1], sys.argv[2]):
        print(written_path)
