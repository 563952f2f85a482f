"""The main leg: the program as it ships at ten million records, in interleaved rounds with
the floors and every peer (the standard containers under each allocator, with and without the
allocator's huge-page switch), and the least address-space and data limits under which each
program finishes.
"""
import statistics
import sys
from pathlib import Path

import limits
import measure
import report
import stats
import targets

ORDER = 1
TITLE = "Native"
BY_DEFAULT = True
PREFIX = ""
PRESETS = ("bench",)
# Rounds of each group, paired where a target asks (bench/RESULTS.md has the figures). personlist
# lies about 1% above the huge-page floor, so the huge group runs the two alone, in cheap rounds,
# 600 of which keep the interval within about 0.4% of the median. The leads group sets them
# against the fastest peers, which personlist leads by milliseconds, far beyond its noise. In 4 KiB pages
# a run's time varies more (its 59,000 faults), but personlist lies within 3% of the batched floor
# against a bound of 10%: 40 pairs. The peers' group only picks the fastest; the vector group runs
# the first-touch floor too, for the cost of a fault.
ROUNDS = {"small": 40, "peers": 3, "huge": 600, "leads": 100, "vector": 7}
# The peers a smoke run keeps: the plain containers, and the tuned one that is fastest here.
SMOKE_PEERS = ("vector", "realloc", "realloc_hugetlb")


def programs(b):
    native = b.native
    refuse = [str(native / "bench" / "without_huge_pages")]

    def at(name):
        return str(native / "bench" / name)

    def program(key, name, command, env=None, kind="peer", tuned=False, growth="copies"):
        return measure.Program(key, name, command, kind, b.records, growth, env, tuned)

    hugetlb = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}
    found = [
        program("personlist", "personlist", [str(native / "personlist")], kind="personlist", growth="moves"),
        program("personlist_refused", "personlist, huge pages refused", refuse + [str(native / "personlist")],
                kind="personlist", growth="moves"),
        program("floor_huge", "floor, huge pages", [at("floor_huge_pages")], kind="floor", growth="moves"),
        program("floor_process", "process floor: huge pages, static, nothing else", [at("floor_process")],
                kind="floor", growth="moves"),
        program("floor_batched", "floor, 4 KiB pages, batched residency", refuse + [at("floor_small_pages_batched")],
                kind="floor", growth="moves"),
        program("floor_first_touch", "floor, 4 KiB pages, first touch", refuse + [at("floor_small_pages")],
                kind="floor", growth="moves"),
        program("vector", "std::vector, reserve(512), push_back", [at("peer_vector")]),
        program("realloc", "std::realloc doubling", [at("peer_realloc")], growth="moves"),
        program("boost_vector", "boost::container::vector", [at("peer_boost_vector")]),
        program("vector_hugetlb", "std::vector, glibc.malloc.hugetlb=1", [at("peer_vector")], hugetlb, tuned=True),
        program("realloc_hugetlb", "std::realloc, glibc.malloc.hugetlb=1", [at("peer_realloc")], hugetlb,
                tuned=True),
    ]
    # tcmalloc has no huge-page switch of its own to try.
    for allocator, switch in (("jemalloc", {"MALLOC_CONF": "thp:always"}),
                              ("mimalloc", {"MIMALLOC_LARGE_OS_PAGES": "1"}), ("tcmalloc", None)):
        for peer, what in (("vector", "std::vector"), ("realloc", "std::realloc")):
            command = [at(f"peer_{peer}_{allocator}")]
            found.append(program(f"{peer}_{allocator}", f"{what} under {allocator}", command))
            if switch:
                setting = ", ".join(f"{k}={v}" for k, v in switch.items())
                found.append(program(f"{peer}_{allocator}_tuned", f"{what} under {allocator}, {setting}", command,
                                     switch, tuned=True))
    present = [p for p in found if Path(p.command[-1]).exists()]
    for p in found:
        if p not in present:
            print(f"note: {p.name} is left out: {p.command[-1]} was not built", file=sys.stderr)
    if b.smoke:
        present = [p for p in present if p.kind != "peer" or p.key in SMOKE_PEERS]
    return present


