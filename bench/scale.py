"""The scale leg: how the cost of filling a list grows with the number of records, from a
thousand to hundreds of millions, for the program itself (built for each size, bench/CMakeLists.txt,
and at ten million the program as it ships) and the programs it is measured against.

Used by run.py, through the measuring core: at each size, rounds of personlist and the floor in
shuffled orders with a priming run before each measured one, by the size's plan (a size judged
by targets.py adds rounds until its targets are decided), then a few rounds of the peers. A peer
whose runs at a size have taken BUDGET_S sits out that size's later rounds (marked "cut"); the
program and the floor never do. A size a program would not fit in the free memory is skipped
(and marked).
"""
import json
import os
import statistics
from pathlib import Path

import measure
import stats
import targets
from expected import expected_head

RECORD_BYTES = 24
MIB = 1 << 20
# Each size and its plan, from bench/values.json (which CMake reads too, to build the program for
# each size): many rounds where a run takes a millisecond, few where it takes seconds. From 10^8
# records a run now and then takes three times the others, for whichever program it is (the
# host supplying again the pages it took back), so 10^8 is planned for enough pairs that the
# median's interval lies among the others; at 4·10^8 only the peak is judged (targets.py says
# why), which a few rounds decide.
VALUES = json.loads((Path(__file__).resolve().parent / "values.json").read_text(encoding="utf-8"))
PLANS = {int(records): stats.Plan(**plan) for records, plan in VALUES["scale"].items()}
# A peer whose runs at a size have taken this long sits out that size's later rounds.
BUDGET_S = 12
# The peers' rounds at each size, for their curve: no target is judged from them.
PEER_ROUNDS = 5
# The peers run up to this size: past it one run of theirs takes a minute, and their curve is
# plain by then; personlist and the floor go on to the largest size.
PEERS_UP_TO = 10**8
# What the machine keeps for everything else while a size runs.
SPARE_BYTES = 512 * MIB


def programs(native, records):
    bench = native / "bench"
    own = native / "personlist" if records == 10**7 else bench / f"personlist_at_{records}"

    def program(key, name, command, kind, growth):
        return measure.Program(key, name, command, None, kind, False, records, growth)

    return [
        program("personlist", "personlist", [str(own)], "personlist", "moves"),
        program("floor_huge", "floor, huge pages", [str(bench / "floor_huge_pages"), str(records)], "floor", "moves"),
        program("realloc", "std::realloc doubling", [str(bench / "peer_realloc"), str(records)], "peer", "moves"),
        program("vector", "std::vector, reserve(512), push_back", [str(bench / "peer_vector"), str(records)], "peer",
                "copies"),
    ]


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def measure_sizes(native, primer, rng, progress, size_plans, peer_rounds):
    """Every size's rounds, and what was skipped."""
    samples, skipped, plans = {}, [], {}
    backend = measure.Processes(lambda p: expected_head(p.records), primer)
    sched = measure.Scheduler(backend, rng, progress)
    for records, plan in size_plans.items():
        fits = []
        for p in programs(native, records):
            if p.kind == "peer" and records > PEERS_UP_TO:
                continue
            if not os.path.exists(p.command[0]):
                raise FileNotFoundError(f"{p.command[0]} was not built: the scale leg needs it")
            needed = measure.PEAK_FACTOR[p.growth] * records * RECORD_BYTES + SPARE_BYTES
            free = available_bytes()
            if needed > free:
                skipped.append({"program": p.key, "name": p.name, "kind": p.kind, "records": records,
                                "skipped": f"needs about {needed / 2**30:.1f} GiB, {free / 2**30:.1f} GiB free"})
            else:
                fits.append(p)
        # personlist and the floor in rounds of their own, as in the main leg: a peer that frees
        # hundreds of MiB of 4 KiB pages slows whoever runs next, priming or not.
        paired = [p for p in fits if p.kind != "peer"]
        rounds = sched.planned(f"scale: {records:,} records", paired, plan,
                               decided_at(records, samples, plan.confidence))
        peers = [p for p in fits if p.kind == "peer"]
        peers_done = sched.rounds(f"scale: {records:,} records, peers", peers, peer_rounds,
                                  budget_s=BUDGET_S) if peers else []
        samples[str(records)] = {"programs": {p.key: p.describe() for p in fits}, "rounds": rounds,
                                 "peer_rounds": peers_done}
        plans[str(records)] = plan.describe(len(rounds))
    return samples, skipped, plans, backend.reruns


