"""The scale leg: how the cost of filling a list grows with the number of records, from a
thousand to hundreds of millions, for the program itself (built for each size,
bench/CMakeLists.txt, and at ten million the program as it ships) and the programs it is
measured against.

At each size, rounds of personlist and the huge-page floor, paired; below 10^6 records, where a
run is mostly the process's start, the process floor (the least start-up a program of this job
can have) and two peers in the same rounds. A program that would not fit in the free memory at
a size is skipped there (and marked).
"""
import os
import statistics

import legs
import measure
import report
import stats
import targets

ORDER = 2
TITLE = "Scale"
BY_DEFAULT = True
PREFIX = "scale: "
PRESETS = ("bench",)
RECORD_BYTES = 24
MIB = 1 << 20
# Each size and its rounds, from bench/values.json, which CMake reads too, to build the program
# for each size: many rounds where a run takes a millisecond, few where it takes seconds; at 10^6,
# where personlist runs 2.5-3.5% over the floor against a bound of 5%, enough pairs that the
# interval stays within about 1% of the median; at 10^7, enough that the interval does not reach
# into the slow tail of 41 pairs. From 10^8 records a run now and then takes three times the
# others, for whichever program it is (the host supplying again the pages it took back), so 10^8
# runs enough pairs that the median's interval lies among the others (41 left it reaching from
# 0.86 to 1.15 in one run of four); at 4·10^8 only the peak is judged (targets.py says why),
# which a few rounds decide.
ROUNDS = {int(records): rounds for records, rounds in legs.VALUES["scale"].items()}
SMOKE_SIZES = (10**3, 10**6, 10**7)


def left_out(smoke):
    """The groups a run leaves out by design, whose targets then have no finding: a smoke run's
    sizes past SMOKE_SIZES. (A size whose paired programs do not fit in the free memory is left
    out too, and listed in the results' "left_out".)"""
    return {f"scale {records}" for records in ROUNDS if smoke and records not in SMOKE_SIZES}
# The programs every size pairs. Below PEERS_UP_TO the others join their rounds, so that
# personlist is set against the fastest of them there. From it on they would slow whoever follows
# them (a peer frees tens to hundreds of MiB of 4 KiB pages, priming or not), and the main leg
# measures them all at ten million records.
PAIRED = ("personlist", "floor_huge")
PEERS_UP_TO = 10**6
# What the machine keeps for everything else while a size runs.
SPARE_BYTES = 512 * MIB


def programs(native, records):
    bench = native / "bench"
    own = native / "personlist" if records == 10**7 else bench / f"personlist_at_{records}"
    def program(key, name, executable, kind="peer", growth="moves"):
        return measure.Program(key, name, [str(executable)] + ([] if kind == "personlist" else [str(records)]), kind,
                               records, growth)

    return [program("personlist", "personlist", own, "personlist"),
            program("floor_huge", "floor, huge pages", bench / "floor_huge_pages", "floor"),
            program("floor_process", "process floor", bench / "floor_process", "floor"),
            program("realloc", "std::realloc doubling", bench / "peer_realloc"),
            program("vector", "std::vector, reserve(512), push_back", bench / "peer_vector", growth="copies")]


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def run(b):
    samples, entries = {}, []
    # Where the peak alone is judged (targets.py), the runs have no priming runs: a peak does not
    # depend on what ran before, and at 4·10^8 records a priming run takes as long as the run.
    primed, unprimed = b.processes(), b.processes(primed=False)
    rng = b.rng("scale")  # one generator for both, so that the seed repeats every order
    scheds = {backend: measure.Scheduler(backend, rng, b.progress) for backend in (primed, unprimed)}
    skipped = []
    for records, rounds in ROUNDS.items():
        if b.smoke and records not in SMOKE_SIZES:
            continue
        timed = records not in targets.SCALE_SIZES or records in targets.SCALE_TIME_BOUNDS
        sched = scheds[primed if timed else unprimed]
        fits = []
        for p in programs(b.native, records):
            if p.key not in PAIRED and records >= PEERS_UP_TO:
                continue
            if not os.path.exists(p.command[0]):
                raise FileNotFoundError(f"{p.command[0]} was not built: the scale leg needs it")
            needed = measure.PEAK_FACTOR[p.growth] * records * RECORD_BYTES + SPARE_BYTES
            free = available_bytes()
            if needed > free:
                entries.append({"program": p.key, "name": p.name, "kind": p.kind, "records": records,
                                "skipped": f"needs about {needed / 2**30:.1f} GiB, {free / 2**30:.1f} GiB free"})
            else:
                fits.append(p)
        if not {p.key for p in fits} >= set(PAIRED):
            skipped.append(f"scale {records}")  # its targets cannot be judged on this machine
            continue
        samples[f"scale {records}"] = sched.rounds(f"scale: {records:,} records", fits, b.rounds(rounds))
        entries += size_entries(records, fits, samples)
    return {"programs": {p.key: p.describe() for p in programs(b.native, 10**7)}, "samples": samples,
            "entries": sorted(entries, key=lambda e: (e["records"], e["program"])), "findings": findings(samples),
            "reruns": primed.reruns + unprimed.reruns, "left_out": skipped}


