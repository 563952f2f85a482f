#!/usr/bin/env python3
"""Runs the built program as a separate process and checks, as bytes, what it writes
to standard output and standard error, and its exit status.

Usage: run_program.py [--cores N] [--run-timeout SECONDS] [--geometry TOOL] CASE -- COMMAND...
COMMAND is the program, perhaps behind an emulator that runs it (Wine for the Windows build).
It runs on Linux and on Windows; a case that needs what the system running it lacks (POSIX
resource limits, /dev/full, strace, a Linux kernel) exits with the skip code. A case that runs
the program many times at once (a sweep) runs at most N at a time, and no more than the cores this
process may use; N is what the test declares to CTest (PROCESSORS). A run that has not ended
after the run timeout is killed, and its case fails, naming the run. TOOL is tools/page_geometry as
built for the program's system, run as the program is (behind the same emulator): it says what the
page layer and the list take where the program runs, for the cases whose limits follow from it.

The cases are in modules by the means they use: core.py runs the program and checks a run;
streams_and_limits.py, traces.py, windows_cases.py and huge_pages.py hold the cases, each a
function case_NAME, run here as NAME.
"""
import sys

import core
import huge_pages
import streams_and_limits
import traces
import windows_cases

CASES = {name[len("case_"):]: function for module in (streams_and_limits, traces, windows_cases, huge_pages)
         for name, function in vars(module).items() if name.startswith("case_")}


def main(argv):
    args = argv[1:]
    while args and args[0] in ("--cores", "--run-timeout", "--geometry") and len(args) > 1:
        if args[0] == "--cores":
            core.CORES = int(args[1])
        elif args[0] == "--run-timeout":
            core.RUN_TIMEOUT = float(args[1])
        else:
            core.GEOMETRY_TOOL = args[1]
        args = args[2:]
    if len(args) < 3 or args[1] != "--" or args[0] not in CASES:
        sys.exit(f"usage: {argv[0]} [--cores N] [--run-timeout SECONDS] [--geometry TOOL] "
                 f"{{{','.join(CASES)}}} -- COMMAND...")
    case = args[0]
    core.PROGRAM = args[2:]
    try:
        CASES[case](args[2:])
    except core.RunHung as hung:
        core.check(f"{case}: a run ended", False, str(hung))
    if core.failures:
        sys.exit(f"{case}: {len(core.failures)} failed")
    print("all passed")


if __name__ == "__main__":
    main(sys.argv)
