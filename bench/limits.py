"""The least memory each program needs to finish: the smallest address-space and data-segment
limits (RLIMIT_AS, RLIMIT_DATA) under which it still writes the 892-byte line, found by
bisection, and for the Windows executable under Wine its peak commit charge, summed from its
own VirtualAlloc and VirtualFree calls in Wine's relay trace.

Used by run.py; the functions take any program of measure.py, and run it through measure.run_once.
"""
import concurrent.futures
import os
import re
import resource
import subprocess
import tempfile

import measure

MIB = 1 << 20
PAGE = 4096
# Bisection between these, in MiB: every program needs more than the lower, and one that
# needs more than the upper is reported as such.
LOWEST_MIB = 32
HIGHEST_MIB = 1024

LIMITS = {"address space": resource.RLIMIT_AS, "data": resource.RLIMIT_DATA}


def finishes(command, env, which, mib, expected):
    """Whether the program writes its whole line and exits 0 under a limit of `mib` MiB."""
    return measure.run_once(command, env, expected, limit=(which, mib * MIB), timeout=300)["ok"]


def least_limit(command, env, which, expected):
    """The smallest limit in whole MiB under which the program finishes; None past HIGHEST_MIB,
    and LOWEST_MIB for a program that needs no more than that."""
    if not finishes(command, env, which, HIGHEST_MIB, expected):
        return None
    if finishes(command, env, which, LOWEST_MIB, expected):
        return LOWEST_MIB
    failing, finishing = LOWEST_MIB, HIGHEST_MIB
    while finishing - failing > 1:
        middle = (failing + finishing) // 2
        if finishes(command, env, which, middle, expected):
            finishing = middle
        else:
            failing = middle
    return finishing


def least_limits(programs, env_of, kinds, expected, progress):
    """{program key: {kind: MiB or None}} for every program and kind of limit, one a core at a
    time: a limit's outcome does not depend on timing, so the runs may share the machine."""
    jobs = [(p, kind) for p in programs for kind in kinds]
    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        futures = {pool.submit(least_limit, p.command, env_of(p), LIMITS[kind], expected): (p, kind)
                   for p, kind in jobs}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            p, kind = futures[future]
            found.setdefault(p.key, {})[kind] = future.result()
            progress(f"least limits: {done}/{len(jobs)} ({p.name}, {kind})")
    return found


def image_range(objdump, executable):
    """[start, end) of the executable's image once loaded at its preferred base."""
    headers = subprocess.run([objdump, "-p", executable], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", headers).group(1), 16)
    size = int(re.search(r"SizeOfImage\s+([0-9a-fA-F]+)", headers).group(1), 16)
    return base, base + size


RELAY_LINE = re.compile(r"(Call|Ret)  ?(?:KERNEL32|KERNELBASE)\.(\w+)\((.*)\) (?:retval=(\w+) )?ret=(\w+)")
MEM_COMMIT, MEM_RESERVE, MEM_DECOMMIT, MEM_RELEASE = 0x1000, 0x2000, 0x4000, 0x8000


def own_calls(trace_lines, image):
    """[call, its arguments, the value it returned or None] of each call into the Windows API
    from code in `image` ([start, end)), in the order made, from a process's lines of the relay
    trace. A call returns to where it was made from, which its Ret line names too."""
    calls, unanswered = [], {}
    for m in map(RELAY_LINE.search, trace_lines):
        if not m or not image[0] <= int(m.group(5), 16) < image[1]:
            continue
        kind, name, arguments, value, caller = m.groups()
        if kind == "Call":
            calls.append([name, arguments.split(","), None])
            unanswered[name, caller] = calls[-1]
        elif (name, caller) in unanswered:
            unanswered.pop((name, caller))[2] = int(value, 16)
    return calls


def peak_commit(calls):
    """The most bytes the calls (own_calls) had committed at once: pages committed by
    VirtualAlloc, less those decommitted or released; a call refused or never answered counts
    for nothing."""
    committed, reservations, peak = set(), {}, 0
    for name, arguments, result in calls:
        if name not in ("VirtualAlloc", "VirtualFree") or not result:
            continue
        address, size, kind = (int(a, 16) for a in arguments[:3])
        if name == "VirtualAlloc":
            start = address or result
            if kind & MEM_RESERVE:
                reservations[result] = size
            if kind & MEM_COMMIT:
                committed.update(range(start // PAGE, (start + size + PAGE - 1) // PAGE))
        elif kind & MEM_RELEASE:
            span = reservations.pop(address, 0)
            committed.difference_update(range(address // PAGE, (address + span) // PAGE))
        elif kind & MEM_DECOMMIT:
            committed.difference_update(range(address // PAGE, (address + size + PAGE - 1) // PAGE))
        peak = max(peak, len(committed) * PAGE)
    return peak


def wine_trace(command, env, name):
    """The lines of Wine's relay trace of one run of `command` that the process which loaded
    the executable `name` wrote."""
    trace_env = dict(env, WINEDEBUG="-all,+pid,+loaddll,+relay")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        subprocess.run(command, stdout=out, stderr=err, env=trace_env, check=True, timeout=600)
        err.seek(0)
        lines = err.read().decode(errors="replace").splitlines()
    loaded = [line for line in lines if re.search(rf":loaddll:.*\\{re.escape(name)}\"", line)]
    if len(loaded) != 1:
        raise RuntimeError(f"the relay trace does not show {name}'s process ({len(loaded)} loads)")
    pid = loaded[0].split(":", 1)[0]
    return [line for line in lines if line.startswith(pid + ":")]


def wine_calls(command, env, objdump, executable):
    """The Windows executable's own calls (own_calls) in one run of `command` under Wine."""
    return own_calls(wine_trace(command, env, executable.name), image_range(objdump, executable))
