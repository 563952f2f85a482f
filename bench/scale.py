"""The scale leg: how the cost of filling a list grows with the number of records, from a
thousand to hundreds of millions, for personlist's own list and the programs it is measured
against, each given the record count as its one argument.

Used by run.py. Whole-process runs, as in the main leg: one warm-up run per program and size,
then rounds in which the programs take turns going first; medians and the spread. Large sizes
get fewer rounds, a program whose rounds take too long at a size is cut short (and marked),
and a size a program would not fit in the free memory is skipped (and marked).

This VM's host takes back memory the guest has freed, and the next process to touch it pays
to have it supplied again, which can make one run ten times slower than the next. So each
measured run follows an unmeasured run of the floor over as much memory as the program will
use: every program starts from memory the host has just supplied, not from whatever the
program before it left.
"""
import os
import statistics
import subprocess
import sys
import time

RECORD_BYTES = 24
MIB = 1 << 20
# Rounds after the warm-up, by size: many where a run takes a millisecond, few where it takes seconds.
SIZES = [(10**3, 21), (10**4, 21), (10**5, 15), (10**6, 15), (10**7, 11), (10**8, 5), (4 * 10**8, 3)]
# A program's measured runs at one size stop once they have taken this long together, and a
# program whose one run would take a good part of that gets no warm-up run: the floor's run over
# its memory just before it is warm-up enough.
BUDGET_S = 12
WARM_UP_UNDER_S = BUDGET_S / 4
# The peak memory of each kind of program, as a multiple of its records: a list that copies into
# storage twice the size holds both at once, one that moves pages holds one and a little more.
PEAK_FACTOR = {"copies": 1.4, "moves": 1.05}
# What the machine keeps for everything else while a size runs.
SPARE_BYTES = 512 * MIB


class ScaleProgram:
    def __init__(self, key, name, path, kind, growth):
        self.key, self.name, self.path, self.kind, self.growth = key, name, path, kind, growth

    def command(self, records):
        return [self.path, str(records)]


