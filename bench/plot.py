#!/usr/bin/python3
"""Draws the benchmark's results: median wall time on a log scale and peak resident memory
of every program, personlist marked; and, where the results have a scale leg, time per record
against records on log axes, one line per program. Run by bench/run.py with Debian's
interpreter, which sees Debian's python3-matplotlib.

Usage: plot.py RESULTS.json PICTURE.png [SCALE_PICTURE.png]
"""
import json
import sys

try:
    import matplotlib
except ImportError:
    sys.exit("plot.py needs matplotlib (Debian: apt-get install python3-matplotlib)")

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FormatStrFormatter, NullFormatter  # noqa: E402

COLOURS = {"personlist": "#d62728", "floor": "#7f7f7f", "peer": "#1f77b4"}


def main(source, picture, scale_picture=None):
    results = json.load(open(source))
    if scale_picture and "scale" in results:
        draw_scale(results, scale_picture)
    rows = results["main"]["rows"] if "main" in results else []
    if "wine" in results:
        rows += [dict(r, name=f"{r['name']} (Wine)") for r in results["wine"]["rows"]]
    if rows:
        draw_programs(rows, f"Ten million appends and the 892-byte line ({results['machine']['date']})", picture)


def draw_programs(rows, title, picture):
    """Median wall time and peak resident memory of each program, slowest at the top."""
    rows = sorted(rows, key=lambda r: r["median_s"], reverse=True)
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
    figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(picture, dpi=110)


def draw_scale(results, picture):
    entries = [e for e in results["scale"]["entries"] if "skipped" not in e]
    lines = {}
    for e in entries:
        lines.setdefault(e["program"], []).append(e)
    # personlist as in the main picture, the floor in its grey, the peers in shades of blue.
    peer_colours = iter(["#1f77b4", "#17becf", "#9467bd"])
    figure, axis = plt.subplots(figsize=(9, 5.5))
    for key, points in lines.items():
        points.sort(key=lambda e: e["records"])
        kind = points[0]["kind"]
        colour = COLOURS[kind] if kind != "peer" else next(peer_colours)
        axis.plot([e["records"] for e in points], [e["ns_per_record"] for e in points], marker="o",
                  color=colour, linewidth=2.5 if kind == "personlist" else 1.5, label=points[0]["name"],
                  linestyle="--" if key == "floor_process" else "-")
    axis.set_xscale("log")
    axis.set_yscale("log")
    axis.set_xlabel("records appended")
    axis.set_ylabel("median wall time per record (ns), log scale")
    axis.grid(which="major", alpha=0.3)
    axis.yaxis.set_major_formatter(FormatStrFormatter("%g"))
    axis.legend()
    axis.set_title(f"How the cost grows with the records ({results['scale']['date']})")
    figure.tight_layout()
    figure.savefig(picture, dpi=110)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