def entries_from(samples, skipped, plans):
    """One entry per program and size: the medians, and personlist's paired ratios to the floor."""
    entries = list(skipped)
    for size, leg in samples.items():
        records = int(size)
        rounds = leg["rounds"]
        confidence = plans[size]["confidence"]
        for key, described in leg["programs"].items():
            mine = rounds if described["kind"] != "peer" else leg["peer_rounds"]
            walls = [r[key]["wall"] for r in mine if key in r]
            entry = {"program": key, "name": described["name"], "kind": described["kind"], "records": records,
                     "runs": len(walls), "cut": len(walls) < len(mine), "median_s": statistics.median(walls),
                     "min_s": min(walls), "max_s": max(walls),
                     "ns_per_record": 1e9 * statistics.median(walls) / records,
                     "peak_bytes_per_record": statistics.median(r[key]["rss_mib"] * MIB for r in mine
                                                                if key in r) / records}
            if key == "personlist" and "floor_huge" in leg["programs"]:
                ratios = {"x_floor_time": stats.ratio(key, "floor_huge"),
                          "x_floor_peak": stats.ratio(key, "floor_huge", "rss_mib")}
                for field, value in ratios.items():
                    entry[field] = dict(stats.finding(stats.per_round(rounds, value), confidence=confidence),
                                        of="pairs")
            entries.append(entry)
    return sorted(entries, key=lambda e: (e["records"], e["program"]))


def per_record(samples, key, records):
    rounds = samples.get(str(records), {"rounds": []})["rounds"]
    return [1e9 * r[key]["wall"] / records for r in rounds if key in r]


def growth(samples, key, records, confidence):
    """The time per record of `key` at `records` over that at 10^7, or None before both are had."""
    larger, base = per_record(samples, key, records), per_record(samples, key, 10**7)
    if not larger or not base:
        return None
    return dict(stats.ratio_of_medians(larger, base, confidence=confidence), of="runs at the size with fewer")


def growth_keys(records):
    return [(key, f"scale_growth_{key}_{records}") for key in ("personlist", "floor_huge")
            if records in targets.SCALE_GROWTH_SIZES]


def decided_at(records, samples, confidence):
    """A size's stopping test: its own targets, and its time per record against 10^7's."""
    own = targets.decided(targets.of_group("scale", f"scale {records}"), confidence=confidence)

    def all_decided(rounds):
        with_these = dict(samples, **{str(records): {"rounds": rounds}})
        def settled(key, target):
            found = growth(with_these, key, records, confidence)
            return found is None or targets.verdict(targets.BY_KEY[target], found) != "undecided"
        return own(rounds) and all(settled(key, target) for key, target in growth_keys(records))
    return all_decided


def findings(samples, plans):
    """Each judged size's targets, and each larger size's time per record against 10^7's."""
    out = {}
    for records in targets.SCALE_SIZES:
        if str(records) in samples:
            out.update(targets.findings("scale", f"scale {records}", samples[str(records)]["rounds"],
                                        confidence=plans[str(records)]["confidence"]))
    for records in targets.SCALE_GROWTH_SIZES:
        for key, target in growth_keys(records):
            found = growth(samples, key, records, plans.get(str(records), {}).get("confidence", stats.CONFIDENCE))
            if found is not None:
                out[target] = found
    return out


def run_leg(native, primer, rng, progress, size_plans=None, peer_rounds=PEER_ROUNDS):
    """The leg, by PLANS, or for a smoke run by `size_plans` (a size: its plan) and `peer_rounds`."""
    samples, skipped, plans, reruns = measure_sizes(native, primer, rng, progress, size_plans or PLANS, peer_rounds)
    return {"samples": samples, "entries": entries_from(samples, skipped, plans), "plans": plans,
            "findings": findings(samples, plans), "reruns": reruns}
