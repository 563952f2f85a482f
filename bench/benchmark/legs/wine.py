"""The Wine leg: the Windows executables (personlist.exe, the Windows floors, std::vector) under
Wine, measured by the Windows runner (bench/runner/windows_runner.cpp) in paired rounds, and the
least data limit under which personlist.exe finishes. These are Wine's figures, not Windows's.
"""

from .. import measure, stats, tables, windows_rounds
from ..measure import Group

ORDER = 3
TITLE = "Windows executables under Wine"
BY_DEFAULT = True
PREFIX = "under Wine: "
PRESETS = ("windows-bench",)
# The program each measured run follows a priming run of, as natively: without, after the scale
# leg's hundreds of millions of records, both programs ran slower, personlist.exe the more
# (bench/README.md).
PRIMER = "floor_batched"
# The runner's rounds, which bench/windows.py runs on Windows too, are as many as keep the interval
# of personlist.exe's time over the batched floor's clear of its bound in the figures of
# bench/results/RESULTS.md; std::vector.exe, which no target judges, runs in a few rounds of its
# own.
GROUPS = (Group("runner", ("floor_batched", "personlist", "floor_first_touch"), 72),
          Group("peers", ("personlist", "vector"), 3))


def missing():
    return windows_rounds.wine_missing()


def executables(command_of, records):
    """The Windows executables, each by its path in the build (`command_of` turns that into the
    command that runs it: behind Wine here, from a Visual Studio build's folders on Windows)."""
    def program(key, name, path, kind="peer", growth="moves"):
        return measure.Program(key, name, command_of(path), kind, records, growth)

    return [program("personlist", "personlist.exe", "personlist.exe", kind="personlist"),
            program("floor_batched", "floor.exe, batched residency", "bench/floor_batched.exe", kind="floor"),
            program("floor_first_touch", "floor.exe, first touch", "bench/floor_first_touch.exe", kind="floor"),
            program("vector", "std::vector.exe, reserve(512), push_back", "bench/peer_vector.exe", growth="copies")]


def programs(b, records):
    return executables(lambda path: ["wine", str(b.windows / path)], records)


def session(b):
    return windows_rounds.wine_server(windows_rounds.environment(b.windows), b.windows / "wineprefix")


def backend(b, primed):
    return windows_rounds.Runner(["wine", str(b.windows / "bench" / "windows_runner.exe")],
                                 {p.key: windows_rounds.wine_path(p.command[-1]) for p in programs(b, b.records)},
                                 b.expected, prime=PRIMER if primed else None,
                                 env=windows_rounds.environment(b.windows), path_for_runner=windows_rounds.wine_path)


def run(b, measured):
    """The programs' table, and personlist.exe's least data limit, which stands in for the commit
    limit (an address-space limit stops Wine itself)."""
    personlist = measured["programs"]["personlist"]
    least = b.least_limits([personlist], ("data",), windows_rounds.environment(b.windows))
    return {"rows": stats.rows(measured["programs"].values(), measured["samples"]),
            "findings": {"wine_least_data": stats.single(least["personlist"]["data"], "by bisection")}}


def section(leg):
    lines = ["These figures come from Wine, not from Windows, which could not be run here. The Windows runner "
             "measured each run under Wine: wall time from QueryPerformanceCounter around the child's life, which "
             "includes Wine's own start-up in a running server; peak working set, peak commit and page faults from "
             "GetProcessMemoryInfo, read while the child runs, since Wine clears them when its process ends. Wine "
             "gives no page-fault count (the 0 below) and no child's CPU times.", ""]
    return lines + tables.program_table(leg["rows"]) + ["", commit_line(leg["rows"])]


def commit_line(rows):
    return "Peak commit (MiB): " + ", ".join(f"{r['name']} {r['peak_commit_mib']:.1f}" for r in rows) + "."
