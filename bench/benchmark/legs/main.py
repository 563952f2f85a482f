"""The main leg: the program as it ships, in interleaved rounds with the floors and every peer
(bench/benchmark/native.py), and the least address-space and data limits under which each program finishes.
"""
import statistics

from .. import native, picture, stats, tables
from ..measure import Group

ORDER = 1
TITLE = "Native"
BY_DEFAULT = True
PREFIX = ""
PRESETS = ("bench",)


def fastest_peers(rounds, programs):
    """The fastest peer and the fastest tuned one (the fastest of all where none is tuned)."""
    peers = [p for p in programs.values() if p.kind == "peer"]

    def median(p):
        return statistics.median(r[p.key]["wall"] for r in rounds)

    fastest = min(peers, key=median)
    tuned = min((p for p in peers if p.tuned), key=median, default=fastest)
    return {"fastest": fastest.key, "tuned": tuned.key, "fastest_name": fastest.name, "tuned_name": tuned.name}


# The rounds of each group, paired where a target asks, are as many as keep each target's interval
# clear of its bound in the figures of bench/results/RESULTS.md: the huge group's two programs lie
# close together against a tight bound, in cheap rounds, so it runs the most; the leads group sets
# personlist against the fastest peers, which it leads far beyond its noise; runs in 4 KiB pages
# vary more but lie far within their bound. The peers group only picks the fastest. The vector group
# runs the first-touch floor too, for the cost of a fault, and enough rounds that the few runs the
# host stalls (now and then one takes ten times the others, whichever program it is) cannot carry
# the interval past its bound: with 7, one such run of personlist's did.
GROUPS = (
    Group("small", ("floor_batched", "personlist_refused"), 40, label="huge pages refused"),
    Group("peers", lambda found, _: ["floor_process", "personlist"] + [k for k, p in found.items() if p.kind == "peer"],
          3, learn=fastest_peers),
    Group("huge", ("floor_huge", "personlist"), 600, label="huge pages"),
    Group("leads", lambda _, c: ["floor_huge", "personlist", c["fastest"], c["tuned"]], 100),
    Group("vector", ("floor_huge", "personlist", "vector", "floor_first_touch"), 15),
)


def programs(b, records):
    return native.programs(b, records)


def run(b, measured):
    """The programs' table, the cost of a fault, and the least limits by bisection."""
    every = list(measured["programs"].values())
    table = stats.rows(every, measured["samples"], "floor_huge")
    row = {r["key"]: r for r in table}
    fault_us = 1e6 * (row["floor_first_touch"]["median_s"] - row["floor_huge"]["median_s"]) / max(
        1, row["floor_first_touch"]["minor_faults"] - row["floor_huge"]["minor_faults"])
    least = b.least_limits(every, ("address space", "data"))
    for r in table:
        if r["key"] in least:
            r["least_limits_mib"] = least[r["key"]]
    return {"rows": table, "fault_us": fault_us, "records_mib": b.records * b.record_bytes / 2**20,
            "limits_range": b.limits_range,
            "findings": {"least_address_space": stats.single(least["personlist"]["address space"], "by bisection"),
                         "least_data": stats.single(least["personlist"]["data"], "by bisection")}}


def section(leg):
    lines = ["A floor is the least any program can do for this job: the final storage mapped once and each record "
             "written once, with nothing grown and nothing moved. Here a 4 KiB page fault costs about "
             f"**{leg['fault_us']:.2f} µs** (the first-touch floor's time over the huge-page floor's, per extra "
             "fault); it differs between machines of the same kind, so ratios to floors measured in the same run "
             "carry over to another machine, and absolute times do not.", ""]
    lines += tables.program_table(leg["rows"])
    lines += ["", "### Least limit to finish", "",
              "The smallest limit, in MiB, under which each program still writes the 892-byte line and exits 0, "
              f"found by bisection between {leg['limits_range'][0]} and {leg['limits_range'][1]} MiB (RLIMIT_AS and "
              f"RLIMIT_DATA, set in the child), where a smoke run bisects personlist's alone. The records themselves "
              f"are {leg['records_mib']:.0f} MiB; an address-space limit counts every mapping, reservations without "
              "access too, and a data limit counts writable private mappings.", ""]
    lines += tables.limits_table(leg["rows"], ["address space", "data"], *leg["limits_range"])
    return lines + ["", "![Median wall time and peak resident memory of every program](results.svg)"]


def pictures(results):
    """bench/results/results.svg: this leg's programs and the Wine leg's executables."""
    leg = results["main"]
    rows = leg["rows"] + [dict(r, name=f"{r['name']} (Wine)") for r in results.get("wine", {}).get("rows", [])]
    records = leg["groups"]["huge"]["records"]
    return {"results.svg": picture.bars(rows, f"{records:,} appends and the 892-byte line ({leg['date']})")}
