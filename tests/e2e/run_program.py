#!/usr/bin/env python3
"""Runs the built program as a separate process and checks, as bytes, what it writes
to standard output and standard error, and its exit status.

Usage: run_program.py [--cores N] [--run-timeout SECONDS] CASE -- COMMAND...
COMMAND is the program, perhaps behind an emulator that runs it (Wine for the Windows build).
It runs on Linux and on Windows; a case that needs what the system running it lacks (POSIX
resource limits, /dev/full, strace, a Linux kernel) exits with the skip code. A case that runs
the program many times at once (a sweep) runs at most N at a time, and no more than the cores this
process may use; N is what the test declares to CTest (PROCESSORS). A run that has not ended
after the run timeout is killed, and its case fails, naming the run.
"""
import concurrent.futures
import contextlib
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import resource  # POSIX only
except ImportError:
    resource = None

# Built here, independently of the program: the records with ages 0 to 99.
EXPECTED = ("[" + " ".join("{aaa %d}" % age for age in range(100)) + "]\n").encode()
assert len(EXPECTED) == 892

EXIT_OUT_OF_MEMORY = 2
EXIT_SKIPPED = 77  # what CTest is told to count as a skipped test
PR_SET_THP_DISABLE = 41
MIB = 1 << 20

failures = []

# How long one run may take before it is killed: far past any run's time here (a run under strace
# or Wine takes a second or two), and short of CTest's own timeout, so that a hung run is named.
RUN_TIMEOUT = 300.0
# The most runs a sweep makes at once: what the test declares it takes (--cores).
CORES = 1


class RunHung(Exception):
    """A run of the program that did not end within RUN_TIMEOUT, and was killed."""


def usable_cores():
    """The cores this process may run on (an affinity mask, as taskset sets, counts), at most CORES."""
    if hasattr(os, "sched_getaffinity"):
        cores = len(os.sched_getaffinity(0))
    else:
        cores = getattr(os, "process_cpu_count", os.cpu_count)() or 1
    return max(1, min(CORES, cores))


def describe_run(command, args, env):
    """A run's command line and what it sets in the environment besides this process's own."""
    extra = {k: v for k, v in (env or {}).items() if os.environ.get(k) != v}
    return " ".join([*command, *args]) + (f" (environment: {extra})" if extra else "")

# Whether a step can run in the child between fork and exec (subprocess's preexec_fn), which a
# case needs to close a stream or set a limit just for the program. Asked of what the system
# has, not of its name, so that a Python without fork (Windows', or one that stands in for it)
# skips those cases whatever os.name says.
CHILD_SETUP = hasattr(os, "fork")
# Whether a limit can be set on the program alone: POSIX's limits, set in the child.
CHILD_LIMITS = resource is not None and CHILD_SETUP


def skip_unless(available, what):
    if not available:
        print(f"skipped: {what}")
        sys.exit(EXIT_SKIPPED)


def check(label, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + label + (f": {detail}" if detail and not condition else ""))
    if not condition:
        failures.append(label)


