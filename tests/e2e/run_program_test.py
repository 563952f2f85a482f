#!/usr/bin/env python3
"""The end-to-end driver ends a run that never ends: within its run timeout the run is killed,
and the case fails with the case and the run named, rather than waiting for CTest's timeout.

Usage: run_program_test.py DRIVER
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "run_program.py")
# Run under the stand-in for Windows' Python (which takes `resource` away), the driver runs under
# it too.
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows_python", "without_posix.py")
PYTHON = [sys.executable, STAND_IN] if "resource" in sys.modules and sys.modules["resource"] is None else [
    sys.executable]

# A program that says who it is and then never ends.
HANGS = """import os, sys, time
with open(sys.argv[1], "w") as file:
    file.write(str(os.getpid()))
time.sleep(3600)
"""


def alive(pid):
    """Whether the process still runs, where the system can say without a handle to it."""
    if not os.path.isdir("/proc"):
        return None
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ", 1)[1][:1] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


class AHungRun(unittest.TestCase):
    def test_is_killed_at_the_run_timeout_and_the_case_fails_naming_it(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "hangs.py")
            pid_file = os.path.join(folder, "pid")
            with open(program, "w") as file:
                file.write(HANGS)
            start = time.monotonic()
            done = subprocess.run([*PYTHON, DRIVER, "--run-timeout", "3", "exact_output", "--", sys.executable,
                                   program, pid_file], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            elapsed = time.monotonic() - start
            words = (done.stdout + done.stderr).decode(errors="replace")
            self.assertNotIn(done.returncode, (0, 77), words)
            self.assertLess(elapsed, 60, "the driver waited past its run timeout")
            self.assertIn("exact_output: a run ended", words, "the case is not named")
            self.assertIn("did not end within 3 s, and was killed", words)
            self.assertIn(program, words, "the run is not named")
            with open(pid_file) as file:
                pid = int(file.read())
            self.assertIsNot(alive(pid), True, f"the hung run, process {pid}, is still running")


if __name__ == "__main__":
    unittest.main()
