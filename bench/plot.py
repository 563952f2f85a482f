#!/usr/bin/python3
"""Draws the benchmark's results: median wall time on a log scale and peak resident memory
of every program, personlist marked. Run by bench/run.py with Debian's interpreter, which
sees Debian's python3-matplotlib.

Usage: plot.py RESULTS.json PICTURE.png
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullFormatter  # noqa: E402

COLOURS = {"personlist": "#d62728", "floor": "#7f7f7f", "peer": "#1f77b4"}


def main(source, picture):
    results = json.load(open(source))
    rows = [dict(r, name=r["name"]) for r in results["native"]["rows"]]
    if "wine" in results:
        rows += [dict(r, name=f"{r['name']} (Wine)") for r in results["wine"]["rows"]]
    rows.sort(key=lambda r: r["median_s"], reverse=True)

    figure, (times, memory) = plt.subplots(1, 2, figsize=(13, 0.32 * len(rows) + 1.6), sharey=True,
                                           gridspec_kw={"width_ratios": [3, 2]})
    names = [r["name"] for r in rows]
    colours = [COLOURS[r["kind"]] for r in rows]
    times.barh(names, [r["median_s"] for r in rows], color=colours)
    times.set_xscale("log")
    times.xaxis.set_major_locator(FixedLocator([0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5]))
    times.xaxis.set_major_formatter(FormatStrFormatter("%g"))
    times.xaxis.set_minor_formatter(NullFormatter())
    times.set_xlabel("median wall time (s), log scale")
    memory.barh(names, [r["peak_mib"] for r in rows], color=colours)
    memory.set_xlabel("peak resident memory (MiB)")
    for axis in (times, memory):
        axis.grid(axis="x", alpha=0.3)
    for label, row in zip(times.get_yticklabels(), rows):
        if row["kind"] == "personlist":
            label.set_fontweight("bold")
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in COLOURS.values()]
    memory.legend(handles, ["personlist", "floor", "other programs"], loc="upper right")
    figure.suptitle(f"Ten million appends and the 892-byte line ({results['machine']['date']})")
    figure.tight_layout()
    figure.savefig(picture, dpi=110)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
