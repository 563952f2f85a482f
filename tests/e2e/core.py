"""The end-to-end driver's core, which every case module runs the program through: a run of it
(streams, input, environment, a step in the child, a timeout that kills it and names it), a check
and its record, a skip, the checks of a run that ends normally or as exhausted memory, the
cores a sweep may use, the page geometry of the system the program runs on, and the check that
each run of a sweep refused the call it names.
"""
import os
import subprocess
import sys
import tempfile

import promised
from promised import EXIT_OUT_OF_MEMORY, EXIT_SKIPPED, EXPECTED, OUT_OF_MEMORY_LINE

try:
    import resource  # POSIX only
except ImportError:
    resource = None

failures = []

# How long one run may take before it is killed: far past any run's time here (a run under strace
# or Wine takes a second or two), and short of CTest's own timeout, so that a hung run is named.
RUN_TIMEOUT = 300.0

# The most runs a sweep makes at once: what the test declares it takes (--cores).
CORES = 1
# The program's command (perhaps behind an emulator), and the page geometry tool built for its
# system (--geometry), which is run as the program is; what the tool said.
PROGRAM = []
GEOMETRY_TOOL = None
_geometry = {}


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

def run_limited(command, which, limit):
    return run(command, before=lambda: resource.setrlimit(getattr(resource, which), (limit, limit)))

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


def geometry():
    """What tools/page_geometry says of the system the program runs on, asked once."""
    if not _geometry:
        skip_unless(GEOMETRY_TOOL is not None and PROGRAM, "the page geometry tool was not named (--geometry)")
        _geometry.update(promised.page_geometry([*PROGRAM[:-1], GEOMETRY_TOOL]))
    return _geometry
