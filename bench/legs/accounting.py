"""The accounting leg: what personlist does that the huge-page floor does not, counted, at a
thousand and at ten million records, with the process floor (bench/peers/floor_process.cpp)
beside them: minor faults, system calls by name with the system time strace counts in them,
and bytes made resident ahead of the writes and given back; and under Wine, personlist.exe's
own calls into the Windows API against the batched Windows floor's, from Wine's relay trace.

Each count is set against the time the two programs differ by, paired: a fault costs what the
first-touch floor's extra faults cost it against the huge-page floor's, in the same rounds, and
a system call what strace counts of system time in it (the time of a populating call includes
zeroing the pages it makes resident, which the floor pays in its faults instead).
"""
import re
import shutil
import statistics
import subprocess
import tempfile

import measure
import report
import stats
from legs import scale, wine

ORDER = 5
TITLE = "What personlist does that the floor does not"
BY_DEFAULT = False  # it judges no target: run by name, as the tuning leg is
PREFIX = "accounting: "
PRESETS = wine.with_wine(("bench",))
# Each size and its paired rounds: many where a run takes a millisecond.
ROUNDS = {10**3: 101, 10**7: 41}
SUMMARY = re.compile(r"^\s*[\d.]+\s+([\d.]+)\s+\d+\s+(\d+)\s+\d*\s*(\w+)$")
MEMORY_CALL = re.compile(r"^(madvise|munmap|mremap)\(0x[0-9a-f]+, (\d+)(?:, (\w+))?.*\)\s+= (\S+)")
RELAY_CALL = re.compile(r"Call (?:KERNEL32|KERNELBASE)\.(\w+)\((.*)\) ret=(\w+)")
# VirtualAlloc's kinds of allocation: MEM_COMMIT 0x1000, MEM_RESERVE 0x2000.
VIRTUAL_ALLOC_KINDS = {0x1000: ", commit", 0x2000: ", reserve", 0x3000: ", reserve and commit"}
# Reads the Windows executable's headers, for where its own code lies.
MINGW_OBJDUMP = "x86_64-w64-mingw32-objdump"


def missing(b):
    return None if shutil.which("strace") else "strace is not installed"


def programs(b, records):
    """personlist and the two floors as the scale leg runs them, and at ten million the first-touch
    floor, for the cost of a fault."""
    out = [p for p in scale.programs(b.native, records) if p.kind != "peer"]
    bench = b.native / "bench"
    first_touch = [str(bench / "without_huge_pages"), str(bench / "floor_small_pages"), str(records)]
    return out + ([measure.Program("floor_first_touch", "floor, 4 KiB pages, first touch", first_touch, "floor",
                                   records)] if records == 10**7 else [])


def traced(command):
    """strace's output for one run of `command`: every call, then the table of counts."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["strace", "-qq", "-C", "-e", "signal=none", "-o", out.name, *command], check=True,
                       stdout=subprocess.DEVNULL)
        return out.read().splitlines()


def summary(lines):
    """{system call: [calls, system seconds]} from `strace -c`'s table."""
    calls = {m.group(3): [int(m.group(2)), float(m.group(1))] for m in map(SUMMARY.match, lines) if m}
    calls.pop("total", None)
    return calls


def memory(lines):
    """The bytes that succeeded calls made resident ahead of the writes, gave back and moved."""
    out = {"populated": 0, "unmapped": 0, "remapped": 0}
    for m in map(MEMORY_CALL.match, lines):
        if m and not m.group(4).startswith("-1"):
            if m.group(1) == "madvise" and m.group(3) == "MADV_POPULATE_WRITE":
                out["populated"] += int(m.group(2))
            elif m.group(1) != "madvise":
                out["unmapped" if m.group(1) == "munmap" else "remapped"] += int(m.group(2))
    return out


def calls_of(command):
    lines = traced(command)
    return summary(lines), memory(lines)


def size_part(b, sched, records):
    every = programs(b, records)
    rounds = sched.rounds(f"accounting: {records:,} records", every, b.rounds(ROUNDS[records]))
    faults = {p.key: statistics.median(r[p.key]["minflt"] for r in rounds) for p in every}

    def over_floor_ms(key):
        return [1000 * d for d in stats.per_round(rounds, stats.difference(key, "floor_huge", "wall"))]

    part = {"records": records, "rounds": len(rounds), "faults": faults,
            "extra_ms": stats.finding(over_floor_ms("personlist")),
            "process_ms": statistics.median(over_floor_ms("floor_process")),
            "traced": {p.key: calls_of(p.command) for p in every if p.key != "floor_first_touch"}}
    if "floor_first_touch" in faults:
        part["fault_us"] = 1000 * statistics.median(over_floor_ms("floor_first_touch")) / max(
            1, faults["floor_first_touch"] - faults["floor_huge"])
    return part, rounds


