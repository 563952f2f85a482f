#!/usr/bin/env python3
"""The stand-in for Windows' Python takes away what it says, and leaves a child process that can
still be started and ended: run under without_posix.py, as the tests it stands in for are.

Usage: without_posix.py without_posix_test.py
"""
import importlib
import os
import signal
import subprocess
import sys
import unittest


class WhatWindowsLacks(unittest.TestCase):
    def test_its_posix_modules_do_not_import(self):
        for name in ("resource", "fcntl", "pwd", "termios"):
            with self.assertRaises(ModuleNotFoundError, msg=name):
                importlib.import_module(name)

    def test_its_posix_calls_and_signals_are_not_there(self):
        for name in ("fork", "pidfd_open", "wait4", "setsid", "killpg"):
            self.assertFalse(hasattr(os, name), name)
        self.assertFalse(hasattr(signal, "SIGKILL"))
        self.assertTrue(hasattr(signal, "SIGTERM"), "Windows has SIGTERM")

    def test_a_child_set_up_before_exec_is_refused_as_windows_refuses_it(self):
        with self.assertRaisesRegex(ValueError, "preexec_fn is not supported on Windows"):
            subprocess.Popen([sys.executable, "-c", "pass"], preexec_fn=lambda: None)

    def test_a_child_still_runs_and_can_be_ended(self):
        done = subprocess.run([sys.executable, "-c", "print('ran')"], capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, b"ran"))
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        child.kill()
        self.assertNotEqual(child.wait(timeout=30), 0)


if __name__ == "__main__":
    if "resource" not in sys.modules or sys.modules["resource"] is not None:
        sys.exit("run this under without_posix.py, which it tests")
    unittest.main()
