#!/usr/bin/env python3
"""The side-by-side benchmark: personlist against the programs that do the same job in other
ways and against the floors, in whole-process runs, interleaved, paired where a target asks.

Builds everything (the `bench` preset, and `windows-bench` for the Wine leg), runs the legs
through the measuring core (measure.py): the main leg, the least limits to finish (limits.py),
the scale leg (scale.py) and the Windows executables under Wine; keeps every raw sample in
bench/results.json and makes bench/RESULTS.md from it (report.py, which judges each target with
stats.py), and the pictures (plot.py, which needs Debian's python3-matplotlib). It prints where
it is as it goes, with the minutes since it began; bench/README.md gives how long it takes here.

`--tuning` runs only the tuning leg (tuning.py) and keeps the other legs' results as they were.

`--smoke FOLDER` shows only that the benchmark works, and judges nothing: every leg, the tuning
leg too (the Wine leg where Wine is installed), end to end with two rounds a group, the scale
leg at its small sizes and the least limits of personlist alone, its results and report written
to FOLDER (never over bench/). It fails on any error, and where a target that its groups could
judge has no finding. CI runs it.

Usage: bench/run.py [--rounds N] [--seed N] [--no-wine] [--no-scale] [--tuning] [--smoke FOLDER]
"""
import argparse
import datetime
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare  # noqa: E402
import limits  # noqa: E402
import measure  # noqa: E402
import report  # noqa: E402
import results_json  # noqa: E402
import scale  # noqa: E402
import stats  # noqa: E402
import targets  # noqa: E402
import windows_rounds  # noqa: E402
from expected import expected_head  # noqa: E402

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

RECORDS = 10_000_000
EXPECTED = expected_head(RECORDS)
PRIMER = measure.priming(NATIVE / "bench" / "floor_huge_pages", RECORDS)
# A smoke run: as few runs as show that each leg works end to end.
SMOKE_PLAN = stats.Plan(2)
SMOKE_PEERS = ("vector", "realloc", "realloc_hugetlb")
SMOKE_SCALE = {10**3: SMOKE_PLAN, 10**6: SMOKE_PLAN, 10**7: SMOKE_PLAN}


def wine_env():
    """Wine as the tests run it (quiet, no optional downloads, no debugger, the build's own
    prefix): the environment of the cross build's emulator command, which its configure wrote."""
    return dict(os.environ, **json.loads((WINDOWS / "wine_env.json").read_text(encoding="utf-8")))


def native_programs():
    refuse = [str(NATIVE / "bench" / "without_huge_pages")]

    def at(name):
        return str(NATIVE / "bench" / name)

    def program(key, name, command, env=None, kind="peer", tuned=False, growth="copies"):
        return measure.Program(key, name, command, env, kind, tuned, RECORDS, growth)

    programs = [
        program("personlist", "personlist", [str(NATIVE / "personlist")], kind="personlist", growth="moves"),
        program("personlist_refused", "personlist, huge pages refused", refuse + [str(NATIVE / "personlist")],
                kind="personlist", growth="moves"),
        program("floor_huge", "floor, huge pages", [at("floor_huge_pages")], kind="floor", growth="moves"),
        program("floor_batched", "floor, 4 KiB pages, batched residency", refuse + [at("floor_small_pages_batched")],
                kind="floor", growth="moves"),
        program("floor_first_touch", "floor, 4 KiB pages, first touch", refuse + [at("floor_small_pages")],
                kind="floor", growth="moves"),
        program("vector", "std::vector, reserve(512), push_back", [at("peer_vector")]),
        program("realloc", "std::realloc doubling", [at("peer_realloc")], growth="moves"),
        program("boost_vector", "boost::container::vector", [at("peer_boost_vector")]),
        program("vector_hugetlb", "std::vector, glibc.malloc.hugetlb=1", [at("peer_vector")],
                {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}, tuned=True),
        program("realloc_hugetlb", "std::realloc, glibc.malloc.hugetlb=1", [at("peer_realloc")],
                {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}, tuned=True),
    ]
    for allocator, switch in (("jemalloc", {"MALLOC_CONF": "thp:always"}),
                              ("mimalloc", {"MIMALLOC_LARGE_OS_PAGES": "1"}),
                              ("tcmalloc", None)):
        for peer, what in (("vector", "std::vector"), ("realloc", "std::realloc")):
            command = [at(f"peer_{peer}_{allocator}")]
            programs.append(program(f"{peer}_{allocator}", f"{what} under {allocator}", command))
            if switch:
                setting = ", ".join(f"{k}={v}" for k, v in switch.items())
                programs.append(program(f"{peer}_{allocator}_tuned", f"{what} under {allocator}, {setting}",
                                        command, switch, tuned=True))
    present = [p for p in programs if Path(p.command[-1]).exists()]
    for p in programs:
        if p not in present:
            print(f"note: {p.name} is left out: {p.command[-1]} was not built", file=sys.stderr)
    return present