def image_range(executable):
    """[start, end) of the Windows executable's image once loaded at its preferred base."""
    headers = subprocess.run([MINGW_OBJDUMP, "-p", executable], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", headers).group(1), 16)
    return base, base + int(re.search(r"SizeOfImage\s+([0-9a-fA-F]+)", headers).group(1), 16)


def relay_trace(executable, env):
    """The lines of Wine's relay trace of one run of the Windows executable that its own
    process wrote."""
    name, trace_env = executable.name, dict(env, WINEDEBUG="-all,+pid,+loaddll,+relay")
    with tempfile.TemporaryFile() as err:  # not a pipe, which Wine's server would inherit and hold open
        subprocess.run(["wine", str(executable)], stdout=subprocess.DEVNULL, stderr=err, env=trace_env, check=True,
                       timeout=600)
        err.seek(0)
        lines = err.read().decode(errors="replace").splitlines()
    loaded = [line for line in lines if re.search(rf":loaddll:.*\\{re.escape(name)}\"", line)]
    if len(loaded) != 1:
        raise RuntimeError(f"the relay trace does not show {name}'s process ({len(loaded)} loads)")
    pid = loaded[0].split(":", 1)[0]
    return [line for line in lines if line.startswith(pid + ":")]


def relayed(trace_lines, image):
    """{API call: [calls, bytes]} of the calls made from code in `image` ([start, end)): every
    call, with the bytes allocated, locked or unlocked, and VirtualAlloc by its kind of
    allocation. A call the executable's call makes in turn returns into Wine, not the image."""
    counts = {}
    for m in map(RELAY_CALL.search, trace_lines):
        if not m or not image[0] <= int(m.group(3), 16) < image[1]:
            continue
        name, arguments = m.group(1), m.group(2).split(",")
        entry = counts.setdefault(name + (VIRTUAL_ALLOC_KINDS[int(arguments[2], 16) & 0x3000]
                                          if name == "VirtualAlloc" else ""), [0, 0])
        entry[0] += 1
        entry[1] += int(arguments[1], 16) if name in ("VirtualAlloc", "VirtualLock", "VirtualUnlock") else 0
    return counts


def windows_calls(b, executable):
    return relayed(relay_trace(executable, wine.environment(b.windows)), image_range(executable))


def run(b):
    backend = b.processes()
    sched = measure.Scheduler(backend, b.rng("accounting"), b.progress)
    parts, samples = [], {}
    for records in ROUNDS:
        part, samples[f"accounting {records}"] = size_part(b, sched, records)
        parts.append(part)
    out = {"parts": parts, "samples": samples, "findings": {}, "reruns": backend.reruns}
    if wine.missing(b) is None:
        b.progress("accounting: personlist.exe's and the batched floor's calls, from Wine's relay trace")
        out["windows"] = {"personlist.exe": windows_calls(b, b.windows / "personlist.exe"),
                          "floor_batched.exe": windows_calls(b, b.windows / "bench" / "floor_batched.exe")}
    return out


def size_table(part, fault_us):
    t, f = part["traced"], part["faults"]
    extra_ms = part["extra_ms"]["value"]

    def share(ms):
        return f"{ms / extra_ms:.0%}" if extra_ms > 0 else "(no time to share)"

    keys = ("personlist", "floor_huge", "floor_process")
    lines = [f"### {part['records']:,} records", "",
             f"personlist's time less the huge-page floor's, paired: {report.figure_text(part['extra_ms'], 'ms')}; "
             f"the process floor's less the huge-page floor's: {part['process_ms']:+.2f} ms.", "",
             "| | personlist | huge-page floor | process floor | personlist less floor | share of that time |",
             "|---|---|---|---|---|---|",
             f"| minor faults | {f['personlist']:.0f} | {f['floor_huge']:.0f} | {f['floor_process']:.0f} | "
             f"{f['personlist'] - f['floor_huge']:+.0f} | "
             f"{share((f['personlist'] - f['floor_huge']) * fault_us / 1000)} at {fault_us:.2f} µs a fault |"]
    calls = {name: [t[k][0].get(name, [0, 0.0]) for k in keys] for name in set().union(*(t[k][0] for k in keys))}
    alike = sorted(name for name, (mine, floor, _) in calls.items() if mine[0] == floor[0])
    for name in sorted(set(calls) - set(alike), key=lambda n: (calls[n][1][0] - calls[n][0][0], n)):
        mine, floor, process = calls[name]
        lines.append(f"| `{name}`: calls (system ms) | {mine[0]} ({1000 * mine[1]:.2f}) | {floor[0]} "
                     f"({1000 * floor[1]:.2f}) | {process[0]} | {mine[0] - floor[0]:+d} | "
                     f"{share(1000 * (mine[1] - floor[1]))} |")
    lines.append(f"| every other call, as many in both: {', '.join(f'`{n}`' for n in alike)} | "
                 + " | ".join(str(sum(calls[n][i][0] for n in alike)) for i in range(3)) + " | +0 | |")
    for what, words in (("populated", "KiB made resident ahead of the writes"), ("unmapped", "KiB given back"),
                        ("remapped", "KiB moved by `mremap`")):
        mine, floor, process = (t[k][1][what] // 1024 for k in keys)
        lines.append(f"| {words} | {mine:,} | {floor:,} | {process:,} | {mine - floor:+,} | |")
    return lines + [""]


def section(leg):
    fault_us = next(p["fault_us"] for p in leg["parts"] if "fault_us" in p)
    lines = ["Times from paired rounds at each size; the counts from one run of each program under strace (the "
             "system time in each call as strace counts it; strace adds its own time around the calls, not in "
             "them). A share is a count's difference times its cost, over the time difference; shares overlap, "
             "since a populating call's time is the zeroing of pages the floor pays for in its faults.", ""]
    for part in leg["parts"]:
        lines += size_table(part, fault_us)
    if "windows" in leg:
        w = leg["windows"]
        names = sorted(set(w["personlist.exe"]) | set(w["floor_batched.exe"]))
        lines += ["### personlist.exe under Wine", "",
                  "Every call of each executable's own code into the Windows API at ten million records, the "
                  "start-up of its runtime's included, from Wine's relay trace, with the bytes they name "
                  "(allocated, locked or unlocked).", "",
                  "| call | personlist.exe: calls, MiB | batched floor: calls, MiB |", "|---|---|---|"]
        for name in names:
            cells = [f"{c}, {s / 2**20:,.1f}" for c, s in (w[k].get(name, [0, 0]) for k in w)]
            lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    return lines
