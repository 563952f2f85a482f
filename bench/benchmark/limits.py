"""The least memory each program needs to finish: the smallest address-space and data-segment
limits (RLIMIT_AS, RLIMIT_DATA) under which it still writes the 892-byte line, by bisection."""
import concurrent.futures
import os

from . import measure

try:
    import resource  # POSIX only: the legs that import this one still import on Windows
except ImportError:
    resource = None

MIB = 1 << 20
# Bisection between these, in MiB: every program needs more than the lower, and one that
# needs more than the upper is reported as such.
LOWEST_MIB = 32
HIGHEST_MIB = 1024

LIMITS = {"address space": resource.RLIMIT_AS, "data": resource.RLIMIT_DATA} if resource else {}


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
