"""The accounting leg: what personlist does that the huge-page floor does not, counted, at a
thousand records and at the job's own count, with the process floor (bench/peers/floor_process.cpp)
beside them: minor faults, set against the time the two differ by, paired, at what a fault costs
(the first-touch floor's extra faults against the huge-page floor's, in the same rounds); and
under Wine, personlist.exe's own calls into the Windows API against the batched Windows floor's,
from Wine's relay trace, which the Windows page layer's choices cite.
"""
import re
import statistics
import subprocess
import tempfile

import native
import report
import stats
import windows_rounds
from measure import Group

ORDER = 5
TITLE = "What personlist does that the floor does not"
BY_DEFAULT = False  # it judges no target: run by name, as the tuning leg is
PREFIX = "accounting: "
PRESETS = windows_rounds.with_wine(("bench",))
# Many rounds where a run takes a millisecond.
GROUPS = (Group("at 1000", ("floor_huge", "personlist", "floor_process"), 101, 1000),
          Group("as it ships", ("floor_huge", "personlist", "floor_process", "floor_first_touch"), 41))
RELAY_CALL = re.compile(r"Call (?:KERNEL32|KERNELBASE)\.(\w+)\((.*)\) ret=(\w+)")
# VirtualAlloc's kinds of allocation: MEM_COMMIT 0x1000, MEM_RESERVE 0x2000.
VIRTUAL_ALLOC_KINDS = {0x1000: ", commit", 0x2000: ", reserve", 0x3000: ", reserve and commit"}
# Reads the Windows executable's headers, for where its own code lies.
MINGW_OBJDUMP = "x86_64-w64-mingw32-objdump"


def programs(b, records):
    return native.programs(b, records)


def size_part(measured, name):
    rounds = measured["samples"][name]
    faults = {k: statistics.median(r[k]["minflt"] for r in rounds) for k in rounds[0]}

    def over_floor_ms(key):
        return [1000 * d for d in stats.per_round(rounds, stats.difference(key, "floor_huge", "wall"))]

    part = {"records": measured["groups"][name]["records"], "rounds": len(rounds), "faults": faults,
            "extra_ms": stats.finding(over_floor_ms("personlist")),
            "process_ms": statistics.median(over_floor_ms("floor_process"))}
    if "floor_first_touch" in faults:
        part["fault_us"] = 1000 * statistics.median(over_floor_ms("floor_first_touch")) / max(
            1, faults["floor_first_touch"] - faults["floor_huge"])
    return part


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
    return relayed(relay_trace(executable, windows_rounds.environment(b.windows)), image_range(executable))


def run(b, measured):
    out = {"parts": [size_part(measured, name) for name in measured["samples"]]}
    if windows_rounds.wine_missing() is None:
        b.progress("accounting: personlist.exe's and the batched floor's calls, from Wine's relay trace")
        out["windows"] = {"personlist.exe": windows_calls(b, b.windows / "personlist.exe"),
                          "floor_batched.exe": windows_calls(b, b.windows / "bench" / "floor_batched.exe")}
    return out


def size_table(part, fault_us):
    f = part["faults"]
    extra_ms = part["extra_ms"]["value"]
    share = f"{(f['personlist'] - f['floor_huge']) * fault_us / 1000 / extra_ms:.0%}" if extra_ms > 0 else "(none)"
    return [f"### {part['records']:,} records", "",
            f"personlist's time less the huge-page floor's, paired: {report.figure_text(part['extra_ms'], 'ms')}; "
            f"the process floor's less the huge-page floor's: {part['process_ms']:+.2f} ms.", "",
            "| | personlist | huge-page floor | process floor | personlist less floor | share of that time |",
            "|---|---|---|---|---|---|",
            f"| minor faults | {f['personlist']:.0f} | {f['floor_huge']:.0f} | {f['floor_process']:.0f} | "
            f"{f['personlist'] - f['floor_huge']:+.0f} | {share} at {fault_us:.2f} µs a fault |", ""]


def section(leg):
    fault_us = next(p["fault_us"] for p in leg["parts"] if "fault_us" in p)
    lines = ["Times and faults from paired rounds at each size. A share is the faults' difference times what a "
             "fault costs, over the time difference.", ""]
    for part in leg["parts"]:
        lines += size_table(part, fault_us)
    if "windows" in leg:
        w = leg["windows"]
        names = sorted(set(w["personlist.exe"]) | set(w["floor_batched.exe"]))
        lines += ["### personlist.exe under Wine", "",
                  "Every call of each executable's own code into the Windows API at the job's own count, the "
                  "start-up of its runtime's included, from Wine's relay trace, with the bytes they name "
                  "(allocated, locked or unlocked).", "",
                  "| call | personlist.exe: calls, MiB | batched floor: calls, MiB |", "|---|---|---|"]
        for name in names:
            cells = [f"{c}, {s / 2**20:,.1f}" for c, s in (w[k].get(name, [0, 0]) for k in w)]
            lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    return lines
