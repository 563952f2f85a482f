#!/usr/bin/env python3
"""The benchmark on Windows itself: builds with a Visual Studio preset (MSVC), runs personlist.exe,
the Windows floors and std::vector through the Windows runner in interleaved, paired rounds, and
writes bench/results/RESULTS-windows.md, results-windows.json and results-windows.svg (or into
--out). Needs nothing of POSIX. From a developer prompt:

    py bench\\windows.py                       (Visual Studio 2026; --preset vs2022 for 2022)

The cross build's preset (`windows`, with mingw-w64) runs the same way here, its executables under
Wine as its tests run them, which is how a test checks this script before a hosted job runs it.

Usage: windows.py [--preset vs2026|vs2022|windows] [--rounds N] [--seed N] [--no-build] [--build DIR]
                  [--out DIR]
"""
import argparse
import dataclasses
import datetime
import json
import platform
import random
import subprocess
import sys
from pathlib import Path

from benchmark import measure, picture, report, results_json, stats, tables, targets, windows_rounds
from benchmark.expected import expected_head
from benchmark.legs import wine

ROOT = Path(__file__).resolve().parent.parent

# The Wine leg's groups, the first's rounds as given, and the targets that group alone decides,
# as targets.py states them.
RUNNER = wine.GROUPS[0]
KEYS = tuple(t.key for t in targets.TARGETS if t.leg == "wine" and t.group == RUNNER.name and not t.against)


def built(build, path):
    """Where a build keeps the executable `path` (relative to its folder): a Visual Studio build in
    a Release folder beside its CMake folder, a build of one configuration in the folder itself."""
    release = build / Path(path).parent / "Release"
    return (release if release.is_dir() else build / Path(path).parent) / Path(path).name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="vs2026", help="the Visual Studio preset to build with")
    parser.add_argument("--rounds", type=int, default=RUNNER.rounds, help="the rounds, each of every program")
    parser.add_argument("--seed", type=int, help="the seed of the rounds' orders (by default a fresh one)")
    parser.add_argument("--no-build", action="store_true", help="use what the preset built already")
    parser.add_argument("--build", type=Path, help="the preset's build folder, if not build/PRESET")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results",
                        help="where the results go (by default bench/results/)")
    args = parser.parse_args()
    build = args.build or ROOT / "build" / args.preset
    if not args.no_build:
        for step in (["cmake", "--preset", args.preset], ["cmake", "--build", "--preset", args.preset]):
            subprocess.run(step, cwd=ROOT, check=True)
    records = json.loads((build / "bench" / "job.json").read_text(encoding="utf-8"))["records"]

    def located(path):
        return built(build, path)

    # A cross build names the Wine it runs under (its emulator command, in wine_env.json).
    wine_env = windows_rounds.environment(build)
    under_wine = "WINEPREFIX" in json.loads((build / "wine_env.json").read_text(encoding="utf-8"))
    windows_path = windows_rounds.wine_path if under_wine else str
    keyed = wine.executables(lambda path: [str(located(path))], records)
    runner = windows_rounds.Runner([*(["wine"] if under_wine else []), str(located("bench/windows_runner.exe"))],
                                   {p.key: f'"{windows_path(p.command[-1])}"' for p in keyed}, expected_head(records),
                                   prime=wine.PRIMER, env=wine_env, path_for_runner=windows_path)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    groups = [dataclasses.replace(RUNNER, rounds=args.rounds), *wine.GROUPS[1:]]
    measured = measure.run_plan("Windows", groups, lambda _: keyed, lambda _: runner, random.Random(seed),
                                lambda text: print(text, flush=True))
    found = targets.findings("wine", measured)
    findings = {k: found[k] for k in KEYS}
    table = stats.rows(measured["programs"].values(), measured["samples"])
    date = f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"
    results = {"machine": {"date": date, "processor": platform.processor(), "system": platform.platform(),
                           "preset": args.preset}, "seed": seed,
               "windows": {"samples": measured["samples"], "groups": measured["groups"], "rows": table,
                           "findings": findings, "reruns": measured["reruns"]}}
    args.out.mkdir(parents=True, exist_ok=True)
    results_json.write(args.out / "results-windows.json", results)

    out = ["# Benchmark results on Windows", "",
           f"Made by `bench/windows.py --preset {args.preset}` on {date}: {platform.platform()}, "
           f"{platform.processor()}. The Windows runner measured each run (QueryPerformanceCounter, "
           "GetProcessTimes, GetProcessMemoryInfo); intervals and verdicts as in RESULTS.md.", ""]
    out += [report.target_line(targets.BY_KEY[k], findings[k], measured["groups"]) for k in KEYS]
    out += report.rerun_lines(results)
    out += [""] + tables.program_table(table) + [""]
    out.append(wine.commit_line(table))
    (args.out / "RESULTS-windows.md").write_text("\n".join(out) + "\n", encoding="utf-8")
    print((args.out / "RESULTS-windows.md").read_text(encoding="utf-8"))
    (args.out / "results-windows.svg").write_text(picture.bars(table, f"{records:,} appends on Windows ({date})"),
                                                  encoding="utf-8")


if __name__ == "__main__":
    main()
