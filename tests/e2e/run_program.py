#!/usr/bin/env python3
"""Runs the built program as a separate process and checks, as bytes, what it writes
to standard output and standard error, and its exit status.

Usage: run_program.py CASE -- COMMAND...
COMMAND is the program, perhaps behind an emulator that runs it (Wine for the Windows build).
"""
import ctypes
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

# Built here, independently of the program: the records with ages 0 to 99.
EXPECTED = ("[" + " ".join("{aaa %d}" % age for age in range(100)) + "]\n").encode()
assert len(EXPECTED) == 892

EXIT_OUT_OF_MEMORY = 2
EXIT_SKIPPED = 77  # what CTest is told to count as a skipped test
PR_SET_THP_DISABLE = 41
MIB = 1 << 20

failures = []


def check(label, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + label + (f": {detail}" if detail and not condition else ""))
    if not condition:
        failures.append(label)


def run(command, *, args=(), stdin=subprocess.DEVNULL, stdout=None, data=None, env=None, before=None):
    """Runs the program once and gives (exit status, standard output, standard error).

    Both streams go to files unless `stdout` says otherwise, and are read once the program
    has ended: helper processes that an emulator starts may inherit them and outlive the
    program, so nothing waits for the streams to close. `before` runs in the child just
    before the program starts."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        with subprocess.Popen([*command, *args], stdin=subprocess.PIPE if data is not None else stdin,
                              stdout=out if stdout is None else stdout, stderr=err, env=env,
                              preexec_fn=before) as child:
            child.communicate(data, timeout=300)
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
        os.set_blocking(read_end, False)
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


def check_normal_run(label, result, expect_output=True):
    status, out, err = result
    check(f"{label}: exit status 0", status == 0, f"got {status}")
    check(f"{label}: nothing on standard error", err == b"", repr(err[:300]))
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
    check_normal_run("standard input closed", run(command, before=lambda: os.close(0)))
    env = dict(os.environ, LC_ALL="de_DE.UTF-8", LANG="fr_FR.UTF-8", COUNT="3", PERSONLIST="x")
    check_normal_run("a different environment", run(command, env=env))


def case_stdout_closed(command):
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
    with open("/dev/full", "wb") as full:
        check_normal_run("full device", run(command, stdout=full), expect_output=False)


def case_one_write(command):
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: strace is not installed")
        sys.exit(EXIT_SKIPPED)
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


def case_memory_exhausted(command):
    for limit in (64 * MIB, 150 * MIB):
        label = f"address space limited to {limit // MIB} MiB"
        status, out, err = run(command, before=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        check(f"{label}: exit status 2", status == EXIT_OUT_OF_MEMORY, f"got {status}, stderr {err[:300]!r}")
        check(f"{label}: nothing on standard output", out == b"", f"{len(out)} bytes")
        text = err.decode(errors="replace")
        check(f"{label}: one line on standard error that says what was asked for",
              "out of memory" in text and any(c.isdigit() for c in text) and text.endswith("\n")
              and text.count("\n") == 1, repr(text))
        print(f"      {text.strip()}")


def case_huge_pages_refused(command):
    def refuse_huge_pages():
        # Inherited across exec: the kernel gives the program no transparent huge pages.
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")
    check_normal_run("huge pages refused", run(command, before=refuse_huge_pages))


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main(argv):
    if len(argv) < 4 or argv[2] != "--" or argv[1] not in CASES:
        sys.exit(f"usage: {argv[0]} {{{','.join(CASES)}}} -- COMMAND...")
    CASES[argv[1]](argv[3:])
    if failures:
        sys.exit(f"{len(failures)} failed")
    print("all passed")


if __name__ == "__main__":
    main(sys.argv)
