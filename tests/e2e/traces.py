"""Cases that read a trace of the program's calls: its one write (strace natively, Wine's relay
trace for personlist.exe), every memory call of a run refused in turn (strace's fault injection),
and the stretches it makes resident ahead of the writes where huge pages are refused.
"""
import concurrent.futures
import contextlib
import os
import re
import shutil
import tempfile

from core import (check, check_each_run_refused_its_call, check_normal_run, check_out_of_memory, geometry, run,
                  skip_unless, usable_cores)
from huge_pages import huge_pages_offered, huge_pages_refused
from promised import EXPECTED, records_bytes



def case_one_write(command):
    strace = shutil.which("strace")
    skip_unless(strace is not None, "strace is not installed")
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        result = run([strace, "-f", "-qq", "-e", "signal=none", "-o", trace,
                      "-e", "trace=write,writev,pwrite64,pwritev,pwritev2", *command])
        with open(trace) as file:
            calls = file.read().splitlines()
    check_normal_run("traced", result)
    to_stdout = [call for call in calls if re.search(r"\bp?writev?2?(64)?\(1,", call)]
    to_stderr = [call for call in calls if re.search(r"\bp?writev?2?(64)?\(2,", call)]
    check("one write call to standard output", len(to_stdout) == 1, f"{len(to_stdout)} calls: {to_stdout[:3]}")
    check("that call hands over all 892 bytes", len(to_stdout) == 1 and to_stdout[0].endswith("= 892"),
          str(to_stdout[:1]))
    check("no write call to standard error", not to_stderr, str(to_stderr[:3]))

def with_environment(command, *assignments):
    """The command with variables set for it, after any it sets already, so that these win."""
    if os.path.basename(command[0]) != "env":
        return ["env", *assignments, *command]
    at = 1
    while at < len(command) and "=" in command[at] and not command[at].startswith("-"):
        at += 1
    return [*command[:at], *assignments, *command[at:]]

def case_one_write_wine(command):
    # Wine's relay channel logs every call into its DLLs, for every process that Wine starts;
    # the program's own process is the one that loads personlist.exe.
    result = run(with_environment(command, "WINEDEBUG=-all,+pid,+loaddll,+relay"))
    check("traced: exit status 0", result[0] == 0, f"got {result[0]}")
    check("traced: the 892 bytes on standard output", result[1] == EXPECTED, f"{len(result[1])} bytes")
    trace = result[2].decode(errors="replace").splitlines()
    loaded = [line for line in trace if re.search(r":loaddll:.*\\personlist\.exe\"", line)]
    check("the trace shows the program's process", len(loaded) == 1, str(loaded[:3]))
    if len(loaded) != 1:
        return
    pid = loaded[0].split(":", 1)[0]
    own = [line.split(":", 2)[2] for line in trace if line.startswith(pid + ":")]
    # The handles that GetStdHandle(STD_OUTPUT_HANDLE) gave the process.
    std_out = set()
    asked = None
    for line in own:
        call = re.match(r"Call KERNEL32\.GetStdHandle\((\w+)\)", line)
        if call:
            asked = call.group(1)
        ret = re.match(r"Ret  KERNEL32\.GetStdHandle\(\) retval=(\w+)", line)
        if ret and asked == "fffffff5":
            std_out.add(ret.group(1))
    # (function, handle, byte count) of every write into a file or console.
    summary = [m.groups() for line in own for m in [re.match(
        r"Call KERNEL32\.(WriteFile|WriteFileEx|WriteConsole[AW])\((\w+),\w+,(\w+),", line)] if m]
    check("one write call in the program's process", len(summary) == 1, str(summary[:5]))
    check("that call writes all 892 bytes to standard output",
          len(summary) == 1 and summary[0][1] in std_out and int(summary[0][2], 16) == len(EXPECTED),
          f"{summary[:1]}, standard output handles {sorted(std_out)}")

