#!/usr/bin/env python3
"""The side-by-side benchmark: personlist against the programs that do the same job
in other ways, whole-process runs, alternating, medians and paired ratios.

Builds everything (`cmake --workflow --preset bench`, and `windows-bench` for the
Wine leg), times with hyperfine, reads peak resident memory and minor faults from
the children's rusage, and writes a Markdown table to bench/RESULTS.md.

Usage: bench/run.py [--pairs N] [--rounds N] [--no-wine]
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
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXPECTED = ("[" + " ".join("{aaa %d}" % age for age in range(100)) + "]\n").encode()
RECORDS_MIB = 10_000_000 * 24 / (1 << 20)

# Targets this program holds itself to.
MAX_FLOOR_RATIO = 1.10
MIN_VECTOR_SPEEDUP = 40
MAX_RSS_ABOVE_FLOOR_MIB = 4
MAX_MINOR_FAULTS = 400
MIN_WINE_VECTOR_SPEEDUP = 2
MAX_WINE_RSS_ABOVE_RECORDS_MIB = 10


def build(preset):
    subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def hyperfine(commands, env=None):
    """Runs each command once, in the order given, and returns their wall times in seconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "-N", "--runs", "1", "--style", "none", "--export-json", report.name,
                        *commands], check=True, stdout=subprocess.DEVNULL, env=env)
        return [result["times"][0] for result in json.load(open(report.name))["results"]]


def usage(command, env=None):
    """One run: (peak resident memory in MiB, minor page faults), from the child's rusage."""
    child = subprocess.Popen(command.split(), stdout=subprocess.DEVNULL, env=env)
    _, status, rusage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{command} ended with {child.returncode}")
    return rusage.ru_maxrss / 1024, rusage.ru_minflt


def median_usage(command, runs, env=None):
    samples = [usage(command, env) for _ in range(runs)]
    return statistics.median(s[0] for s in samples), int(statistics.median(s[1] for s in samples))


