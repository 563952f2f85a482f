#!/usr/bin/env python3
"""The side-by-side benchmark: builds what the legs (bench/benchmark/legs/) need, runs them through
the measuring core (measure.py), keeps every sample in bench/results/results.json and writes
bench/results/RESULTS.md (report.py) and the pictures (picture.py) from it. bench/README.md says
what each leg and the smoke run do, and how long a run takes.

Usage: bench/run.py [LEG ...] [--seed N] [--smoke FOLDER]
"""
import argparse
import contextlib
import datetime
import json
import os
import platform
import random
import subprocess
import sys
import time
from pathlib import Path

from benchmark import legs, limits, measure, report, results_json, targets
from benchmark.expected import expected_head

ROOT = Path(__file__).resolve().parent.parent
# Where a full run keeps its results and report (a smoke run writes them to the folder it is given).
RESULTS = ROOT / "bench" / "results"
STARTED = time.monotonic()
# What the machine keeps for everything else while a group runs.
SPARE_BYTES = 512 << 20


def progress(text):
    elapsed = int(time.monotonic() - STARTED)
    print(f"  [{elapsed // 60}:{elapsed % 60:02d}] {text}", flush=True)


class Bench:
    """What every leg is given: where the builds are; the job as CMake read it from the sources
    (the record count, a record's size and the tuned defaults, in bench/job.json of the first
    build this run made: another build's may be of an older tree); the line it gives; a seeded
    generator for each leg's orders; progress; and whether this is a smoke run."""

    def __init__(self, seed, smoke, presets):
        self.seed, self.smoke, self.progress = seed, smoke, progress
        self.native, self.windows = ROOT / "build" / "bench", ROOT / "build" / "windows-bench"
        if not presets:
            raise ValueError("no build to read the job from: the run builds no preset")
        job = json.loads((ROOT / "build" / presets[0] / "bench" / "job.json").read_text(encoding="utf-8"))
        self.records, self.record_bytes, self.tuning_defaults = job["records"], job["record_bytes"], job["tuning"]
        self.expected = expected_head(self.records)
        self.primer = measure.priming(self.native / "bench" / "floor_huge_pages")
        self.limits_range = [limits.LOWEST_MIB, limits.HIGHEST_MIB]

    def rng(self, leg):
        return random.Random(f"{self.seed}:{leg}")

    def processes(self, primed=True):
        """The back end that starts each run as a process after its priming run (unless not
        `primed`), and checks that it wrote the line of its own number of records."""
        return measure.Processes(lambda p: expected_head(p.records), self.primer if primed else None)

    def short_of(self, programs):
        """Why the machine's free memory cannot hold the largest of these programs (each as its
        priming run covers it), or None."""
        needed = max(measure.PEAK_FACTOR[p.growth] * p.records for p in programs) * self.record_bytes + SPARE_BYTES
        free = available_bytes()
        return f"needs about {needed / 2**30:.1f} GiB, {free / 2**30:.1f} GiB free" if needed > free else None

    def least_limits(self, programs, kinds, env=None):
        """limits.least_limits of the programs (in a smoke run, personlist's alone), each in `env`."""
        chosen = [p for p in programs if p.kind == "personlist" or not self.smoke]
        base = dict(os.environ if env is None else env)
        return limits.least_limits(chosen, lambda p: dict(base, **(p.env or {})), kinds, self.expected,
                                   self.progress)


def available_bytes():
    with open("/proc/meminfo") as meminfo:
        return next((int(line.split()[1]) * 1024 for line in meminfo if line.startswith("MemAvailable:")), 0)


def run_leg(b, name, leg):
    """The leg's groups of rounds as it declares them, then what it measures besides, within its
    session (Wine's server); its results, every target its groups decide judged."""
    session = getattr(leg, "session", None)
    backend = getattr(leg, "backend", lambda b, primed: b.processes(primed))
    with session(b) if session else contextlib.nullcontext():
        measured = measure.run_plan(name, leg.GROUPS, lambda records: leg.programs(b, records or b.records),
                                    lambda primed: backend(b, primed), b.rng(name), b.progress, b.smoke, b.short_of)
        extra = leg.run(b, measured) if hasattr(leg, "run") else {}
    findings = dict(targets.findings(name, measured), **extra.pop("findings", {}))
    return dict(measured, programs={k: p.describe() for k, p in measured["programs"].items()}, findings=findings,
                **extra)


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
    return {"date": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
            "processor": f"{cpu}, {os.cpu_count()} cores; memory {int(memory) // 1024} MiB",
            "kernel": f"Linux {platform.release()}; transparent huge pages: "
                      f"{thp.read_text().strip() if thp.exists() else 'absent'}",
            "compiler": first_line(["c++", "--version"])}