def programs(bench_dir):
    at = lambda name: str(bench_dir / name)  # noqa: E731
    return [
        ScaleProgram("personlist", "personlist's list", at("personlist_scale"), "personlist", "moves"),
        ScaleProgram("floor_huge", "floor, huge pages", at("floor_huge_pages"), "floor", "moves"),
        ScaleProgram("realloc", "std::realloc doubling", at("peer_realloc"), "peer", "moves"),
        ScaleProgram("vector", "std::vector, reserve(512), push_back", at("peer_vector"), "peer", "copies"),
    ]


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def run_once(program, records):
    """(wall seconds, peak resident bytes) of one whole-process run."""
    start = time.perf_counter()
    child = subprocess.Popen(program.command(records), stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or out != expected_head(records):
        sys.exit(f"{program.name} with {records} records ended with {code} and wrote {len(out)} bytes")
    return wall, usage.ru_maxrss * 1024


def expected_head(records):
    """The line every program writes for `records` records: the first hundred of them, or all."""
    return ("[" + " ".join("{aaa %d}" % age for age in range(min(records, 100))) + "]\n").encode()


def measure(bench_dir, progress):
    """One entry per program and size, with what was cut or skipped."""
    chosen = [p for p in programs(bench_dir) if os.path.exists(p.path)]
    entries = []
    per_record = {}  # each program's last median time per record, to foresee its next size
    for records, rounds in SIZES:
        fits = []
        for p in chosen:
            needed = PEAK_FACTOR[p.growth] * records * RECORD_BYTES + SPARE_BYTES
            free = available_bytes()
            if needed > free:
                entries.append({"program": p.key, "name": p.name, "kind": p.kind, "records": records,
                                "skipped": f"needs about {needed / 2**30:.1f} GiB, {free / 2**30:.1f} GiB free"})
            else:
                fits.append(p)
        samples = {p.key: [] for p in fits}
        spent = {p.key: 0.0 for p in fits}
        floor = next((p for p in chosen if p.key == "floor_huge"), None)

        def primed_run(p):
            if floor is not None:
                run_once(floor, int(PEAK_FACTOR[p.growth] * records))
            return run_once(p, records)

        for p in fits:
            if per_record.get(p.key, 0) * records < WARM_UP_UNDER_S:
                primed_run(p)  # warm-up
        for r in range(rounds):
            # Each round another program goes first: the machine's cost of taking back memory that
            # another process has just given up falls on whoever runs after it.
            order = fits[r % len(fits):] + fits[:r % len(fits)] if fits else []
            for p in order:
                if samples[p.key] and spent[p.key] >= BUDGET_S:
                    continue
                wall, peak = primed_run(p)
                samples[p.key].append((r, wall, peak))
                spent[p.key] += wall
            progress(f"scale: {records:,} records, round {r + 1}/{rounds}")
        for p in fits:
            walls = [s[1] for s in samples[p.key]]
            median = statistics.median(walls)
            per_record[p.key] = median / records
            entries.append({
                "program": p.key, "name": p.name, "kind": p.kind, "records": records, "runs": len(walls),
                "cut": len(walls) < rounds, "median_s": median, "min_s": min(walls), "max_s": max(walls),
                "ns_per_record": 1e9 * median / records,
                "peak_bytes_per_record": statistics.median(s[2] for s in samples[p.key]) / records,
                "rounds": {s[0]: s[1] for s in samples[p.key]},
            })
    add_ratios(entries)
    for e in entries:
        e.pop("rounds", None)
    return entries


def add_ratios(entries):
    """personlist's time to the floor's at each size, as the median of the ratios of runs made
    in the same round, and its peak memory to the floor's."""
    by = {(e["program"], e["records"]): e for e in entries if "skipped" not in e}
    for (key, records), e in by.items():
        floor = by.get(("floor_huge", records))
        if key != "personlist" or floor is None:
            continue
        paired = [t / floor["rounds"][r] for r, t in e["rounds"].items() if r in floor["rounds"]]
        e["x_floor_time"] = statistics.median(paired) if paired else e["median_s"] / floor["median_s"]
        e["x_floor_peak"] = e["peak_bytes_per_record"] / floor["peak_bytes_per_record"]


def reading(entries):
    """What the curve shows, in plain sentences, from the figures themselves."""
    by = {(e["program"], e["records"]): e for e in entries if "skipped" not in e}
    sentences = []
    reference = 10**7
    own = sorted((r, e) for (k, r), e in by.items() if k == "personlist")
    if ("personlist", reference) in by:
        base = by[("personlist", reference)]["ns_per_record"]
        startup = [r for r, e in own if e["ns_per_record"] > 2 * base]
        if startup:
            sentences.append(f"Up to {max(startup):,} records start-up dominates: personlist's time per record "
                             f"there is more than twice its {base:.1f} ns at {reference:,}, since a process "
                             "costs about a millisecond to start whatever it does.")
    small = [(r, by[("realloc", r)]["ns_per_record"] / e["ns_per_record"]) for r, e in own if ("realloc", r) in by]
    ahead = [r for r, x in small if x >= 1.5]
    if ahead:
        sentences.append(f"From {min(ahead):,} records on, huge pages pay: std::realloc, which faults its "
                         f"memory in 4 KiB pages, takes at least 1.5× personlist's time per record.")
    steeper = []
    for key in ("personlist", "floor_huge", "realloc", "vector"):
        if (key, reference) not in by:
            continue
        base = by[(key, reference)]["ns_per_record"]
        larger = [(r, e["ns_per_record"] / base) for (k, r), e in by.items() if k == key and r > reference]
        worst = max(larger, key=lambda x: x[1], default=None)
        if worst and worst[1] > 1.3:
            at = by[(key, worst[0])]
            fastest = 1e9 * at["min_s"] / worst[0] / base
            cause = (f"; its fastest run there, {fastest:.2f}× its time per record at {reference:,}, says the rest is "
                     "the host supplying the memory again, not the work" if fastest <= 1.3 and at["runs"] > 1 else "")
            steeper.append(f"{by[(key, reference)]['name']} ({worst[1]:.2f}× its time per record at "
                           f"{reference:,}, at {worst[0]:,}{cause})")
    if steeper:
        sentences.append("Past ten million records the median cost per record grows for "
                         + "; ".join(steeper) + ".")
    else:
        sentences.append("Past ten million records nothing grows faster than the records: every program's time "
                         "per record stays within 1.3× its own at ten million.")
    return " ".join(sentences)


def verdicts(entries, verdict):
    by = {(e["program"], e["records"]): e for e in entries if "skipped" not in e}
    own = [e for (k, r), e in sorted(by.items(), key=lambda x: x[0][1]) if k == "personlist" and r >= 10**6]
    time_ok = [e for e in own if "x_floor_time" in e]
    worst_time = max(time_ok, key=lambda e: e["x_floor_time"], default=None)
    worst_peak = max(time_ok, key=lambda e: e["x_floor_peak"], default=None)
    out = []
    if worst_time:
        out.append(verdict("scale: from 10^6 records up, personlist's time per record within 1.15× the floor's",
                           worst_time["x_floor_time"] <= 1.15,
                           f"at most {worst_time['x_floor_time']:.2f}×, at {worst_time['records']:,}"))
        out.append(verdict("scale: from 10^6 records up, peak resident bytes per record within 2% of the floor's",
                           worst_peak["x_floor_peak"] <= 1.02,
                           f"at most {100 * (worst_peak['x_floor_peak'] - 1):+.1f}%, at {worst_peak['records']:,}"))
    for key in ("personlist", "floor_huge"):
        base = by.get((key, 10**7))
        larger = [e for (k, r), e in by.items() if k == key and r > 10**7]
        if base and larger:
            worst = max(larger, key=lambda e: e["ns_per_record"])
            x = worst["ns_per_record"] / base["ns_per_record"]
            out.append(verdict(f"scale: {base['name']}, from 10^7 up, time per record at most 1.3× that at 10^7",
                               x <= 1.3, f"at most {x:.2f}×, at {worst['records']:,}"))
    return out


def markdown(scale):
    entries = scale["entries"]
    keys = []
    for e in entries:
        if e["program"] not in keys:
            keys.append(e["program"])
    names = {e["program"]: e["name"] for e in entries}
    by = {(e["program"], e["records"]): e for e in entries}
    sizes = sorted({e["records"] for e in entries})
    head = "| records | " + " | ".join(f"{names[k]}: ns / record, peak bytes / record" for k in keys) + \
           " | personlist × floor: time, peak |"
    lines = ["## Scale", "",
             "personlist's own list (`GrowableArray<Person>` over the real page storage, in a bench-only executable "
             "that takes the record count) against the huge-page floor and two peers, each filling the same number "
             "of records. Medians of whole-process runs after one warm-up each, the programs taking turns to go "
             "first, each measured run just after an unmeasured run of the floor over as much memory as the program "
             f"will use (see below); rounds by size: {', '.join(f'{r:,}: {n}' for r, n in SIZES)}. A program's runs at a size stop "
             f"after {BUDGET_S} s (marked “cut”), and one whose run would take over {WARM_UP_UNDER_S:g} s gets no warm-up run.",
             "",
             head, "|---|" + "---|" * (len(keys) + 1)]
    for records in sizes:
        cells = []
        for k in keys:
            e = by.get((k, records))
            if e is None:
                cells.append("")
            elif "skipped" in e:
                cells.append(f"skipped: {e['skipped']}")
            else:
                cut = f" (cut: {e['runs']} runs)" if e["cut"] else ""
                cells.append(f"{e['ns_per_record']:.2f}, {e['peak_bytes_per_record']:.1f}{cut}")
        own = by.get(("personlist", records), {})
        ratio = (f"{own['x_floor_time']:.2f}×, {own['x_floor_peak']:.3f}×" if "x_floor_time" in own else "")
        lines.append(f"| {records:,} | " + " | ".join(cells) + f" | {ratio} |")
    lines += ["", "Spread (fastest to slowest run, ns per record):", ""]
    for records in sizes:
        parts = [f"{names[k]} {1e9 * by[(k, records)]['min_s'] / records:.2f}–"
                 f"{1e9 * by[(k, records)]['max_s'] / records:.2f}"
                 for k in keys if (k, records) in by and "skipped" not in by[(k, records)]]
        lines.append(f"- {records:,}: " + "; ".join(parts))
    lines += ["", scale["reading"], "",
              "On this VM the host takes back memory the guest has freed, and the next process to touch it pays for "
              "it to be supplied again: a run that follows a pause, or a program that used less memory, can take ten "
              "times as long as the same run after a program of its size. Running the floor over the program's "
              "memory just before each measured run puts every program in the same place; the spread shows what is "
              "left of the effect. A program that needs more than the records (std::vector, which holds the old and "
              "the new storage at once) still finds its extra memory cold.", "",
              "![Time per record against records, every program](results-scale.png)"]
    return lines
