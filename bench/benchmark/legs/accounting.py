"""The accounting leg: what personlist.exe does that the batched Windows floor does not, counted:
every call of each executable's own code into the Windows API, with the bytes it names, from
Wine's relay trace of one run, which the Windows page layer's choices cite. It judges no target
and has no rounds. (Natively, the main and scale legs measure personlist's minor faults and time
against the floor's at every size.)
"""
import re
import subprocess
import tempfile

from .. import windows_rounds

ORDER = 5
TITLE = "What personlist.exe does that the Windows floor does not"
BY_DEFAULT = False  # it judges no target: run by name, as the tuning leg is
PREFIX = "accounting: "
PRESETS = ("windows-bench",)
GROUPS = ()
RELAY_CALL = re.compile(r"Call (?:KERNEL32|KERNELBASE)\.(\w+)\((.*)\) ret=(\w+)")
# VirtualAlloc's kinds of allocation: MEM_COMMIT 0x1000, MEM_RESERVE 0x2000.
VIRTUAL_ALLOC_KINDS = {0x1000: ", commit", 0x2000: ", reserve", 0x3000: ", reserve and commit"}
# Reads the Windows executable's headers, for where its own code lies.
MINGW_OBJDUMP = "x86_64-w64-mingw32-objdump"


def missing():
    return windows_rounds.wine_missing()


def programs(b, records):
    return []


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
    b.progress("accounting: personlist.exe's and the batched floor's calls, from Wine's relay trace")
    return {"windows": {"personlist.exe": windows_calls(b, b.windows / "personlist.exe"),
                        "floor_batched.exe": windows_calls(b, b.windows / "bench" / "floor_batched.exe")}}


def section(leg):
    w = leg["windows"]
    lines = ["### personlist.exe's calls under Wine", "",
             "Every call of each executable's own code into the Windows API at the job's own count, the start-up "
             "of its runtime's included, from Wine's relay trace, with the bytes they name (allocated, locked or "
             "unlocked).", "", "| call | personlist.exe: calls, MiB | batched floor: calls, MiB |", "|---|---|---|"]
    for name in sorted(set(w["personlist.exe"]) | set(w["floor_batched.exe"])):
        cells = [f"{c}, {s / 2**20:,.1f}" for c, s in (w[k].get(name, [0, 0]) for k in w)]
        lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    return lines