def save(results, folder):
    """results.json, RESULTS.md and each leg's pictures, into `folder`."""
    results_json.write(folder / "results.json", results)
    (folder / "RESULTS.md").write_text(report.markdown(results), encoding="utf-8")
    for name, leg in legs.of(results).items():
        for file, drawn in (leg.pictures(results) if hasattr(leg, "pictures") else {}).items():
            (folder / file).write_text(drawn, encoding="utf-8")
    print(f"wrote {folder / 'RESULTS.md'} and {folder / 'results.json'}", flush=True)


def unjudged(results, every, smoke):
    """The targets of every leg that ran with no finding, but for those whose groups the run
    leaves out by design (the groups a smoke run does not keep) or on this machine (the results'
    "left_out": a size that does not fit in the free memory): a target whose group did not run
    for another reason (a size taken out of values.json, a group renamed) is named here."""
    def passed_over(t):
        leg = results[t.leg]
        by_design = {g.name for g in every[t.leg].GROUPS if smoke and not g.smoke}
        return bool({t.group, t.against} & (by_design | set(leg.get("left_out", {}))))

    return [f"{t.leg}: {t.key}" for t in targets.TARGETS
            if t.leg in results and not results[t.leg].get("earlier") and not passed_over(t)
            and t.key not in results[t.leg]["findings"]]


def main():
    every = legs.every()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("legs", nargs="*", metavar="LEG", help="the legs to run, the others' results of an earlier "
                        "run kept (by default every leg but tuning): " + ", ".join(every))
    parser.add_argument("--seed", type=int, help="the seed of the rounds' orders (by default a fresh one, which "
                        "results.json keeps)")
    parser.add_argument("--smoke", metavar="FOLDER", type=Path, help="judge nothing, only show that every leg (or "
                        "those named) works, with the groups and programs each keeps for a smoke run and at most "
                        f"{measure.SMOKE_ROUNDS} rounds a group, results and report in FOLDER; fails, as a full run "
                        "does, where a target of a leg that ran has no finding")
    args = parser.parse_args()
    if set(args.legs) - set(every):
        parser.error(f"no such leg: {', '.join(sorted(set(args.legs) - set(every)))}")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"seed of the rounds' orders: {seed}", flush=True)
    smoke = args.smoke is not None
    chosen = args.legs or [name for name, leg in every.items() if leg.BY_DEFAULT or smoke]
    folder = args.smoke or RESULTS
    folder.mkdir(parents=True, exist_ok=True)
    kept = RESULTS / "results.json"
    earlier = {} if smoke or not kept.exists() else json.loads(kept.read_text())

    runnable = []
    for name in chosen:
        reason = getattr(every[name], "missing", lambda: None)()
        if reason:
            print(f"note: the {name} leg is left out: {reason}", file=sys.stderr)
        else:
            runnable.append(name)
    presets = list(dict.fromkeys(p for name in runnable for p in every[name].PRESETS))
    for preset in presets:
        build(preset)
    b = Bench(seed, smoke, presets)

    results = {"machine": machine(), "seed": seed}
    # An earlier run's results for a leg not run now, marked as such, where they have the form
    # of this benchmark's results.
    for name in every:
        if name not in runnable and {"samples", "groups", "findings", "date", "seed"} <= set(earlier.get(name, {})):
            results[name] = dict(earlier[name], earlier=True)
    for name in runnable:
        print(f"{name}: {every[name].TITLE}", flush=True)
        results[name] = dict(run_leg(b, name, every[name]), date=results["machine"]["date"], seed=seed)
        save(results, folder)  # each leg's figures are kept even if a later one fails
    missing = unjudged(results, every, b.smoke)
    if missing:
        sys.exit(("smoke run" if b.smoke else "run") + ": targets with no finding: " + ", ".join(missing))
    if b.smoke:
        print(f"smoke run: every leg ran ({', '.join(runnable)}), every target it could judge has a finding, and "
              "the report renders; nothing is judged from so few rounds", flush=True)
    else:
        print((RESULTS / "RESULTS.md").read_text())


if __name__ == "__main__":
    main()