def run(command, *, args=(), stdin=subprocess.DEVNULL, stdout=None, data=None, env=None, before=None,
        creationflags=0, started=None):
    """Runs the program once and gives (exit status, standard output, standard error).

    Both streams go to files unless `stdout` says otherwise, and are read once the program
    has ended: helper processes that an emulator starts may inherit them and outlive the
    program, so nothing waits for the streams to close. `before` runs in the child just
    before the program starts (POSIX); `started` is given the child once it exists, with
    `creationflags` (Windows) saying how it was made. A run still going after RUN_TIMEOUT is
    killed, and raises RunHung, which names it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen([*command, *args], stdin=subprocess.PIPE if data is not None else stdin,
                                 stdout=out if stdout is None else stdout, stderr=err, env=env,
                                 preexec_fn=before, creationflags=creationflags)
        try:
            if started is not None:
                started(child)
            child.communicate(data, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            raise RunHung(f"did not end within {RUN_TIMEOUT:g} s, and was killed: "
                          f"{describe_run(command, args, env)}") from None
        except BaseException:
            child.kill()
            child.wait()
            raise
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read()


def run_into_pipe(command):
    """Runs the program with standard output a pipe, and reads what the pipe holds once it has ended."""
    read_end, write_end = os.pipe()
    try:
        status, _, err = run(command, stdout=write_end)
        os.close(write_end)
        write_end = None
        if os.name == "posix":
            os.set_blocking(read_end, False)  # where an emulator's helpers may still hold the pipe open
        chunks = []
        while True:
            try:
                chunk = os.read(read_end, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return status, b"".join(chunks), err
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def emulators_set_aside(label, err, emulator_lines):
    """Standard error without the lines that `emulator_lines` matches whole, which are the
    emulator's, not the program's; says how many it set aside."""
    lines = err.decode(errors="replace").splitlines(keepends=True)
    own = [line for line in lines if emulator_lines is None or not emulator_lines.fullmatch(line.rstrip("\n"))]
    if len(own) != len(lines):
        print(f"      {label}: the emulator's own lines set aside: {''.join(set(lines) - set(own)).strip()!r}")
    return "".join(own)


def check_normal_run(label, result, expect_output=True, emulator_lines=None):
    status, out, err = result
    check(f"{label}: exit status 0", status == 0, f"got {status}")
    text = emulators_set_aside(label, err, emulator_lines)
    check(f"{label}: nothing on standard error", text == "", repr(text[:300]))
    if expect_output:
        carriage_returns = out.count(b"\r")
        check(f"{label}: the 892 bytes on standard output and nothing else", out == EXPECTED,
              f"{len(out)} bytes, {carriage_returns} carriage returns, starting {out[:60]!r}")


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


# Limits under which the list cannot reach its full size. Both refuse the page layer's writable
# blocks where it maps or grows them (mmap, mremap); the address-space limit also counts the
# target without access that a move onto a huge-page boundary reserves for a moment (kernels before
# 6.7), which the data limit, counting writable private mappings only, passes.
MEMORY_LIMITS = [
    ("address space", "RLIMIT_AS", 64 * MIB),
    ("address space", "RLIMIT_AS", 150 * MIB),
    ("data segment", "RLIMIT_DATA", 64 * MIB),
    ("data segment", "RLIMIT_DATA", 150 * MIB),
]


# The program's diagnostic, whole: what it could not get, in one line.
OUT_OF_MEMORY_LINE = re.compile(r"personlist: out of memory: (could not get \d+ bytes for a list of \d+ records"
                                r"|room for \d+ records cannot be addressed|could not build the line of output)\n")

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


def check_out_of_memory(label, result, emulator_lines=None):
    """The run ended as exhausted memory ends one: the program's one line on standard error,
    nothing on standard output, exit status 2. Lines that `emulator_lines` matches whole are
    the emulator's, not the program's, and are set aside. Gives the diagnostic."""
    status, out, err = result
    check(f"{label}: exit status 2", status == EXIT_OUT_OF_MEMORY, f"got {status}, stderr {err[:300]!r}")
    check(f"{label}: nothing on standard output", out == b"", f"{len(out)} bytes")
    text = emulators_set_aside(label, err, emulator_lines)
    check(f"{label}: one line on standard error that says what was asked for",
          OUT_OF_MEMORY_LINE.fullmatch(text) is not None, repr(text))
    return text.strip()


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


def run_limited(command, which, limit):
    return run(command, before=lambda: resource.setrlimit(getattr(resource, which), (limit, limit)))


def finishes_within(command, limits):
    """The program does its whole work under each of these limits, one at a time: it never
    needs much more than its final storage, whichever way memory is counted."""
    skip_unless(CHILD_LIMITS, "memory limits need POSIX")
    for name, which, limit in limits:
        check_normal_run(f"{name} limited to {limit // MIB} MiB", run_limited(command, which, limit))


# The list's last block: 10,000,000 records of 24 bytes in whole 2 MiB pages, doubled from 12 KiB.
FINAL_BLOCK = 256 * MIB
# Enough for the whole run: the final block and start-up.
ENOUGH_ADDRESS_SPACE = FINAL_BLOCK + 14 * MIB


def case_memory_enough(command):
    finishes_within(command, [("address space", "RLIMIT_AS", ENOUGH_ADDRESS_SPACE),
                              ("data segment", "RLIMIT_DATA", ENOUGH_ADDRESS_SPACE)])


def case_memory_enough_wine(command):
    # 229 MiB of records committed as they are written, and Wine's own memory.
    finishes_within(command, [("data segment", "RLIMIT_DATA", 260 * MIB)])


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


@contextlib.contextmanager
def huge_pages_refused():
    """Within the block, the kernel gives no transparent huge pages to any child the driver starts:
    the driver refuses them to itself, which a child inherits across fork and exec, and takes the
    refusal back after. Set in each child between fork and exec instead (preexec_fn), it would not
    be safe from the sweep's threads."""
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    if prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")
    try:
        yield
    finally:
        prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0)


