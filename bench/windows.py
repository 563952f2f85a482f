#!/usr/bin/env python3
"""The benchmark on Windows itself: builds with a Visual Studio preset (MSVC), runs personlist.exe,
the Windows floors and std::vector through the Windows runner in interleaved, paired rounds, and
writes bench/RESULTS-windows.md, bench/results-windows.json and, where matplotlib is installed,
bench/results-windows.png. Needs nothing of POSIX. From a developer prompt:

    py bench\\windows.py                       (Visual Studio 2026; --preset vs2022 for 2022)

Usage: windows.py [--preset vs2026|vs2022] [--rounds N] [--most N] [--no-build]
"""
import argparse
import datetime
import json
import platform
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402
import stats  # noqa: E402
import windows_rounds  # noqa: E402
from expected import expected_head  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
RESULTS_JSON = ROOT / "bench" / "results-windows.json"
RESULTS_MD = ROOT / "bench" / "RESULTS-windows.md"
PICTURE = ROOT / "bench" / "results-windows.png"

# (finding, what is asked, bound, sense, unit): the Windows leg's targets, as report.TARGETS words them.
TARGETS = [
    ("wine_ratio", "personlist.exe's time at most {bound} the batched Windows floor's, paired", 1.10, "<=", "×"),
    ("wine_first_touch", "personlist.exe's time at most {bound} the first-touch Windows floor's, paired", 1.0, "<=",
     "×"),
    ("wine_commit", "personlist.exe's peak commit at most {bound}", 232, "<=", "MiB"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="vs2026", help="the Visual Studio preset to build with")
    parser.add_argument("--rounds", type=int, default=15, help="the least rounds (more are added until the "
                        "targets are decided, within a time cap)")
    parser.add_argument("--most", type=int, default=41, help="the most rounds")
    parser.add_argument("--no-build", action="store_true", help="use what the preset built already")
    args = parser.parse_args()
    build = ROOT / "build" / args.preset
    if not args.no_build:
        for step in (["cmake", "--preset", args.preset], ["cmake", "--build", "--preset", args.preset]):
            subprocess.run(step, cwd=ROOT, check=True)
    programs = {"personlist": ("personlist.exe", "personlist", build / "Release" / "personlist.exe"),
                "floor_batched": ("floor.exe, batched residency", "floor", build / "bench" / "Release" /
                                  "floor_batched.exe"),
                "floor_first_touch": ("floor.exe, first touch", "floor", build / "bench" / "Release" /
                                      "floor_first_touch.exe"),
                "vector": ("std::vector.exe, reserve(512), push_back", "peer", build / "bench" / "Release" /
                           "peer_vector.exe")}
    runner = [str(build / "bench" / "Release" / "windows_runner.exe")]
    lines = {key: f'"{path}"' for key, (_, _, path) in programs.items()}
    decided = stats.decided_by({k: (b, s) for k, _, b, s, _ in TARGETS}, [
        ("wine_ratio", stats.ratio("personlist", "floor_batched")),
        ("wine_first_touch", stats.ratio("personlist", "floor_first_touch"))])
    rounds = windows_rounds.until_decided(runner, lines, expected_head(10_000_000), decided, least=args.rounds,
                                          most=max(args.rounds, args.most), step=6, seconds=120,
                                          progress=lambda text: print(text, flush=True), prime="floor_batched")

    def found(value, of="pairs"):
        return dict(stats.finding(stats.per_round(rounds, value)), of=of)

    findings = {"wine_ratio": found(stats.ratio("personlist", "floor_batched")),
                "wine_first_touch": found(stats.ratio("personlist", "floor_first_touch")),
                "wine_commit": found(stats.field_of("personlist", "commit_mib"), "runs")}
    table = windows_rounds.rows({k: v[0] for k, v in programs.items()}, {k: v[1] for k, v in programs.items()},
                                rounds, "personlist")
    date = f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"
    results = {"machine": {"date": date, "processor": platform.processor(), "system": platform.platform(),
                           "preset": args.preset},
               "windows": {"samples": {"runner": rounds}, "rows": table, "findings": findings}}
    RESULTS_JSON.write_text(json.dumps(results, indent=1) + "\n")

    out = ["# Benchmark results on Windows", "",
           f"Made by `bench/windows.py --preset {args.preset}` on {date}: {platform.platform()}, "
           f"{platform.processor()}. The Windows runner measured each run (QueryPerformanceCounter, "
           "GetProcessTimes, GetProcessMemoryInfo); intervals and verdicts as in RESULTS.md.", ""]
    for key, what, bound, sense, unit in TARGETS:
        state = report.STATE[stats.verdict(findings[key], bound, sense)]
        out.append(f"- {state}: {what.format(bound=report.bound_text(bound, unit))}: "
                   f"{report.figure_text(findings[key], unit)}")
    out += [""] + report.program_table(table, with_floor=False) + [""]
    out.append("Peak commit (MiB): " + ", ".join(f"{r['name']} {r['peak_commit_mib']:.1f}" for r in table) + ".")
    RESULTS_MD.write_text("\n".join(out) + "\n")
    print(RESULTS_MD.read_text())
    try:
        import plot
        plot.draw_programs(results["windows"]["rows"], f"Ten million appends on Windows ({date})", PICTURE)
    except ImportError:
        print("note: no picture drawn (pip install matplotlib)")


if __name__ == "__main__":
    main()