def wine_programs():
    def program(key, name, path, kind="peer", growth="moves"):
        return measure.Program(key, name, ["wine", str(WINDOWS / path)], None, kind, False, RECORDS, growth)

    return [
        program("personlist", "personlist.exe", "personlist.exe", kind="personlist"),
        program("floor_batched", "floor.exe, batched residency", "bench/floor_batched.exe", kind="floor"),
        program("floor_first_touch", "floor.exe, first touch", "bench/floor_first_touch.exe", kind="floor"),
        program("vector", "std::vector.exe, reserve(512), push_back", "bench/peer_vector.exe", growth="copies"),
    ]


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


STARTED = time.monotonic()


def progress(text):
    elapsed = int(time.monotonic() - STARTED)
    print(f"  [{elapsed // 60}:{elapsed % 60:02d}] {text}", flush=True)


def samples_of(groups, key):
    return [r[key] for rounds in groups.values() for r in rounds if key in r]


def rows(programs, groups, personlist, floor):
    def median(key, field):
        return statistics.median(s[field] for s in samples_of(groups, key))

    out = []
    for p in programs:
        if not samples_of(groups, p.key):
            continue
        wall = median(p.key, "wall")
        out.append({"key": p.key, "name": p.name, "kind": p.kind, "tuned": p.tuned, "median_s": wall,
                    "x_personlist": wall / median(personlist, "wall"),
                    "x_floor": wall / median(floor, "wall") if floor else None,
                    "peak_mib": median(p.key, "rss_mib"), "minor_faults": int(median(p.key, "minflt")),
                    "runs": len(samples_of(groups, p.key))})
    return out


def main_leg(args, seed):
    programs = native_programs()
    if args.smoke:
        programs = [p for p in programs if p.kind != "peer" or p.key in SMOKE_PEERS]
    by = {p.key: p for p in programs}
    backend = measure.Processes(lambda p: EXPECTED, PRIMER)
    sched = measure.Scheduler(backend, random.Random(f"{seed}:main"), progress)
    print("main: checking every program's output, one run each", flush=True)
    sched.warm_up(programs)
    groups, findings, plans = {}, {}, {}

    def group(key, name, members, ctx=None, detail=None):
        print(f"main: {name}", flush=True)
        groups[key], found, plans[key] = targets.planned(sched, "main", key, name, members, ctx, detail,
                                                         SMOKE_PLAN if args.smoke else None)
        findings.update(found)

    group("huge", "huge pages, the floor and personlist", [by["floor_huge"], by["personlist"]])
    group("small", "huge pages refused, the 4 KiB floors and personlist",
          [by["floor_batched"], by["personlist_refused"], by["floor_first_touch"]])
    peers = [p for p in programs if p.kind == "peer"]
    print("main: every peer with personlist", flush=True)
    groups["peers"] = sched.rounds("peers", [by["personlist"]] + peers, args.rounds)

    def peer_median(p):
        return statistics.median(r[p.key]["wall"] for r in groups["peers"])

    fastest = min(peers, key=peer_median)
    tuned = min((p for p in peers if p.tuned), key=peer_median, default=fastest)
    leads = [by["floor_huge"], by["personlist"]] + list(dict.fromkeys([fastest, tuned]))
    group("leads", "what personlist keeps of the floor's lead over " + ", ".join(p.name for p in leads[2:]), leads,
          {"fastest": fastest.key, "tuned": tuned.key}, {"fastest_peer": fastest.name, "tuned_lead": tuned.name})
    group("vector", "what personlist keeps of the floor's lead over std::vector",
          [by["floor_huge"], by["personlist"], by["vector"]])

    table = rows(programs, groups, "personlist", "floor_huge")
    row = {r["key"]: r for r in table}
    fault_us = 1e6 * (row["floor_first_touch"]["median_s"] - row["floor_huge"]["median_s"]) / max(
        1, row["floor_first_touch"]["minor_faults"] - row["floor_huge"]["minor_faults"])

    print("main: the least address-space and data limits under which each program finishes", flush=True)
    least = limits.least_limits([by["personlist"]] if args.smoke else programs, backend.environment,
                                ("address space", "data"), EXPECTED, progress)
    for r in table:
        r["least_limits_mib"] = least.get(r["key"], {"address space": None, "data": None})
    findings["least_address_space"] = stats.single(least["personlist"]["address space"], "by bisection")
    findings["least_data"] = stats.single(least["personlist"]["data"], "by bisection")
    return {"programs": {p.key: p.describe() for p in programs}, "samples": groups, "rows": table,
            "findings": findings, "plans": plans, "fault_us": fault_us, "reruns": backend.reruns,
            "limits_range": [limits.LOWEST_MIB, limits.HIGHEST_MIB]}


