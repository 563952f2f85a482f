#!/usr/bin/env python3
"""The side-by-side benchmark: personlist against the programs that do the same job in
other ways, and against the floors, whole-process runs, alternating, medians and paired ratios.

Builds everything (the `bench` preset, and `windows-bench` for the Wine leg), runs each
program as a child process, times it, reads its peak resident memory and minor faults from
its rusage, finds the least address-space and data limits under which each
still finishes (limits.py), measures how the cost grows with the number of records (scale.py),
and writes bench/results.json, bench/RESULTS.md, bench/results.png and bench/results-scale.png
(the pictures need Debian's python3-matplotlib). With the defaults it takes about 13 minutes on
a 2-core machine, building included, and prints where it is as it goes.

Usage: bench/run.py [--pairs N] [--rounds N] [--wine-pairs N] [--no-wine] [--no-scale]
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import limits  # noqa: E402
import scale  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
NATIVE = ROOT / "build" / "bench"
WINDOWS = ROOT / "build" / "windows-bench"
RESULTS_JSON = ROOT / "bench" / "results.json"
RESULTS_MD = ROOT / "bench" / "RESULTS.md"
PICTURE = ROOT / "bench" / "results.png"
SCALE_PICTURE = ROOT / "bench" / "results-scale.png"
# Reads the Windows executable's headers, for where its own code lies.
MINGW_OBJDUMP = "x86_64-w64-mingw32-objdump"
# Debian's interpreter, which sees Debian's matplotlib; the one first on the PATH may not.
PLOTTING_PYTHON = "/usr/bin/python3"

EXPECTED = scale.expected_head(10_000_000)
RECORDS_MIB = 10_000_000 * 24 / (1 << 20)

# Targets, as ratios to floors measured in the same run.
MAX_HUGE_FLOOR_RATIO = 1.05
MAX_MINOR_FAULTS = 400
MAX_RSS_ABOVE_FLOOR_MIB = 4
MAX_SMALL_FLOOR_RATIO = 1.10
MAX_WINE_FLOOR_RATIO = 1.10
MAX_WINE_RSS_MIB = 239
MIN_TUNED_PEER_RATIO = 3
MIN_SHARE_OF_FLOOR_LEAD = 0.90
# The least limits to finish: the final 256 MiB block and start-up, and under Wine the records'
# 229 MiB committed as they are written and Wine's own memory.
MAX_ADDRESS_SPACE_MIB = 262
MAX_DATA_MIB = 260
MAX_WINE_COMMIT_MIB = 232
MAX_WINE_DATA_MIB = 260
# The tuned-peer target holds where a 4 KiB fault costs about what it did where it was set
# (about 11 µs); this is where "about" ends.
EXPENSIVE_FAULT_US = 5


class Program:
    def __init__(self, key, name, command, env=None, kind="peer", tuned=False):
        self.key, self.name, self.command, self.env, self.kind, self.tuned = key, name, command, env, kind, tuned


def native_programs():
    refuse = [str(NATIVE / "bench" / "without_huge_pages")]

    def at(name):
        return str(NATIVE / "bench" / name)

    programs = [
        Program("personlist", "personlist", [str(NATIVE / "personlist")], kind="personlist"),
        Program("personlist_refused", "personlist, huge pages refused", refuse + [str(NATIVE / "personlist")],
                kind="personlist"),
        Program("floor_huge", "floor, huge pages", [at("floor_huge_pages")], kind="floor"),
        Program("floor_batched", "floor, 4 KiB pages, batched residency", refuse + [at("floor_small_pages_batched")],
                kind="floor"),
        Program("floor_first_touch", "floor, 4 KiB pages, first touch", refuse + [at("floor_small_pages")],
                kind="floor"),
        Program("vector", "std::vector, reserve(512), push_back", [at("peer_vector")]),
        Program("realloc", "std::realloc doubling", [at("peer_realloc")]),
        Program("boost_vector", "boost::container::vector", [at("peer_boost_vector")]),
        Program("vector_hugetlb", "std::vector, glibc.malloc.hugetlb=1", [at("peer_vector")],
                {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}, tuned=True),
        Program("realloc_hugetlb", "std::realloc, glibc.malloc.hugetlb=1", [at("peer_realloc")],
                {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}, tuned=True),
    ]
    for allocator, switch in (("jemalloc", {"MALLOC_CONF": "thp:always"}),
                              ("mimalloc", {"MIMALLOC_LARGE_OS_PAGES": "1"}),
                              ("tcmalloc", None)):
        for peer, what in (("vector", "std::vector"), ("realloc", "std::realloc")):
            command = [at(f"peer_{peer}_{allocator}")]
            programs.append(Program(f"{peer}_{allocator}", f"{what} under {allocator}", command))
            if switch:
                setting = ", ".join(f"{k}={v}" for k, v in switch.items())
                programs.append(Program(f"{peer}_{allocator}_tuned", f"{what} under {allocator}, {setting}",
                                        command, switch, tuned=True))
    present = [p for p in programs if Path(p.command[-1]).exists()]
    for p in programs:
        if p not in present:
            print(f"note: {p.name} is left out: {p.command[-1]} was not built", file=sys.stderr)
    return present


def wine_programs():
    def at(name):
        return ["wine", str(WINDOWS / name)]

    return [
        Program("personlist", "personlist.exe", at("personlist.exe"), kind="personlist"),
        Program("floor_batched", "floor.exe, batched residency", at("bench/floor_batched.exe"), kind="floor"),
        Program("floor_first_touch", "floor.exe, first touch", at("bench/floor_first_touch.exe"), kind="floor"),
        Program("vector", "std::vector.exe, reserve(512), push_back", at("bench/peer_vector.exe")),
    ]


class Runs:
    """Runs programs one at a time, keeps every sample and says how far it has got."""

    def __init__(self, base_env=None):
        self.base_env = base_env or dict(os.environ)
        self.samples = {}
        self.planned = 0
        self.done = 0
        self.seconds = {}  # a program's last wall time, for the estimate of what is left
        self.remaining = []

    def env(self, program):
        return dict(self.base_env, **(program.env or {}))

    def once(self, program, record=True):
        start = time.perf_counter()
        child = subprocess.Popen(program.command, stdout=subprocess.DEVNULL, env=self.env(program))
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{program.name} ended with {code}")
        self.seconds[program.key] = wall
        if record:
            self.samples.setdefault(program.key, []).append((wall, usage.ru_maxrss / 1024, usage.ru_minflt))
        return wall

    def check_output(self, program):
        # Into a file, not a pipe: Wine's helper processes may inherit the stream and outlive the program.
        with tempfile.TemporaryFile() as file:
            subprocess.run(program.command, stdout=file, env=self.env(program), check=True)
            file.seek(0)
            out = file.read()
        if out != EXPECTED:
            sys.exit(f"{program.name} does not write the 892-byte line ({len(out)} bytes)")

    def plan(self, stage, rounds, programs):
        self.remaining.append((stage, rounds, programs))
        self.planned += rounds * len(programs)

    def left(self):
        """Seconds still to run, from each program's last time."""
        return sum(rounds * sum(self.seconds.get(p.key, 0.2) + 0.01 for p in programs)
                   for _, rounds, programs in self.remaining)

    def run_planned(self):
        while self.remaining:
            stage, rounds, programs = self.remaining[0]
            for r in range(rounds):
                for program in programs:
                    self.once(program)
                    self.done += 1
                self.remaining[0] = (stage, rounds - r - 1, programs)
                print(f"  [{self.done:4}/{self.planned}] {stage}: round {r + 1}/{rounds}, "
                      f"about {self.left():.0f} s left", flush=True)
            self.remaining.pop(0)

    def median(self, key, field=0):
        return statistics.median(s[field] for s in self.samples[key])

    def paired(self, key, base):
        return statistics.median(a[0] / b[0] for a, b in zip(self.samples[key], self.samples[base]))


