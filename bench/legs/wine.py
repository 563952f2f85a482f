"""The Wine leg: the Windows executables (personlist.exe, the Windows floors, std::vector) under
Wine, measured by the Windows runner (bench/runner/windows_runner.cpp) in paired rounds, and the
least data limit under which each finishes. These are Wine's figures, not Windows's.
"""
import json
import os
import shutil

import measure
import report
import stats
import targets
import windows_rounds

ORDER = 3
TITLE = "Windows executables under Wine"
BY_DEFAULT = True
PREFIX = "under Wine: "
PRESETS = ("windows-bench",)
# The paired rounds of the runner, which bench/windows.py runs on Windows too: personlist.exe lies
# 1-5% over the batched floor, against a bound of 10%, and 72 pairs keep the interval within
# about 4% of the median. Each run follows a priming run of this floor, as natively: run without,
# after the scale leg's hundreds of millions of records, both programs ran slower, personlist.exe
# the more, and the interval reached past 10% (bench/README.md). std::vector.exe, which no target
# judges, runs in a few rounds of its own.
ROUNDS = 72
PEER_ROUNDS = 3
PRIMER = "floor_batched"


def missing(b):
    return None if shutil.which("wine") else "Wine is not installed"


def with_wine(presets):
    """The presets of a leg with a part under Wine: its own, and where Wine is installed this one's."""
    return presets + PRESETS if missing(None) is None else presets


def environment(windows):
    """Wine as the tests run it (quiet, no optional downloads, no debugger, the build's own
    prefix): the environment of the cross build's emulator command, which its configure wrote."""
    return dict(os.environ, **json.loads((windows / "wine_env.json").read_text(encoding="utf-8")))


def wine_path(path):
    """Where Wine's Windows programs see a file of this machine: drive Z: is its root."""
    return "Z:" + str(path).replace("/", "\\")


def programs(command_of, records):
    """The Windows executables, each by its path in the build (`command_of` turns that into the
    command that runs it: behind Wine here, from a Visual Studio build's folders on Windows)."""
    def program(key, name, path, kind="peer", growth="moves"):
        return measure.Program(key, name, command_of(path), kind, records, growth)

    return [program("personlist", "personlist.exe", "personlist.exe", kind="personlist"),
            program("floor_batched", "floor.exe, batched residency", "bench/floor_batched.exe", kind="floor"),
            program("floor_first_touch", "floor.exe, first touch", "bench/floor_first_touch.exe", kind="floor"),
            program("vector", "std::vector.exe, reserve(512), push_back", "bench/peer_vector.exe", growth="copies")]


def run(b):
    import limits  # POSIX only; bench/windows.py reads this leg's rounds on Windows

    env = environment(b.windows)
    every = programs(lambda path: ["wine", str(b.windows / path)], b.records)
    by = {p.key: p for p in every}
    b.progress("Wine: preparing the prefix and a server that stays up")
    with windows_rounds.wine_server(env, b.windows / "wineprefix"):
        runner = windows_rounds.Runner(["wine", str(b.windows / "bench" / "windows_runner.exe")],
                                       {p.key: wine_path(p.command[-1]) for p in every}, b.expected,
                                       prime=PRIMER, env=env, path_for_runner=wine_path)
        sched = measure.Scheduler(runner, b.rng("wine"), b.progress)
        rounds = sched.rounds("Wine: runner", [p for p in every if p.kind != "peer"], b.rounds(ROUNDS))
        peers = sched.rounds("Wine: peers", [by["personlist"], by["vector"]], b.rounds(PEER_ROUNDS))
        b.progress("Wine: the least data limits")
        backend = b.processes(env)
        least = limits.least_limits([by["personlist"]] if b.smoke else every, backend.environment, ("data",),
                                    b.expected, b.progress)
    samples = {"runner": rounds, "peers": peers}
    table = stats.rows(every, samples)
    for r in table:
        r["least_limits_mib"] = least.get(r["key"], {"data": None})
    found = targets.findings("wine", "runner", rounds)
    found["wine_least_data"] = stats.single(least["personlist"]["data"], "by bisection")
    return {"programs": {p.key: p.describe() for p in every}, "samples": samples, "rows": table, "findings": found,
            "reruns": runner.reruns + backend.reruns,
            "limits_range": [limits.LOWEST_MIB, limits.HIGHEST_MIB]}


def section(leg):
    lines = ["These figures come from Wine, not from Windows, which could not be run here. The Windows runner "
             "measured each run under Wine: wall time from QueryPerformanceCounter around the child's life, which "
             "includes Wine's own start-up in a running server; peak working set, peak commit and page faults from "
             "GetProcessMemoryInfo, read while the child runs, since Wine clears them when its process ends. Wine "
             "gives no page-fault count (the 0 below) and no child's CPU times.", ""]
    lines += report.program_table(leg["rows"])
    lines += ["", commit_line(leg["rows"]) + " The least data limit stands in for the commit limit (an address-space "
              "limit stops Wine itself); the floor executables reserve and commit in one call, which the data limit "
              "does not count under Wine, so their figure is Wine's own start-up.", ""]
    return lines + report.limits_table(leg["rows"], ["data"], *leg["limits_range"])


def commit_line(rows):
    return "Peak commit (MiB): " + ", ".join(f"{r['name']} {r['peak_commit_mib']:.1f}" for r in rows) + "."