def check_output(command, env=None):
    # Into a file, not a pipe: Wine's helper processes may inherit the stream and outlive the program.
    with tempfile.TemporaryFile() as file:
        subprocess.run(command.split(), stdout=file, env=env, check=True)
        file.seek(0)
        out = file.read()
    if out != EXPECTED:
        sys.exit(f"{command} does not write the 892-byte line ({len(out)} bytes)")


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
    return [
        f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- Processor: {cpu}, {os.cpu_count()} cores; memory {int(memory) // 1024} MiB",
        f"- Kernel: Linux {platform.release()}; transparent huge pages: {thp.read_text().strip() if thp.exists() else 'absent'}",
        f"- Compiler: {first_line(['c++', '--version'])}; {first_line(['hyperfine', '--version'])}",
    ]


def native(args, lines, verdicts):
    bench = ROOT / "build" / "bench"
    programs = {
        "personlist": str(bench / "personlist"),
        "std::vector, reserve(512), push_back": str(bench / "bench" / "peer_vector"),
        "std::realloc doubling": str(bench / "bench" / "peer_realloc"),
        "floor, 4 KiB pages": str(bench / "bench" / "floor_small_pages"),
        "floor, huge pages": str(bench / "bench" / "floor_huge_pages"),
        "personlist, huge pages refused": f"{bench / 'bench' / 'without_huge_pages'} {bench / 'personlist'}",
    }
    personlist, floor = programs["personlist"], programs["floor, huge pages"]
    for command in programs.values():
        check_output(command)
    hyperfine(list(programs.values()) * 2)  # warm-up

    # personlist and the floor back to back, so that each pair meets the same memory.
    times = hyperfine([floor, personlist] * args.pairs)
    floor_times, own_times = times[0::2], times[1::2]
    ratios = [own / base for base, own in zip(floor_times, own_times)]
    floor_median = statistics.median(floor_times)
    warm_median = statistics.median(own_times)

    # Each other peer alternates with personlist; a personlist run that follows a long
    # one meets memory the host has taken back, so those runs are reported as cold.
    peers = [name for name in programs if name not in ("personlist", "floor, huge pages")]
    times = hyperfine([c for name in peers for c in (programs[name], personlist)] * args.rounds)
    peer_times = {name: times[2 * i::2 * len(peers)] for i, name in enumerate(peers)}
    after_times = {name: times[2 * i + 1::2 * len(peers)] for i, name in enumerate(peers)}

    usages = {name: median_usage(command, args.usage_runs) for name, command in programs.items()}
    floor_rss = usages["floor, huge pages"][0]

    def row(name, wall, note=""):
        rss, faults = usages[name]
        lines.append(f"| {name}{note} | {wall:.4f} | {wall / floor_median:.2f} | {rss:.1f} | {faults} |")

    lines += ["", "## Native", "",
              "| program | median wall (s) | × huge-page floor | peak resident (MiB) | minor faults |",
              "|---|---|---|---|---|"]
    row("personlist", warm_median, ", back to back with the floor")
    for name in peers:
        row("personlist", statistics.median(after_times[name]), f", right after {name}")
    for name in peers:
        row(name, statistics.median(peer_times[name]))
    row("floor, huge pages", floor_median)

    paired = statistics.median(ratios)
    speedup = statistics.median(peer_times["std::vector, reserve(512), push_back"]) / warm_median
    cold = statistics.median(peer_times["std::vector, reserve(512), push_back"]) / statistics.median(
        after_times["std::vector, reserve(512), push_back"])
    ceiling = statistics.median(peer_times["std::vector, reserve(512), push_back"]) / floor_median
    small_floor = "floor, 4 KiB pages"
    fault_us = 1e6 * (statistics.median(peer_times[small_floor]) - floor_median) / (
        usages[small_floor][1] - usages["floor, huge pages"][1])
    rss, faults = usages["personlist"]
    lines += ["",
              f"Paired ratio personlist / huge-page floor, median of {args.pairs} back-to-back pairs: "
              f"**{paired:.3f}** (pairs ranged {min(ratios):.2f} to {max(ratios):.2f}).",
              f"std::vector median / personlist back-to-back median: **{speedup:.1f}×**; "
              f"against personlist runs that directly follow the vector's (cold memory): {cold:.1f}×.",
              f"The huge-page floor itself is {ceiling:.1f}× ahead of std::vector here. What sets "
              f"that is the cost of a 4 KiB page fault, about {fault_us:.2f} µs on this machine "
              f"(the two floors' difference in time over their difference in faults)."]
    verdicts += [
        (f"personlist at most {MAX_FLOOR_RATIO} × the huge-page floor (paired median)", paired <= MAX_FLOOR_RATIO,
         f"{paired:.3f}"),
        (f"at least {MIN_VECTOR_SPEEDUP} × faster than std::vector, warm", speedup >= MIN_VECTOR_SPEEDUP,
         f"{speedup:.1f}×"),
        (f"peak resident at most {MAX_RSS_ABOVE_FLOOR_MIB} MiB above the floor's",
         rss - floor_rss <= MAX_RSS_ABOVE_FLOOR_MIB, f"{rss - floor_rss:+.1f} MiB"),
        (f"at most {MAX_MINOR_FAULTS} minor faults", faults <= MAX_MINOR_FAULTS, str(faults)),
    ]


def wine(args, lines, verdicts):
    build_dir = ROOT / "build" / "windows-bench"
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               WINEPREFIX=str(build_dir / "wineprefix"))
    personlist = f"wine {build_dir / 'personlist.exe'}"
    vector = f"wine {build_dir / 'bench' / 'peer_vector.exe'}"
    # One server, and its services, for every run: a server that starts cold takes over a second.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        for command in (personlist, vector):
            check_output(command, env)
        hyperfine([vector, personlist], env)  # warm-up
        times = hyperfine([vector, personlist] * args.wine_pairs, env)
        usages = {name: median_usage(command, args.usage_runs, env)
                  for name, command in (("personlist.exe", personlist), ("peer_vector.exe", vector))}
    finally:
        subprocess.run(["wineserver", "-k"], env=env)

    vector_times, own_times = times[0::2], times[1::2]
    paired = statistics.median(v / p for v, p in zip(vector_times, own_times))
    lines += ["", "## Windows executables under Wine (rough figures)", "",
              "Wall time includes Wine's own start-up in a running server; memory and faults are the Wine "
              "process's, program and Wine together.", "",
              "| program | median wall (s) | peak resident (MiB) | minor faults |", "|---|---|---|---|"]
    for name, wall in (("personlist.exe", own_times), ("peer_vector.exe (std::vector)", vector_times)):
        rss, faults = usages[name.split()[0]]
        lines.append(f"| {name} | {statistics.median(wall):.3f} | {rss:.1f} | {faults} |")
    rss = usages["personlist.exe"][0]
    lines += ["", f"Paired ratio std::vector / personlist, median of {args.wine_pairs} pairs: **{paired:.2f}×**."]
    verdicts += [
        (f"under Wine at least {MIN_WINE_VECTOR_SPEEDUP} × faster than std::vector", paired >= MIN_WINE_VECTOR_SPEEDUP,
         f"{paired:.2f}×"),
        (f"under Wine peak resident at most {MAX_WINE_RSS_ABOVE_RECORDS_MIB} MiB above the records' "
         f"{RECORDS_MIB:.0f} MiB", rss - RECORDS_MIB <= MAX_WINE_RSS_ABOVE_RECORDS_MIB, f"{rss - RECORDS_MIB:+.1f} MiB"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=21, help="back-to-back pairs of personlist and the floor")
    parser.add_argument("--rounds", type=int, default=7, help="rounds of the other peers, each beside personlist")
    parser.add_argument("--wine-pairs", type=int, default=9, help="pairs of the Windows executables under Wine")
    parser.add_argument("--usage-runs", type=int, default=3, help="runs for peak memory and faults")
    parser.add_argument("--no-wine", action="store_true", help="leave out the Windows executables")
    parser.add_argument("--output", type=Path, default=ROOT / "bench" / "RESULTS.md")
    args = parser.parse_args()

    build("bench")
    if not args.no_wine:
        build("windows-bench")

    lines = ["# Benchmark results", "", "Made by `bench/run.py`: ten million appends and the 892-byte line, "
             "whole-process runs timed by hyperfine, alternating; memory and faults from rusage.", ""]
    lines += machine()
    verdicts = []
    native(args, lines, verdicts)
    if not args.no_wine:
        wine(args, lines, verdicts)

    lines += ["", "## Targets", ""]
    lines += [f"- {'met' if ok else '**missed**'}: {what} ({value})" for what, ok, value in verdicts]
    args.output.write_text("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
