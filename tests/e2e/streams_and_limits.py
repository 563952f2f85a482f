"""Cases of the program's streams and of the memory it may have: its output to a file and a pipe,
arguments, input and environment that change nothing, standard output closed, gone, full or at a
size limit; and address-space and data limits too small, just enough, and swept.
"""
import os
import re

from core import (CHILD_LIMITS, CHILD_SETUP, check, check_normal_run, check_out_of_memory, geometry, resource, run,
                  run_into_pipe, run_limited, skip_unless)
from promised import EXPECTED, MEMORY_LIMITS, MIB, enough_address_space, records_bytes



def case_exact_output(command):
    check_normal_run("to a file", run(command))
    check_normal_run("to a pipe", run_into_pipe(command))

def case_inputs_change_nothing(command):
    check_normal_run("arguments", run(command, args=["--help", "-n", "5", "", "é", "100"]))
    check_normal_run("standard input with data", run(command, data=b"{zzz 1}\n" * 10000))
    check_normal_run("standard input empty", run(command, data=b""))
    if CHILD_SETUP:
        check_normal_run("standard input closed", run(command, before=lambda: os.close(0)))
    env = dict(os.environ, LC_ALL="de_DE.UTF-8", LANG="fr_FR.UTF-8", COUNT="3", PERSONLIST="x")
    check_normal_run("a different environment", run(command, env=env))

def case_stdout_closed(command):
    skip_unless(CHILD_SETUP, "closing a stream in the child before it starts needs fork (POSIX)")
    check_normal_run("standard output closed", run(command, before=lambda: os.close(1)), expect_output=False)

def case_stdout_reader_gone(command):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run(command, stdout=write_end)
    finally:
        os.close(write_end)
    check("reader gone: not ended by a signal", result[0] >= 0, f"signal {-result[0]}")
    check_normal_run("reader gone", result, expect_output=False)

def case_stdout_full_device(command):
    skip_unless(os.path.exists("/dev/full"), "there is no /dev/full")
    with open("/dev/full", "wb") as full:
        check_normal_run("full device", run(command, stdout=full), expect_output=False)

def case_stdout_file_size_limit(command):
    skip_unless(CHILD_LIMITS, "file-size limits need POSIX")
    for limit in (0, 100):
        label = f"file size limited to {limit} bytes"
        result = run(command, before=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        check_normal_run(label, result, expect_output=False)
        check(f"{label}: the first {limit} bytes in the file", result[1] == EXPECTED[:limit],
              f"{len(result[1])} bytes")

# What Wine itself may write on standard error when a data limit leaves it short of memory
# for its own threads (seen under load, with the program's diagnostic after them, or after the
# program's whole line and exit status 0: a page fault in one of Wine's threads as the process
# ends, "read access to 0000000000000008" in "thread 0084", once in a few runs of the sweep).
# These lines are set aside only in a run whose status and output are exactly right; a crash of
# the program's own thread ends with another status, which the check of the status catches.
WINE_OWN_LINE = re.compile(r"libgcc_s\.so\.1 must be installed for pthread_exit to work"
                           r"|wine client error:\w+: (read|write): [\w ]+"
                           r"|wine: Unhandled page fault on \w+ access to [0-9A-F]+ at address [0-9A-F]+ "
                           r"\(thread [0-9a-f]+\), starting debugger\.\.\.")

# What Wine itself takes beside the records it commits for the program, at the most.
WINE_BESIDE_THE_RECORDS = 31 * MIB


def run_memory_limits(command, resources, emulator_lines=None):
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    for name, which, limit in MEMORY_LIMITS:
        if name not in resources:
            continue
        label = f"{name} limited to {limit // MIB} MiB"
        result = run(command, before=lambda: resource.setrlimit(getattr(resource, which), (limit, limit)))
        print(f"      {check_out_of_memory(label, result, emulator_lines)}")

def case_memory_exhausted(command):
    run_memory_limits(command, {"address space", "data segment"})

def case_memory_exhausted_data_limit(command):
    # An address-space limit stops Wine itself before the program starts; a data limit
    # lets Wine start and refuses the program's commits.
    run_memory_limits(command, {"data segment"}, WINE_OWN_LINE)

def finishes_within(command, limits):
    """The program does its whole work under each of these limits, one at a time: it never
    needs much more than its final storage, whichever way memory is counted."""
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    for name, which, limit in limits:
        check_normal_run(f"{name} limited to {limit // MIB} MiB", run_limited(command, which, limit))

def case_memory_enough(command):
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    enough = enough_address_space(geometry())
    finishes_within(command, [("address space", "RLIMIT_AS", enough), ("data segment", "RLIMIT_DATA", enough)])

def case_memory_enough_wine(command):
    # The records, committed as they are written, and Wine's own memory beside them.
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    finishes_within(command, [("data segment", "RLIMIT_DATA", records_bytes(geometry()) + WINE_BESIDE_THE_RECORDS)])

def sweep_limits(command, limits, emulator_lines=None):
    """Under every one of these limits the run ends as promised: the whole line and exit 0,
    or exhausted memory reported, and never a crash or a line cut short."""
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    finished, exhausted = {}, set()
    for name, which, limit in limits:
        label = f"{name} limited to {limit // MIB} MiB"
        result = run_limited(command, which, limit)
        if result[0] == 0:
            check_normal_run(label, result, emulator_lines=emulator_lines)
            finished.setdefault(name, limit)
        else:
            check_out_of_memory(label, result, emulator_lines)
            exhausted.add(name)
            check(f"{label}: no smaller limit of the sweep finished", name not in finished,
                  f"finished at {finished.get(name, 0) // MIB} MiB")
    for name, limit in finished.items():
        print(f"      {name}: the first limit of the sweep that finished was {limit // MIB} MiB")
    # A sweep whose limits were all too small, or all large enough, would show nothing.
    for name in dict.fromkeys(name for name, _, _ in limits):
        check(f"{name}: the sweep saw memory run out and saw the run finish",
              name in exhausted and name in finished)

SWEEP_STEP = 8 * MIB

SWEEP_TOP = 400 * MIB

def case_memory_limit_sweep(command):
    sweep_limits(command, [(name, which, limit) for name, which in (("address space", "RLIMIT_AS"),
                                                                    ("data segment", "RLIMIT_DATA"))
                           for limit in range(SWEEP_STEP, SWEEP_TOP + 1, SWEEP_STEP)])

def case_memory_limit_sweep_wine(command):
    # From 48 MiB, where Wine itself starts; low down, under load, Wine may say it is short of
    # memory for its own threads before the program's line.
    sweep_limits(command, [("data segment", "RLIMIT_DATA", limit)
                           for limit in range(48 * MIB, SWEEP_TOP + 1, SWEEP_STEP)], WINE_OWN_LINE)
