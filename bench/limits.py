"""The least memory each program needs to finish: the smallest address-space and data-segment
limits (RLIMIT_AS, RLIMIT_DATA) under which it still writes the 892-byte line, found by
bisection, and for the Windows executable under Wine its peak commit charge, summed from its
own VirtualAlloc and VirtualFree calls in Wine's relay trace.

Used by run.py; the functions take any program of measure.py, and run it through measure.run_once.
"""
import concurrent.futures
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
    """{program key: {kind: MiB or None}} for every program and kind of limit, four at a time:
    a limit's outcome does not depend on timing, so the runs may share the machine."""
    jobs = [(p, kind) for p in programs for kind in kinds]
    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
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


VIRTUAL_CALL = re.compile(r"Call (?:KERNEL32|KERNELBASE)\.(VirtualAlloc|VirtualFree)\((\w+),(\w+),(\w+)(?:,\w+)?\) "
                          r"ret=(\w+)")
VIRTUAL_RET = re.compile(r"Ret  (?:KERNEL32|KERNELBASE)\.(VirtualAlloc|VirtualFree)\(\) retval=(\w+)")
MEM_COMMIT, MEM_RESERVE, MEM_DECOMMIT, MEM_RELEASE = 0x1000, 0x2000, 0x4000, 0x8000


def peak_commit(trace_lines, image):
    """The most bytes the program's own calls had committed at once, from the relay trace of
    its process: pages committed by VirtualAlloc, less those decommitted or released."""
    committed = set()
    reservations = {}
    peak = 0
    pending = None
    for line in trace_lines:
        call = VIRTUAL_CALL.search(line)
        if call:
            name, address, size, kind, caller = call.groups()
            pending = (name, int(address, 16), int(size, 16), int(kind, 16)) if (
                image[0] <= int(caller, 16) < image[1]) else None
            continue
        ret = VIRTUAL_RET.search(line)
        if not ret or pending is None or ret.group(1) != pending[0]:
            continue
        name, address, size, kind = pending
        pending = None
        result = int(ret.group(2), 16)
        if result == 0:
            continue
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


def wine_peak_commit(command, env, objdump, executable):
    """The peak commit charge of the Windows executable's own memory calls under Wine, in bytes."""
    return peak_commit(wine_trace(command, env, executable.name), image_range(objdump, executable))