def wine_path(path):
    """Where Wine's Windows programs see a file of this machine: drive Z: is its root."""
    return "Z:" + str(path).replace("/", "\\")


def wine_leg(args, seed):
    env = wine_env()
    programs = wine_programs()
    by = {p.key: p for p in programs}
    print("Wine: preparing the prefix and a server that stays up", flush=True)
    with windows_rounds.wine_server(env, WINDOWS / "wineprefix"):
        print("Wine: the Windows runner, the floors, personlist.exe and std::vector.exe", flush=True)
        runner = windows_rounds.Runner(["wine", str(WINDOWS / "bench" / "windows_runner.exe")],
                                       {p.key: wine_path(p.command[-1]) for p in programs}, EXPECTED,
                                       prime="floor_batched", env=env, path_for_runner=wine_path)
        rng = random.Random(f"{seed}:wine")
        sched = measure.Scheduler(runner, rng, progress)
        # The relay trace's sum first: one target of the runner's group sets the runner against it.
        print("Wine: personlist.exe's peak commit from Wine's relay trace", flush=True)
        trace_mib = limits.wine_peak_commit(by["personlist"].command, env, MINGW_OBJDUMP,
                                            WINDOWS / "personlist.exe") / (1 << 20)
        ctx = {"trace_mib": trace_mib}
        rounds, findings, plan = targets.planned(sched, "wine", "runner", "Windows runner", programs, ctx,
                                                 plan=SMOKE_PLAN if args.smoke else None)
        # The same pair measured from this side, as the benchmark did before the runner: wall time
        # from the Linux parent, memory from its rusage of the Wine process.
        print("Wine: the batched floor and personlist.exe, measured from Linux, to compare", flush=True)
        backend = measure.Processes(lambda p: EXPECTED, PRIMER, env)
        from_linux = measure.Scheduler(backend, rng, progress).rounds(
            "under Wine, from Linux", [by["floor_batched"], by["personlist"]], SMOKE_PLAN.most if args.smoke else 15)
        print("Wine: the least data limits", flush=True)
        least = limits.least_limits([by["personlist"]] if args.smoke else programs, backend.environment, ("data",),
                                    EXPECTED, progress)
    table = windows_rounds.rows({p.key: p.name for p in programs}, {p.key: p.kind for p in programs}, rounds,
                                "personlist")
    for r in table:
        r["least_limits_mib"] = least.get(r["key"], {"data": None})
    findings["wine_commit_trace"] = stats.single(trace_mib, "one trace")
    findings["wine_least_data"] = stats.single(least["personlist"]["data"], "by bisection")
    findings["wine_ratio_from_linux"] = dict(
        stats.finding(stats.per_round(from_linux, stats.ratio("personlist", "floor_batched"))), of="pairs")
    return {"programs": {p.key: p.describe() for p in programs},
            "samples": {"runner": rounds, "from_linux": from_linux}, "rows": table, "findings": findings,
            "plans": {"runner": plan}, "reruns": backend.reruns,
            "limits_range": [limits.LOWEST_MIB, limits.HIGHEST_MIB]}


def save(results, out):
    results_json.write(out["json"], results)
    out["md"].write_text(report.markdown(results), encoding="utf-8")
    print(f"wrote {out['md']} and {out['json']}", flush=True)


def draw(out):
    if not Path(PLOTTING_PYTHON).exists():
        print(f"note: no {PLOTTING_PYTHON}, so no picture", file=sys.stderr)
        return
    result = subprocess.run([PLOTTING_PYTHON, str(ROOT / "bench" / "plot.py"), str(out["json"]), str(out["picture"]),
                             str(out["scale_picture"])])
    if result.returncode != 0:
        print("note: no picture drawn", file=sys.stderr)