def size_entries(records, fits, samples):
    """One entry per program at a size: the medians, and personlist's paired ratios to the floor."""
    paired = samples[f"scale {records}"]
    out = []
    for p in fits:
        walls = [r[p.key]["wall"] for r in paired]
        entry = {"program": p.key, "name": p.name, "kind": p.kind, "records": records, "runs": len(walls),
                 "median_s": statistics.median(walls),
                 "ns_per_record": 1e9 * statistics.median(walls) / records,
                 "peak_bytes_per_record": statistics.median(r[p.key]["rss_mib"] * MIB for r in paired) / records}
        if p.key == "personlist":
            for field, value in (("x_floor_time", stats.ratio(p.key, "floor_huge")),
                                 ("x_floor_peak", stats.ratio(p.key, "floor_huge", "rss_mib"))):
                entry[field] = dict(stats.finding(stats.per_round(paired, value)), of="pairs")
            if records < PEERS_UP_TO:  # against the fastest of the floor and the peers at this size
                least = min((q for q in fits if q.key in ("floor_huge", "vector", "realloc")),
                            key=lambda q: statistics.median(r[q.key]["wall"] for r in paired))
                entry["x_least"] = dict(stats.finding(stats.per_round(paired, stats.ratio(p.key, least.key))),
                                        of="pairs", detail=least.name)
        out.append(entry)
    return out


def per_record(samples, key, records):
    return [1e9 * r[key]["wall"] / records for r in samples.get(f"scale {records}", []) if key in r]


def findings(samples):
    """Each size's targets, and a larger size's time per record against 10^7's (two groups'
    medians, not pairs: targets.py)."""
    out = {}
    for t in targets.TARGETS:
        if t.leg != "scale" or t.group not in samples:
            continue
        if t.value is not None:
            out[t.key] = targets.judge(t, samples[t.group])
            continue
        key, records = t.key.removeprefix("scale_growth_").rsplit("_", 1)
        base = per_record(samples, key, 10**7)
        if base:
            out[t.key] = dict(stats.ratio_of_medians(per_record(samples, key, int(records)), base),
                              of="runs at the size with fewer")
    return out


def section(leg):
    entries = leg["entries"]
    keys = list(dict.fromkeys(e["program"] for e in entries))
    names = {e["program"]: e["name"] for e in entries}
    by = {(e["program"], e["records"]): e for e in entries}
    lines = ["The program itself, built for each size (at ten million, the program as it ships), against the "
             "huge-page floor in shuffled rounds, below 10^6 records with the process floor and two peers in the "
             "same rounds, each measured run after a priming run but at 4·10^8, where only the peak is judged. Per "
             "size: ns per record (median), peak resident bytes per record; and personlist's time and peak over the "
             "floor's, paired, with the interval, and below 10^6 records its time over the fastest of the floor and "
             "the two peers there. The time is judged up to 10^8 records and shown past that (bench/targets.py says "
             "why).", "",
             "| records | " + " | ".join(names[k] for k in keys) + " | personlist ÷ floor: time | peak | "
             "personlist ÷ the fastest of the floor, std::vector and std::realloc |",
             "|---|" + "---|" * (len(keys) + 3)]
    for records in sorted({e["records"] for e in entries}):
        cells = []
        for k in keys:
            e = by.get((k, records))
            if e is None:
                cells.append("")
            elif "skipped" in e:
                cells.append(f"skipped: {e['skipped']}")
            else:
                cells.append(f"{e['ns_per_record']:.2f} ns, {e['peak_bytes_per_record']:.1f} B")
        own = by.get(("personlist", records), {})
        ratios = [report.figure_text(own[f], "×") if f in own else ""
                  for f in ("x_floor_time", "x_floor_peak", "x_least")]
        lines.append(f"| {records:,} | " + " | ".join(cells + ratios) + " |")
    return lines