def run(b):
    every = programs(b)
    by = {p.key: p for p in every}
    backend = b.processes()
    sched = measure.Scheduler(backend, b.rng("main"), b.progress)
    b.progress("main: checking every program's output, one run each")
    sched.warm_up(every)
    groups, findings = {}, {}

    def group(key, members, ctx=None, detail=None):
        groups[key] = sched.rounds(f"main: {key}", members, b.rounds(ROUNDS[key]))
        findings.update(targets.findings("main", key, groups[key], ctx, detail))

    group("small", [by["floor_batched"], by["personlist_refused"]])
    peers = [p for p in every if p.kind == "peer"]
    group("peers", [by["personlist"], by["floor_process"]] + peers)

    def peer_median(p):
        return statistics.median(r[p.key]["wall"] for r in groups["peers"])

    fastest = min(peers, key=peer_median)
    tuned = min((p for p in peers if p.tuned), key=peer_median, default=fastest)
    context = {"fastest": fastest.key, "tuned": tuned.key}
    group("huge", [by["floor_huge"], by["personlist"]])
    group("leads", [by["floor_huge"], by["personlist"]] + list(dict.fromkeys([fastest, tuned])), context,
          {"fastest_peer": fastest.name, "tuned_lead": tuned.name})
    group("vector", [by["floor_huge"], by["personlist"], by["vector"], by["floor_first_touch"]])

    table = stats.rows(every, groups, "floor_huge")
    row = {r["key"]: r for r in table}
    fault_us = 1e6 * (row["floor_first_touch"]["median_s"] - row["floor_huge"]["median_s"]) / max(
        1, row["floor_first_touch"]["minor_faults"] - row["floor_huge"]["minor_faults"])

    b.progress("main: the least address-space and data limits under which each program finishes")
    least = limits.least_limits([by["personlist"]] if b.smoke else every, backend.environment,
                                ("address space", "data"), b.expected, b.progress)
    for r in table:
        r["least_limits_mib"] = least.get(r["key"], {"address space": None, "data": None})
    findings["least_address_space"] = stats.single(least["personlist"]["address space"], "by bisection")
    findings["least_data"] = stats.single(least["personlist"]["data"], "by bisection")
    return {"programs": {p.key: p.describe() for p in every}, "samples": groups, "context": context, "rows": table,
            "findings": findings, "fault_us": fault_us, "reruns": backend.reruns,
            "limits_range": [limits.LOWEST_MIB, limits.HIGHEST_MIB]}


def section(leg):
    lines = ["A floor is the least any program can do for this job: the final storage mapped once and each record "
             "written once, with nothing grown and nothing moved. Here a 4 KiB page fault costs about "
             f"**{leg['fault_us']:.2f} µs** (the first-touch floor's time over the huge-page floor's, per extra "
             "fault); it differs between machines of the same kind, so ratios to floors measured in the same run "
             "carry over to another machine, and absolute times do not.", ""]
    lines += report.program_table(leg["rows"])
    lines += ["", "### Least limit to finish", "",
              "The smallest limit, in MiB, under which each program still writes the 892-byte line and exits 0, "
              f"found by bisection between {leg['limits_range'][0]} and {leg['limits_range'][1]} MiB (RLIMIT_AS and "
              "RLIMIT_DATA, set in the child). The records themselves are 229 MiB; an address-space limit counts "
              "every mapping, reservations without access too, and a data limit counts writable private mappings.",
              ""]
    lines += report.limits_table(leg["rows"], ["address space", "data"], *leg["limits_range"])
    lines += ["", "![Median wall time and peak resident memory of every program](results.svg)"]
    return lines