def huge_pages_offered():
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as modes:
            return "[never]" not in modes.read()
    except OSError:
        return False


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


def check_each_run_refused_its_call(runs, last, refusing=""):
    """Each run of a sweep refused the call its label names, the k-th of its kind in the run named
    "#k", and no other; and the last call of each kind was refused in some run. `runs` holds each
    run's label, the call it names as (kind, k) and the calls the run itself shows it refused;
    `last` the last call's k of each kind. A sweep whose runs are shifted by one, or that refuses
    the next call of a kind rather than the k-th, fails here."""
    seen = set()
    for label, call, shown in runs:
        said = "it said nothing of what it refused" if shown is None else \
            f"it refused {', '.join(f'{kind} #{k}' for kind, k in shown) or 'nothing'}"
        check(f"{label}: the run refused that call and no other", shown == [call], said)
        seen.update(shown or [])
    for kind, k in last.items():
        check(f"{refusing}the last {kind} of a run, #{k}, was refused in one of the runs", (kind, k) in seen)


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


# What a counting run of the refusing build writes on standard error as it ends: the page layer's
# system calls by kind (tests/e2e/refusing_calls_windows.cpp); and what a run that refuses one
# writes there last: the calls it refused, each by its kind and its place among that kind's.
CALL_COUNTS = re.compile(r"calls:((?: \w+=\d+)+)\n")
REFUSED_CALLS = re.compile(r"refused:((?: \w+#\d+)*)( and \d+ more)?\n?")


def refusals_reported(result):
    """The run with the refusing build's last line on standard error taken away, and the calls
    that line says were refused, as (kind, k); None for the calls where there is no such line."""
    status, out, err = result
    lines = err.decode(errors="replace").splitlines(keepends=True)
    found = REFUSED_CALLS.fullmatch(lines[-1]) if lines else None
    if found is None:
        return result, None
    shown = [(kind, int(k)) for kind, k in (item.split("#") for item in found.group(1).split())]
    if found.group(2):
        shown.append(("more", 0))
    return (status, out, "".join(lines[:-1]).encode()), shown