# madvise's answers to MADV_POPULATE_WRITE, which the list asks where it has no huge pages, and
# whether the run still finishes: EINVAL from a
# kernel before 5.14, which does not know the advice; EAGAIN and EINTR, not now; EFAULT and
# EHWPOISON, a page that cannot be supplied, which the writes then meet as a plain write would
# (here they are only answered, never met); ENOMEM, no memory for it.
MADVISE_ANSWERS = [("EINVAL", True), ("EAGAIN", True), ("EINTR", True), ("EFAULT", True), ("EHWPOISON", True),
                   ("ENOMEM", False)]

# The memory calls of a run, each made to fail in turn.
MEMORY_CALLS = ("mmap", "mremap", "madvise", "munmap", "brk")

def refusal(call):
    """strace's words for refusing one call as the kernel refuses it. The kernel's brk does not
    fail with an error: it leaves the break where it was, which the C library reads as ENOMEM;
    a break of 0 reads the same way. An error value instead would be taken for the new break."""
    return "retval=0" if call == "brk" else "error=ENOMEM"

def memory_calls_made(strace, command):
    """The memory calls of a normal run, in order, each with its name, how many of its kind
    have been made so far, the stack it was made from and whether main is on that stack."""
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        check_normal_run("traced", run([strace, "-qq", "-k", "-o", trace,
                                        "-e", "trace=" + ",".join(MEMORY_CALLS), *command]))
        with open(trace) as file:
            lines = file.read().splitlines()
    calls = []
    counts = {}
    for line in lines:
        if line.startswith(" > "):
            calls[-1]["stack"] += (line,)
            calls[-1]["in_main"] |= bool(re.search(r"\(main\+0x", line))
        else:
            name = line.split("(", 1)[0]
            counts[name] = counts.get(name, 0) + 1
            calls.append({"call": name, "k": counts[name], "in_main": False, "stack": ()})
    return calls

def sweep_memory_calls(strace, command, refusing):
    """Refuses each memory call of a run in turn, every one, each run on its own and as many at a
    time as usable_cores(); gives the first diagnostic reported."""
    unaffected = reported = 0
    first_reported = None
    calls = memory_calls_made(strace, command)
    # The dynamic loader and the C library's start-up, before main, are not the program's to handle.
    own = [call for call in calls if call["in_main"]]

    def refused(call):
        """The run with the call refused, and the calls of its kind its trace shows refused, by
        their place among that kind's."""
        name, k = call["call"], call["k"]
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            result = run([strace, "-qq", "-o", trace, "-e", f"trace={name}",
                          "-e", f"inject={name}:{refusal(name)}:when={k}", *command])
            with open(trace) as file:
                made = [line for line in file.read().splitlines() if line.startswith(name + "(")]
        return call, result, [(name, n) for n, line in enumerate(made, 1) if line.endswith("(INJECTED)")]

    with concurrent.futures.ThreadPoolExecutor(max_workers=usable_cores()) as pool:
        results = list(pool.map(refused, own))
    runs = []
    for call, result, shown in results:
        label = f"{refusing}{call['call']} #{call['k']} refused"
        runs.append((label, (call["call"], call["k"]), shown))
        if result[0] == 0:
            check_normal_run(label, result)
            unaffected += 1
        else:
            text = check_out_of_memory(label, result)
            reported += 1
            first_reported = first_reported or text
    check_each_run_refused_its_call(runs, {call["call"]: call["k"] for call in own}, refusing)
    print(f"      {refusing}the program made {len(own)} memory calls, each refused in turn: {unaffected} left the "
          f"run unaffected and {reported} ended it as exhausted memory; {len(calls) - len(own)} calls before main "
          "not tried")
    check(f"{refusing}the program makes memory calls of its own", unaffected + reported > 0)
    return first_reported