def keep(results, earlier, leg):
    """An earlier run's results for a leg that was left out, marked as such (results in the form
    of an older benchmark are not kept)."""
    if leg in earlier and ("findings" in earlier[leg] or "parts" in earlier[leg]):
        results[leg] = dict(earlier[leg], earlier=True)
        results[leg].setdefault("date", earlier.get("machine", {}).get("date", "an unknown date"))


def unjudged(results):
    """The targets that a leg's groups could judge but that have no finding: every target of a
    group the leg ran, and every one-measurement target of the main and Wine legs (the scale
    leg's growth targets need sizes a smoke run leaves out)."""
    missing = []
    for target in targets.TARGETS:
        leg = results.get(target.leg)
        if leg is None or leg.get("earlier"):
            continue
        ran = {name for name, _ in compare.groups(leg)}
        judgeable = target.group in ran if target.group else target.leg != "scale"
        if judgeable and target.key not in leg.get("findings", {}):
            missing.append(f"{target.leg}: {target.key}")
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds of every peer with personlist")
    parser.add_argument("--seed", type=int, help="the seed of the rounds' orders (by default a fresh one, which "
                        "results.json keeps)")
    parser.add_argument("--no-wine", action="store_true", help="leave out the Windows executables (their results "
                        "from an earlier run are kept, marked as such)")
    parser.add_argument("--no-scale", action="store_true", help="leave out the scale leg (its results from an "
                        "earlier run are kept, marked as such)")
    parser.add_argument("--tuning", action="store_true", help="run only the tuning leg, keeping the others")
    parser.add_argument("--smoke", metavar="FOLDER", type=Path, help="show only that every leg works, with results "
                        "and report in FOLDER (see above)")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"seed of the rounds' orders: {seed}", flush=True)

    out = {"json": RESULTS_JSON, "md": RESULTS_MD, "picture": PICTURE, "scale_picture": SCALE_PICTURE}
    if args.smoke:
        args.smoke.mkdir(parents=True, exist_ok=True)
        out = {key: args.smoke / path.name for key, path in out.items()}
        args.rounds = 1
        args.no_wine = args.no_wine or shutil.which("wine") is None
    earlier = {} if args.smoke else json.loads(RESULTS_JSON.read_text()) if RESULTS_JSON.exists() else {}
    build("bench")
    wine = not args.no_wine
    if wine:
        build("windows-bench")

    if args.tuning:
        import tuning
        results = {k: v for k, v in earlier.items() if k != "tuning"}
        results.setdefault("machine", machine())
        results["tuning"] = tuning.run_leg(NATIVE, WINDOWS if wine else None, wine_env() if wine else None,
                                           PRIMER, random.Random(f"{seed}:tuning"), progress)
        results["tuning"].update(date=machine()["date"], seed=seed)
        save(results, out)
        print(out["md"].read_text())
        return

    results = {"machine": machine(), "seed": seed}
    results["main"] = main_leg(args, seed)
    keep(results, earlier, "tuning")
    save(results, out)  # the main figures are kept even if a later leg fails
    if args.no_scale:
        keep(results, earlier, "scale")
    else:
        print("scale: personlist and its peers from a thousand to 400 million records", flush=True)
        results["scale"] = dict(scale.run_leg(NATIVE, PRIMER, random.Random(f"{seed}:scale"), progress,
                                              SMOKE_SCALE if args.smoke else None, args.rounds if args.smoke else
                                              scale.PEER_ROUNDS), date=results["machine"]["date"])
        save(results, out)
    if wine:
        results["wine"] = dict(wine_leg(args, seed), date=results["machine"]["date"])
    else:
        keep(results, earlier, "wine")
    if args.smoke:
        import tuning
        results["tuning"] = dict(tuning.run_leg(NATIVE, WINDOWS if wine else None, wine_env() if wine else None,
                                                PRIMER, random.Random(f"{seed}:tuning"), progress,
                                                SMOKE_PLAN.most), date=results["machine"]["date"], seed=seed)
    save(results, out)
    draw(out)
    if args.smoke:
        missing = unjudged(results)
        if missing:
            sys.exit("smoke run: targets with no finding: " + ", ".join(missing))
        legs = [leg for leg in ("main", "scale", "wine", "tuning") if leg in results]
        print(f"smoke run: every leg ran ({', '.join(legs)}), every target it could judge has a finding, and the "
              f"report renders; nothing is judged from so few rounds", flush=True)
        return
    print(out["md"].read_text())


if __name__ == "__main__":
    main()