def case_memory_call_sweep_windows(command):
    # COMMAND is the test build of the program whose page layer refuses the one system call that
    # PERSONLIST_REFUSE names. A counting run gives how many of each kind a run makes; then each
    # of them is refused in turn, every one, each run on its own, as many at a time as there are
    # cores: under Wine most of a run is Wine's start.
    status, out, err = run(command, env=dict(os.environ, PERSONLIST_REFUSE="count"))
    check("counting run: exit status 0 and the 892 bytes", status == 0 and out == EXPECTED, f"status {status}")
    found = CALL_COUNTS.fullmatch(err.decode(errors="replace"))
    check("counting run: the counts, and nothing else, on standard error", found is not None, repr(err[:300]))
    if found is None:
        return
    counts = {kind: int(n) for kind, n in (item.split("=") for item in found.group(1).split())}
    print(f"      calls the page layer made in a run: {counts}")
    tried = [(kind, k) for kind, count in counts.items() for k in range(1, count + 1)]

    # Under Wine, about one run in two thousand ends with Wine's own status 1 before the program
    # has written anything or said a word (seen here once in a sweep); such a run is run once
    # more, and shown. The program itself never ends with 1: a crash ends with the exception's
    # code, and a second run in a row like it fails the sweep.
    again = []

    def refused(call):
        kind, k = call
        env = dict(os.environ, PERSONLIST_REFUSE=f"{kind}:{k}")
        result = run(command, env=env)
        if result[0] == 1 and result[1] == b"" and result[2] == b"":
            again.append(call)
            result = run(command, env=env)
        return call, result

    outcomes = {kind: {"unaffected": 0, "exhausted": 0} for kind in counts}
    first_reported = {}
    runs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=usable_cores()) as pool:
        for (kind, k), result in pool.map(refused, tried):
            label = f"{kind} #{k} refused"
            result, shown = refusals_reported(result)
            runs.append((label, (kind, k), shown))
            if result[0] == 0:
                check_normal_run(label, result)
                outcomes[kind]["unaffected"] += 1
            else:
                text = check_out_of_memory(label, result)
                outcomes[kind]["exhausted"] += 1
                first_reported.setdefault(kind, text)
    if again:
        print(f"      run once more after status 1 with no output and nothing on standard error: {again}")
    for kind, outcome in outcomes.items():
        print(f"      {kind}: {counts[kind]} refused in turn, {outcome['unaffected']} left the run unaffected and "
              f"{outcome['exhausted']} ended it as exhausted memory; first: {first_reported.get(kind)!r}")
    check("the sweep refused calls of its own", len(tried) > 0)
    check_each_run_refused_its_call(runs, {kind: count for kind, count in counts.items() if count > 0})
    # The first commit is the first stretch's, which the list cannot do without; a lock refused
    # leaves its stretch to first touch.
    check("the first commit refused is exhausted memory, for the list's first room",
          counts.get("commit", 0) > 0 and first_reported.get("commit", "").endswith("for a list of 512 records"),
          repr(first_reported.get("commit")))
    check("no refused lock ends the run", counts.get("lock", 0) > 0 and outcomes["lock"]["exhausted"] == 0,
          str(outcomes.get("lock")))


