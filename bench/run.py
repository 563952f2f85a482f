#!/usr/bin/env python3
"""The side-by-side benchmark: builds what the legs (bench/legs/) need, runs them through the
measuring core (measure.py), keeps every sample in bench/results.json and writes bench/RESULTS.md
(report.py) and the picture (picture.py) from it. bench/README.md says what each leg and the smoke
run do, and how long a run takes.

Usage: bench/run.py [LEG ...] [--seed N] [--smoke FOLDER]
"""
import argparse
import datetime
import json
import os
import platform
import random
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import legs  # noqa: E402
import measure  # noqa: E402
import picture  # noqa: E402
import report  # noqa: E402
import results_json  # noqa: E402
import targets  # noqa: E402
from expected import expected_head  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
OUT = {"json": ROOT / "bench" / "results.json", "md": ROOT / "bench" / "RESULTS.md",
       "picture": ROOT / "bench" / "results.svg"}
SMOKE_ROUNDS = 2
STARTED = time.monotonic()


def progress(text):
    elapsed = int(time.monotonic() - STARTED)
    print(f"  [{elapsed // 60}:{elapsed % 60:02d}] {text}", flush=True)


class Bench:
    """What every leg is given: where the builds are, the job (ten million records and the line
    they give), the priming run before each measured one, a seeded generator for each leg's
    orders, progress, and whether this is a smoke run, whose groups run at most SMOKE_ROUNDS."""

    def __init__(self, seed, smoke):
        self.seed, self.smoke, self.progress = seed, smoke, progress
        self.native, self.windows = ROOT / "build" / "bench", ROOT / "build" / "windows-bench"
        self.records = 10_000_000
        self.expected = expected_head(self.records)
        self.primer = measure.priming(self.native / "bench" / "floor_huge_pages")

    def rng(self, leg):
        return random.Random(f"{self.seed}:{leg}")

    def rounds(self, count):
        return min(count, SMOKE_ROUNDS) if self.smoke else count

    def processes(self, env=None, primed=True):
        """The back end that starts each run as a process after its priming run (unless not
        `primed`), and checks that it wrote the line of its own number of records."""
        return measure.Processes(lambda p: expected_head(p.records), self.primer if primed else None, env)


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


def save(results, out):
    results_json.write(out["json"], results)
    out["md"].write_text(report.markdown(results), encoding="utf-8")
    drawn = picture.of_results(results)
    if drawn:
        out["picture"].write_text(drawn, encoding="utf-8")
    print(f"wrote {out['md']} and {out['json']}", flush=True)


def unjudged(results, every, smoke):
    """The targets of every leg that ran with no finding, but for those of the groups a leg
    leaves out by design (a smoke run's sizes, its `left_out`) or says it left out (the results'
    "left_out": a size that does not fit in the free memory): a target whose group did not run
    for another reason (a size taken out of values.json, a group renamed) is named here."""
    left_out = {name: getattr(leg, "left_out", lambda smoke: set())(smoke) for name, leg in every.items()}
    return [f"{t.leg}: {t.key}" for t in targets.TARGETS
            if t.leg in results and not results[t.leg].get("earlier") and t.group not in left_out[t.leg]
            and t.group not in results[t.leg].get("left_out", ()) and t.key not in results[t.leg]["findings"]]


def main():
    every = legs.every()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("legs", nargs="*", metavar="LEG", help="the legs to run, the others' results of an earlier "
                        "run kept (by default every leg but tuning): " + ", ".join(every))
    parser.add_argument("--seed", type=int, help="the seed of the rounds' orders (by default a fresh one, which "
                        "results.json keeps)")
    parser.add_argument("--smoke", metavar="FOLDER", type=Path, help="judge nothing, only show that every leg (or "
                        "those named) works, with two rounds a group and small sizes, results and report in FOLDER; "
                        "fails, as a full run does, where a target of a leg that ran has no finding")
    args = parser.parse_args()
    if set(args.legs) - set(every):
        parser.error(f"no such leg: {', '.join(sorted(set(args.legs) - set(every)))}")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"seed of the rounds' orders: {seed}", flush=True)
    b = Bench(seed, smoke=args.smoke is not None)
    chosen = args.legs or [name for name, leg in every.items() if leg.BY_DEFAULT or b.smoke]
    out = OUT
    if b.smoke:
        args.smoke.mkdir(parents=True, exist_ok=True)
        out = {key: args.smoke / path.name for key, path in OUT.items()}
    earlier = {} if b.smoke or not OUT["json"].exists() else json.loads(OUT["json"].read_text())

    runnable = []
    for name in chosen:
        reason = getattr(every[name], "missing", lambda b: None)(b)
        if reason:
            print(f"note: the {name} leg is left out: {reason}", file=sys.stderr)
        else:
            runnable.append(name)
    for preset in dict.fromkeys(p for name in runnable for p in every[name].PRESETS):
        build(preset)

    results = {"machine": machine(), "seed": seed}
    # An earlier run's results for a leg not run now, marked as such, where they have the form
    # of this benchmark's results.
    for name in every:
        if name not in runnable and {"samples", "findings", "date", "seed"} <= set(earlier.get(name, {})):
            results[name] = dict(earlier[name], earlier=True)
    for name in runnable:
        print(f"{name}: {every[name].TITLE}", flush=True)
        results[name] = dict(every[name].run(b), date=results["machine"]["date"], seed=seed)
        save(results, out)  # each leg's figures are kept even if a later one fails
    missing = unjudged(results, every, b.smoke)
    if missing:
        sys.exit(("smoke run" if b.smoke else "run") + ": targets with no finding: " + ", ".join(missing))
    if b.smoke:
        print(f"smoke run: every leg ran ({', '.join(runnable)}), every target it could judge has a finding, and "
              "the report renders; nothing is judged from so few rounds", flush=True)
    else:
        print(out["md"].read_text())


if __name__ == "__main__":
    main()
