"""The scale leg: how the cost of filling a list grows with the number of records, from a
thousand to hundreds of millions, for personlist's own list (the program's loop, in a bench-only
executable that takes the count) and the programs it is measured against.

Used by run.py, through the measuring core: at each size, interleaved rounds with a priming run
before each measured one. Large sizes get fewer rounds, a program whose runs at a size have
taken BUDGET_S sits out that size's later rounds (marked "cut"), and a size a program would
not fit in the free memory is skipped (and marked).
"""
import os
import statistics

import measure
import stats
from expected import expected_head

RECORD_BYTES = 24
MIB = 1 << 20
# Rounds by size: many where a run takes a millisecond, few where it takes seconds.
SIZES = [(10**3, 21), (10**4, 21), (10**5, 15), (10**6, 15), (10**7, 11), (10**8, 7), (4 * 10**8, 6)]
BUDGET_S = 12
# The peak memory of each kind of program, as a multiple of its records: a list that copies into
# storage twice the size holds both at once, one that moves pages holds one and a little more.
PEAK_FACTOR = {"copies": 1.4, "moves": 1.05}
# The peers run up to this size: past it one run of theirs takes a minute, and their curve is
# plain by then; personlist and the floor go on to the largest size.
PEERS_UP_TO = 10**8
# What the machine keeps for everything else while a size runs.
SPARE_BYTES = 512 * MIB


def programs(bench_dir, records):
    def program(key, name, executable, kind, growth):
        return measure.Program(key, name, [str(bench_dir / executable), str(records)], None, kind, False, records,
                               growth)

    return [
        program("personlist", "personlist's list", "personlist_scale", "personlist", "moves"),
        program("floor_huge", "floor, huge pages", "floor_huge_pages", "floor", "moves"),
        program("realloc", "std::realloc doubling", "peer_realloc", "peer", "moves"),
        program("vector", "std::vector, reserve(512), push_back", "peer_vector", "peer", "copies"),
    ]


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def measure_sizes(bench_dir, primer, progress):
    """Every size's rounds, and what was skipped."""
    samples, skipped = {}, []
    for records, count in SIZES:
        fits = []
        for p in programs(bench_dir, records):
            if not os.path.exists(p.command[0]) or (p.kind == "peer" and records > PEERS_UP_TO):
                continue
            needed = PEAK_FACTOR[p.growth] * records * RECORD_BYTES + SPARE_BYTES
            free = available_bytes()
            if needed > free:
                skipped.append({"program": p.key, "name": p.name, "kind": p.kind, "records": records,
                                "skipped": f"needs about {needed / 2**30:.1f} GiB, {free / 2**30:.1f} GiB free"})
            else:
                fits.append(p)
        sched = measure.Scheduler(lambda p: expected_head(p.records), primer, progress=progress)
        samples[str(records)] = {"programs": {p.key: p.describe() for p in fits},
                                 "rounds": sched.rounds(f"scale: {records:,} records", fits, count,
                                                        budget_s=BUDGET_S)}
    return samples, skipped


def entries_from(samples, skipped):
    """One entry per program and size: the medians, and personlist's paired ratios to the floor."""
    entries = list(skipped)
    for size, leg in samples.items():
        records = int(size)
        rounds = leg["rounds"]
        for key, described in leg["programs"].items():
            walls = [r[key]["wall"] for r in rounds if key in r]
            entry = {"program": key, "name": described["name"], "kind": described["kind"], "records": records,
                     "runs": len(walls), "cut": len(walls) < len(rounds), "median_s": statistics.median(walls),
                     "min_s": min(walls), "max_s": max(walls),
                     "ns_per_record": 1e9 * statistics.median(walls) / records,
                     "ns_per_record_found": stats.finding([1e9 * w / records for w in walls]),
                     "peak_bytes_per_record": statistics.median(r[key]["rss_mib"] * MIB for r in rounds
                                                                if key in r) / records}
            if key == "personlist" and "floor_huge" in leg["programs"]:
                entry["x_floor_time"] = dict(stats.finding(stats.per_round(rounds, stats.ratio(key, "floor_huge"))),
                                             of="pairs")
                entry["x_floor_peak"] = dict(stats.finding(stats.per_round(
                    rounds, stats.ratio(key, "floor_huge", "rss_mib"))), of="pairs")
            entries.append(entry)
    return sorted(entries, key=lambda e: (e["records"], e["program"]))


SEVERITY = {"missed": 2, "undecided": 1, "met": 0}


def worst(candidates, bound):
    """Of (finding, size) pairs, the one with the worst verdict against `bound`, then the largest value."""
    def badness(item):
        return SEVERITY[stats.verdict(item[0], bound, "<=")], item[0]["value"]
    found, records = max(candidates, key=badness)
    return dict(found, detail=f"worst at {records:,} records")


def findings(entries):
    import report
    bounds = {k: b for k, (b, _) in report.BOUNDS.items()}
    by = {(e["program"], e["records"]): e for e in entries if "skipped" not in e}
    out = {}
    own = [e for (k, r), e in by.items() if k == "personlist" and r >= 10**6 and "x_floor_time" in e]
    if own:
        out["scale_time"] = worst([(e["x_floor_time"], e["records"]) for e in own], bounds["scale_time"])
        out["scale_peak"] = worst([(e["x_floor_peak"], e["records"]) for e in own], bounds["scale_peak"])
    for key, target in (("personlist", "scale_growth_personlist"), ("floor_huge", "scale_growth_floor")):
        base = by.get((key, 10**7))
        larger = [e for (k, r), e in by.items() if k == key and r > 10**7]
        if not base or not larger:
            continue
        candidates = []
        for e in larger:
            b, f = base["ns_per_record_found"], e["ns_per_record_found"]
            # Of two medians with their intervals, the interval of their ratio, widest way round.
            low = f["low"] / b["high"] if f["low"] is not None and b["high"] is not None else None
            high = f["high"] / b["low"] if f["high"] is not None and b["low"] is not None else None
            candidates.append(({"value": f["value"] / b["value"], "low": low, "high": high,
                                "n": min(f["n"], b["n"]), "of": "runs at the smaller size"}, e["records"]))
        out[target] = worst(candidates, bounds[target])
    return out


def run_leg(bench_dir, primer, progress):
    samples, skipped = measure_sizes(bench_dir, primer, progress)
    entries = entries_from(samples, skipped)
    return {"samples": samples, "entries": entries, "findings": findings(entries)}