def in_job_with_memory_limit(limit):
    """What `run` needs to start the program in a Windows job object that refuses each of its
    processes any commit past `limit` bytes, as Windows refuses one past the commit limit: the
    child is made suspended, put in the job, and only then let go."""
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    ntdll = ctypes.WinDLL("ntdll")
    job_object_extended_limit_information = 9
    job_object_limit_process_memory = 0x100
    job_object_limit_kill_on_job_close = 0x2000
    create_suspended = 0x4

    class IoCounters(ctypes.Structure):
        _fields_ = [(name, ctypes.c_ulonglong) for name in (
            "ReadOperationCount", "WriteOperationCount", "OtherOperationCount",
            "ReadTransferCount", "WriteTransferCount", "OtherTransferCount")]

    class BasicLimits(ctypes.Structure):
        _fields_ = [("PerProcessUserTimeLimit", ctypes.c_int64), ("PerJobUserTimeLimit", ctypes.c_int64),
                    ("LimitFlags", wintypes.DWORD), ("MinimumWorkingSetSize", ctypes.c_size_t),
                    ("MaximumWorkingSetSize", ctypes.c_size_t), ("ActiveProcessLimit", wintypes.DWORD),
                    ("Affinity", ctypes.c_size_t), ("PriorityClass", wintypes.DWORD),
                    ("SchedulingClass", wintypes.DWORD)]

    class ExtendedLimits(ctypes.Structure):
        _fields_ = [("BasicLimitInformation", BasicLimits), ("IoInfo", IoCounters),
                    ("ProcessMemoryLimit", ctypes.c_size_t), ("JobMemoryLimit", ctypes.c_size_t),
                    ("PeakProcessMemoryUsed", ctypes.c_size_t), ("PeakJobMemoryUsed", ctypes.c_size_t)]

    kernel32.CreateJobObjectW.restype = wintypes.HANDLE
    kernel32.CreateJobObjectW.argtypes = [ctypes.c_void_p, wintypes.LPCWSTR]
    kernel32.SetInformationJobObject.argtypes = [wintypes.HANDLE, ctypes.c_int, ctypes.c_void_p, wintypes.DWORD]
    kernel32.AssignProcessToJobObject.argtypes = [wintypes.HANDLE, wintypes.HANDLE]
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    ntdll.NtResumeProcess.argtypes = [wintypes.HANDLE]

    job = kernel32.CreateJobObjectW(None, None)
    if not job:
        raise ctypes.WinError(ctypes.get_last_error())
    limits = ExtendedLimits()
    limits.BasicLimitInformation.LimitFlags = job_object_limit_process_memory | job_object_limit_kill_on_job_close
    limits.ProcessMemoryLimit = limit
    if not kernel32.SetInformationJobObject(job, job_object_extended_limit_information, ctypes.byref(limits),
                                            ctypes.sizeof(limits)):
        raise ctypes.WinError(ctypes.get_last_error())

    def started(child):
        # The process's main thread has not run yet; once in the job, the whole process goes on.
        if not kernel32.AssignProcessToJobObject(job, int(child._handle)):
            child.kill()
            raise ctypes.WinError(ctypes.get_last_error())
        ntdll.NtResumeProcess(int(child._handle))

    return {"creationflags": create_suspended, "started": started}, lambda: kernel32.CloseHandle(job)


def case_memory_job_limit(command):
    skip_unless(hasattr(ctypes, "WinDLL"), "job objects are Windows's; Wine's data limits stand in for them elsewhere")
    # Far below the records' 229 MiB, and a little above what the program commits at its peak.
    for limit, finishes in ((64 * MIB, False), (248 * MIB, True)):
        label = f"a job's memory limited to {limit // MIB} MiB"
        options, close = in_job_with_memory_limit(limit)
        try:
            result = run(command, **options)
        finally:
            close()
        if finishes:
            check_normal_run(label, result)
        else:
            print(f"      {check_out_of_memory(label, result)}")


def case_huge_pages_refused(command):
    skip_unless(sys.platform.startswith("linux"), "transparent huge pages are Linux's")
    with huge_pages_refused():
        check_normal_run("huge pages refused", run(command))


# The records' storage, known here independently of the program: ten million of 24 bytes.
RECORD_BYTES = 10_000_000 * 24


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
    gap = first_gap(granted, RECORD_BYTES)
    check("the stretches made resident ahead hold every record, from the block's start", gap is None,
          f"{len(calls)} calls; none holds byte {gap} of the {RECORD_BYTES} records' bytes")
    check("every such call was granted", len(granted) == len(calls),
          str([c for c in calls if c[2] != "0"][:3]))


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main(argv):
    global CORES, RUN_TIMEOUT
    args = argv[1:]
    while args and args[0] in ("--cores", "--run-timeout") and len(args) > 1:
        if args[0] == "--cores":
            CORES = int(args[1])
        else:
            RUN_TIMEOUT = float(args[1])
        args = args[2:]
    if len(args) < 3 or args[1] != "--" or args[0] not in CASES:
        sys.exit(f"usage: {argv[0]} [--cores N] [--run-timeout SECONDS] {{{','.join(CASES)}}} -- COMMAND...")
    case = args[0]
    try:
        CASES[case](args[2:])
    except RunHung as hung:
        check(f"{case}: a run ended", False, str(hung))
    if failures:
        sys.exit(f"{case}: {len(failures)} failed")
    print("all passed")


if __name__ == "__main__":
    main(sys.argv)