def build(preset):
    print(f"building: cmake --preset {preset} && cmake --build --preset {preset}", flush=True)
    for step in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def machine():
    def first_line(command):
        try:
            return subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "unknown"

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    memory = next(line.split()[1] for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    return {
        "date": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        "processor": f"{cpu}, {os.cpu_count()} cores; memory {int(memory) // 1024} MiB",
        "kernel": f"Linux {platform.release()}; transparent huge pages: "
                  f"{thp.read_text().strip() if thp.exists() else 'absent'}",
        "compiler": first_line(["c++", "--version"]),
    }


def table(runs, programs, personlist_key, floor_key):
    rows = []
    for p in programs:
        median = runs.median(p.key)
        rows.append({"key": p.key, "name": p.name, "kind": p.kind, "tuned": p.tuned, "median_s": median,
                     "x_personlist": median / runs.median(personlist_key),
                     "x_floor": median / runs.median(floor_key) if floor_key else None,
                     "peak_mib": runs.median(p.key, 1), "minor_faults": int(runs.median(p.key, 2)),
                     "runs": len(runs.samples[p.key])})
    return rows


def verdict(what, met, value):
    return {"target": what, "met": met, "value": value}


def native(args):
    programs = native_programs()
    by_key = {p.key: p for p in programs}
    runs = Runs()
    print("native: checking every program's output and warming up", flush=True)
    for p in programs:
        runs.check_output(p)
        runs.once(p, record=False)

    runs.plan("huge pages: floor and personlist back to back", args.pairs,
              [by_key["floor_huge"], by_key["personlist"]])
    runs.plan("huge pages refused: the 4 KiB floors and personlist", args.pairs,
              [by_key["floor_batched"], by_key["personlist_refused"], by_key["floor_first_touch"]])
    runs.plan("the other programs, one run each", args.rounds, [p for p in programs if p.kind == "peer"])
    runs.run_planned()

    rows = table(runs, programs, "personlist", "floor_huge")
    row = {r["key"]: r for r in rows}
    huge = runs.paired("personlist", "floor_huge")
    small = runs.paired("personlist_refused", "floor_batched")
    fault_us = 1e6 * (runs.median("floor_first_touch") - runs.median("floor_huge")) / max(
        1, row["floor_first_touch"]["minor_faults"] - row["floor_huge"]["minor_faults"])
    peers = [r for r in rows if r["kind"] == "peer"]
    tuned = min((r for r in peers if r["tuned"]), key=lambda r: r["median_s"], default=None)
    fastest_peer = min(peers, key=lambda r: r["median_s"])
    vector_lead = row["vector"]["median_s"] / row["personlist"]["median_s"]
    floor_lead = row["vector"]["median_s"] / row["floor_huge"]["median_s"]

    verdicts = [
        verdict(f"huge pages: personlist at most {MAX_HUGE_FLOOR_RATIO}× the huge-page floor, paired",
                huge <= MAX_HUGE_FLOOR_RATIO, f"{huge:.3f}×"),
        verdict(f"huge pages: at most {MAX_MINOR_FAULTS} minor faults",
                row["personlist"]["minor_faults"] <= MAX_MINOR_FAULTS, str(row["personlist"]["minor_faults"])),
        verdict(f"huge pages: peak resident within {MAX_RSS_ABOVE_FLOOR_MIB} MiB of the floor's",
                row["personlist"]["peak_mib"] - row["floor_huge"]["peak_mib"] <= MAX_RSS_ABOVE_FLOOR_MIB,
                f"{row['personlist']['peak_mib'] - row['floor_huge']['peak_mib']:+.1f} MiB"),
        verdict(f"huge pages refused: at most {MAX_SMALL_FLOOR_RATIO}× the 4 KiB batched floor, paired",
                small <= MAX_SMALL_FLOOR_RATIO, f"{small:.3f}×"),
        verdict(f"huge pages refused: peak resident within {MAX_RSS_ABOVE_FLOOR_MIB} MiB of that floor's",
                row["personlist_refused"]["peak_mib"] - row["floor_batched"]["peak_mib"] <= MAX_RSS_ABOVE_FLOOR_MIB,
                f"{row['personlist_refused']['peak_mib'] - row['floor_batched']['peak_mib']:+.1f} MiB"),
        verdict("ahead of every peer", fastest_peer["x_personlist"] > 1,
                f"the fastest, {fastest_peer['name']}, {fastest_peer['x_personlist']:.2f}× personlist's time"),
    ]
    if tuned:
        applies = fault_us >= EXPENSIVE_FAULT_US
        verdicts.append(verdict(
            f"the fastest tuned-allocator peer at least {MIN_TUNED_PEER_RATIO}× personlist's time, "
            f"where a 4 KiB fault costs about 11 µs",
            (tuned["x_personlist"] >= MIN_TUNED_PEER_RATIO) if applies else None,
            f"{tuned['name']}: {tuned['x_personlist']:.2f}×" + ("" if applies else
                f"; a fault costs {fault_us:.2f} µs here, so faults are not what the tuned peers lose time to")))
    verdicts.append(verdict(
        f"against std::vector, at least {MIN_SHARE_OF_FLOOR_LEAD:.0%} of the huge-page floor's own lead",
        vector_lead >= MIN_SHARE_OF_FLOOR_LEAD * floor_lead,
        f"{vector_lead:.2f}× of {floor_lead:.2f}× ({vector_lead / floor_lead:.0%})"))
    print("native: the least address-space and data limits under which each program finishes", flush=True)
    least = limits.least_limits(programs, runs.env, ("address space", "data"), EXPECTED, progress)
    for r in rows:
        r["least_limits_mib"] = least[r["key"]]
    own = least["personlist"]
    verdicts += [
        verdict(f"finishes within an address-space limit of {MAX_ADDRESS_SPACE_MIB} MiB",
                own["address space"] is not None and own["address space"] <= MAX_ADDRESS_SPACE_MIB,
                f"least limit {own['address space']} MiB"),
        verdict(f"finishes within a data limit of {MAX_DATA_MIB} MiB",
                own["data"] is not None and own["data"] <= MAX_DATA_MIB, f"least limit {own['data']} MiB"),
    ]
    return {"rows": rows, "pairs": args.pairs, "rounds": args.rounds, "paired_huge": huge, "paired_small": small,
            "pairs_huge_range": pair_range(runs, "personlist", "floor_huge"),
            "pairs_small_range": pair_range(runs, "personlist_refused", "floor_batched"),
            "fault_us": fault_us, "verdicts": verdicts}


def pair_range(runs, key, base):
    ratios = [a[0] / b[0] for a, b in zip(runs.samples[key], runs.samples[base])]
    return [min(ratios), max(ratios)]


def wine(args):
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", WINEPREFIX=str(WINDOWS / "wineprefix"))
    programs = wine_programs()
    by_key = {p.key: p for p in programs}
    runs = Runs(env)
    print("Wine: preparing the prefix and a server that stays up", flush=True)
    # One server for every run, since one that starts cold takes over a second; it needs the
    # prefix's folder to exist, and wineboot then fills a new prefix in.
    (WINDOWS / "wineprefix").mkdir(exist_ok=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for p in programs:
            runs.check_output(p)
            runs.once(p, record=False)
        runs.plan("under Wine: the floors, personlist.exe and std::vector.exe", args.wine_pairs,
                  [by_key["floor_batched"], by_key["personlist"], by_key["floor_first_touch"], by_key["vector"]])
        runs.run_planned()
        print("Wine: the least data limits, and personlist.exe's peak commit from Wine's relay trace", flush=True)
        least = limits.least_limits(programs, runs.env, ("data",), EXPECTED, progress)
        executable = WINDOWS / "personlist.exe"
        commit_mib = limits.wine_peak_commit(by_key["personlist"].command, env, MINGW_OBJDUMP, executable) / (1 << 20)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    rows = table(runs, programs, "personlist", None)
    row = {r["key"]: r for r in rows}
    batched = runs.paired("personlist", "floor_batched")
    first_touch = runs.paired("personlist", "floor_first_touch")
    verdicts = [
        verdict(f"under Wine: at most {MAX_WINE_FLOOR_RATIO}× the batched Windows floor, paired",
                batched <= MAX_WINE_FLOOR_RATIO, f"{batched:.3f}×"),
        verdict("under Wine: faster than the first-touch Windows floor, paired", first_touch < 1,
                f"{first_touch:.3f}×"),
        verdict(f"under Wine: peak resident at most {MAX_WINE_RSS_MIB} MiB", row["personlist"]["peak_mib"]
                <= MAX_WINE_RSS_MIB, f"{row['personlist']['peak_mib']:.1f} MiB"),
        verdict(f"personlist.exe: peak commit at most {MAX_WINE_COMMIT_MIB} MiB, summed from its own calls",
                commit_mib <= MAX_WINE_COMMIT_MIB, f"{commit_mib:.1f} MiB"),
        verdict(f"under Wine: finishes within a data limit of {MAX_WINE_DATA_MIB} MiB",
                least["personlist"]["data"] is not None and least["personlist"]["data"] <= MAX_WINE_DATA_MIB,
                f"least limit {least['personlist']['data']} MiB"),
    ]
    for r in rows:
        r["least_limits_mib"] = least[r["key"]]
    return {"rows": rows, "pairs": args.wine_pairs, "paired_batched": batched, "paired_first_touch": first_touch,
            "peak_commit_mib": commit_mib, "verdicts": verdicts}


def progress(text):
    print(f"  {text}", flush=True)


def program_table(rows, with_floor):
    """The programs, fastest first, personlist in bold."""
    floor = " × huge-page floor |" if with_floor else ""
    lines = [f"| program | median wall (s) | × personlist |{floor} peak resident (MiB) | minor faults |",
             "|---|---|---|" + ("---|" if with_floor else "") + "---|---|"]
    for r in sorted(rows, key=lambda r: r["median_s"]):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        floor = f" {r['x_floor']:.2f} |" if with_floor else ""
        lines.append(f"| {name} | {r['median_s']:.4f} | {r['x_personlist']:.2f} |{floor} {r['peak_mib']:.1f} | "
                     f"{r['minor_faults']} |")
    return lines


def markdown(results):
    m = results["machine"]
    lines = ["# Benchmark results", ""]
    lines += ["## Targets", ""]
    for part in ("native", "wine", "scale"):
        if part in results:
            earlier = " (from an earlier run)" if results[part].get("earlier") else ""
            for v in results[part]["verdicts"]:
                state = {True: "met", False: "**missed**", None: "not applicable here"}[v["met"]]
                lines.append(f"- {state}: {v['target']} ({v['value']}){earlier}")
    n = results["native"]
    lines += ["",
              "A floor is the least any program can do for this job: the final storage mapped once and each "
              "record written once, with nothing grown and nothing moved.", "",
              f"Made by `bench/run.py` on {m['date']}: whole-process runs, one program at a time, alternating; "
              f"wall time from the parent, peak resident memory and minor faults from each child's rusage; medians. "
              f"Paired ratios are medians over runs made back to back ({n['pairs']} pairs); the other programs ran "
              f"{n['rounds']} times each.", "",
              f"- Processor: {m['processor']}", f"- {m['kernel']}", f"- Compiler: {m['compiler']}", "",
              "How far the figures carry to another machine: most of what separates the programs in 4 KiB pages "
              "from those in huge pages is page faults, and their cost differs between machines of the same kind "
              f"(0.8 µs on one measured, 11 µs on another). Here a 4 KiB fault costs about **{n['fault_us']:.2f} µs** "
              "(the first-touch floor's time over the huge-page floor's, per extra fault). The ratios to the floors "
              "measured in the same run carry over; the absolute times, and the ratios between programs that fault "
              "a lot and programs that do not, do not.", "",
              "## Native", "",
              f"Paired: personlist / huge-page floor **{n['paired_huge']:.3f}** (pairs ranged "
              f"{n['pairs_huge_range'][0]:.2f} to {n['pairs_huge_range'][1]:.2f}); personlist with huge pages refused "
              f"/ 4 KiB batched floor **{n['paired_small']:.3f}** ({n['pairs_small_range'][0]:.2f} to "
              f"{n['pairs_small_range'][1]:.2f}).", ""]
    lines += program_table(n["rows"], with_floor=True)
    if "wine" in results:
        w = results["wine"]
        earlier = f", from an earlier run on {w['date']}" if w.get("earlier") else ""
        lines += ["", f"## Windows executables under Wine{earlier}", "",
                  "These figures come from Wine, not from Windows, which could not be run here. Wall time includes "
                  "Wine's own start-up in a running server; memory and faults are those of the Wine process, "
                  "program and Wine together.", "",
                  f"Paired: personlist.exe / batched floor **{w['paired_batched']:.3f}**, / first-touch floor "
                  f"**{w['paired_first_touch']:.3f}** ({w['pairs']} rounds).", ""]
        lines += program_table(w["rows"], with_floor=False)
    lines += ["", "![Median wall time and peak resident memory of every program](results.png)"]
    lines += [""] + least_limits_table(results)
    if "scale" in results:
        earlier = f" (from an earlier run on {results['scale']['date']})" if results["scale"].get("earlier") else ""
        section = scale.markdown(results["scale"])
        lines += ["", section[0] + earlier] + section[1:]
    return "\n".join(lines) + "\n"


def least_limits_table(results):
    """The least address-space and data limits under which each program still wrote its line."""
    def mib(value):
        return f"> {limits.HIGHEST_MIB}" if value is None else str(value)

    lines = ["## Least limit to finish", "",
             "The smallest limit, in MiB, under which each program still writes the 892-byte line and exits 0, found "
             f"by bisection between {limits.LOWEST_MIB} and {limits.HIGHEST_MIB} MiB (`prlimit`'s RLIMIT_AS and "
             "RLIMIT_DATA, set in the child). The records themselves are 229 MiB; an address-space limit counts "
             "every mapping, reservations without access too, and a data limit counts writable private mappings.",
             "", "| program | address space | data |", "|---|---|---|"]
    for r in sorted(results["native"]["rows"], key=lambda r: (r["least_limits_mib"]["address space"] or 1e9)):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        least = r["least_limits_mib"]
        lines.append(f"| {name} | {mib(least['address space'])} | {mib(least['data'])} |")
    if "wine" in results and "peak_commit_mib" in results["wine"]:
        w = results["wine"]
        lines += ["", "The Windows executables under Wine, where a data limit stands in for the commit limit (an "
                  "address-space limit stops Wine itself before the program starts); Wine's own memory counts too. "
                  "The floor executables reserve and commit their storage in one VirtualAlloc call, which the data "
                  "limit does not count under Wine, so their figure is Wine's own start-up, not their commit. "
                  f"personlist.exe's peak commit, summed from its own VirtualAlloc and VirtualFree calls in Wine's "
                  f"relay trace: **{w['peak_commit_mib']:.1f} MiB**.", "", "| program | data |", "|---|---|"]
        for r in sorted(w["rows"], key=lambda r: r["least_limits_mib"]["data"] or 1e9):
            name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
            lines.append(f"| {name} | {mib(r['least_limits_mib']['data'])} |")
    return lines


def save(results):
    RESULTS_JSON.write_text(json.dumps(results, indent=1) + "\n")
    RESULTS_MD.write_text(markdown(results))
    print(f"wrote {RESULTS_MD.relative_to(ROOT)} and {RESULTS_JSON.relative_to(ROOT)}", flush=True)


def draw():
    if not Path(PLOTTING_PYTHON).exists():
        print(f"note: no {PLOTTING_PYTHON}, so no picture", file=sys.stderr)
        return
    result = subprocess.run([PLOTTING_PYTHON, str(ROOT / "bench" / "plot.py"), str(RESULTS_JSON), str(PICTURE),
                             str(SCALE_PICTURE)])
    if result.returncode != 0:
        print("note: no picture drawn (apt-get install python3-matplotlib)", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=21, help="back-to-back rounds of personlist and its floors")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each other program")
    parser.add_argument("--wine-pairs", type=int, default=21, help="rounds of the Windows executables under Wine")
    parser.add_argument("--no-wine", action="store_true", help="leave out the Windows executables (their "
                        "results from an earlier run are kept, marked as such)")
    parser.add_argument("--no-scale", action="store_true", help="leave out the scale leg (its results from an "
                        "earlier run are kept, marked as such)")
    args = parser.parse_args()

    earlier = json.loads(RESULTS_JSON.read_text()) if RESULTS_JSON.exists() else {}
    build("bench")
    if not args.no_wine:
        build("windows-bench")

    results = {"machine": machine()}
    results["native"] = native(args)
    if not args.no_scale:
        save(results)
        print("scale: personlist's list and its peers from a thousand to 400 million records", flush=True)
        entries = scale.measure(NATIVE / "bench", progress)
        results["scale"] = {"entries": entries, "reading": scale.reading(entries), "date": results["machine"]["date"],
                            "verdicts": scale.verdicts(entries, verdict)}
    elif "scale" in earlier:
        results["scale"] = dict(earlier["scale"], earlier=True)
    if not args.no_wine:
        save(results)  # the native figures are kept even if the Wine leg fails
        results["wine"] = dict(wine(args), date=results["machine"]["date"])
    elif "wine" in earlier:
        results["wine"] = dict(earlier["wine"], earlier=True)
        results["wine"].setdefault("date", earlier.get("machine", {}).get("date", "an unknown date"))
    save(results)
    draw()
    print(RESULTS_MD.read_text())


if __name__ == "__main__":
    main()