def case_memory_call_sweep(command):
    strace = shutil.which("strace")
    skip_unless(strace is not None, "strace is not installed")
    # As the kernel offers huge pages here, and with them refused, where the list makes each next
    # stretch resident in a call of its own.
    for refusing, refused in (("", contextlib.nullcontext), ("huge pages refused, ", huge_pages_refused)):
        with refused():
            first_reported = sweep_memory_calls(strace, command, refusing)
        # The list asks for its first room before anything else.
        check(f"{refusing}the first refusal reported is of the first room, for 512 records",
              first_reported is not None and first_reported.endswith("for a list of 512 records"),
              repr(first_reported))
    # What the kernel may answer a request to make memory resident, with huge pages refused,
    # where the list makes that request: the run goes on by first touch, but for want of memory,
    # which is exhausted memory.
    def every_madvise_answered(error):
        return run([strace, "-qq", "-o", os.devnull, "-e", "trace=madvise", "-e", f"inject=madvise:error={error}",
                    *command])
    for error, finishes in MADVISE_ANSWERS:
        with huge_pages_refused():
            result = every_madvise_answered(error)
        if finishes:
            check_normal_run(f"huge pages refused, every madvise answered {error}", result)
        else:
            check_out_of_memory(f"huge pages refused, every madvise answered {error}", result)
    # With huge pages, madvise is advice only: the list asks nothing to be made resident ahead.
    if huge_pages_offered():
        check_normal_run("huge pages offered, every madvise answered ENOMEM", every_madvise_answered("ENOMEM"))

def resident_offsets(trace):
    """From an strace of madvise and mremap: each MADV_POPULATE_WRITE call as (offset from the
    start of the list's block, length, answer). The block starts where the first stretch does,
    at the list's first record, and moves with every mremap of it; its pages move with it, so what
    was made resident at an offset stays resident there."""
    start = None
    calls = []
    for line in trace.splitlines():
        advice = re.match(r"madvise\((0x[0-9a-f]+), (\d+), (MADV_\w+)\) = (.*)", line)
        moved = re.match(r"mremap\((0x[0-9a-f]+), .*\) = (0x[0-9a-f]+)", line)
        if advice and advice.group(3) == "MADV_POPULATE_WRITE":
            if start is None:
                start = int(advice.group(1), 16)
            calls.append((int(advice.group(1), 16) - start, int(advice.group(2)), advice.group(4)))
        elif moved and start is not None and int(moved.group(1), 16) == start:
            start = int(moved.group(2), 16)
    return calls

def first_gap(stretches, length):
    """The first byte of [0, length) that none of the stretches (offset, length) holds, or None."""
    reached = 0
    for offset, size in sorted(stretches):
        if offset > reached:
            break
        reached = max(reached, offset + size)
    return None if reached >= length else reached

def case_resident_ahead_without_huge_pages(command):
    # Without huge pages the list asks the kernel to make each next stretch resident in one call
    # before it writes there: those calls, read from strace, together hold every record's bytes,
    # from the start of the block on, wherever the block has moved.
    strace = shutil.which("strace")
    skip_unless(strace is not None, "strace is not installed")
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        with huge_pages_refused():
            result = run([strace, "-qq", "-o", trace, "-e", "trace=madvise,mremap", *command])
        with open(trace) as file:
            calls = resident_offsets(file.read())
    check_normal_run("traced, huge pages refused", result)
    skip_unless(not any(answer.startswith("-1 EINVAL") for _, _, answer in calls),
                "this kernel does not know MADV_POPULATE_WRITE (before 5.14)")
    granted = [(offset, size) for offset, size, answer in calls if answer == "0"]
    records = records_bytes(geometry())
    gap = first_gap(granted, records)
    check("the stretches made resident ahead hold every record, from the block's start", gap is None,
          f"{len(calls)} calls; none holds byte {gap} of the {records} records' bytes")
    check("every such call was granted", len(granted) == len(calls),
          str([c for c in calls if c[2] != "0"][:3]))
