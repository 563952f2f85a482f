#!/usr/bin/env python3
"""Runs a Python script as a Windows Python would run it, as near as this host's Python comes:
what Windows' Python lacks is taken away before the script starts, so that a script that needs
it fails here as it would there, or skips with its reason.

Usage: without_posix.py SCRIPT [ARGUMENTS...]

Taken away: the POSIX-only modules (resource, fcntl, pwd, termios and the like); the os
functions Windows has not (fork, pidfd_open, wait4, setsid, killpg and the like); the signals
it has not (SIGKILL among them); and subprocess's preexec_fn and pass_fds, which Windows refuses.
Left as they are, which only Windows shows: os.name and sys.platform, paths with forward
slashes, select on anything but a socket, and the console's code page.
"""
import os
import runpy
import signal
import subprocess
import sys

MODULES = ("resource", "fcntl", "pwd", "grp", "termios", "tty", "pty", "syslog", "crypt", "posix")

OS_NAMES = ("fork", "forkpty", "register_at_fork", "pidfd_open", "wait3", "wait4", "setsid", "getsid",
            "killpg", "getpgid", "setpgid", "getpgrp", "setpgrp", "getuid", "geteuid", "getgid", "getegid",
            "setuid", "seteuid", "setreuid", "setgid", "getgroups", "nice", "sched_getaffinity",
            "sched_setaffinity", "posix_spawn", "posix_spawnp", "mkfifo", "openpty", "sync", "getloadavg")
# Left: waitpid and the W* names, which this host's subprocess itself waits with.

# What Windows' signal module holds; the rest of its SIG names and functions are POSIX's.
WINDOWS_SIGNALS = {"SIGABRT", "SIGFPE", "SIGILL", "SIGINT", "SIGSEGV", "SIGTERM", "SIGBREAK", "SIG_DFL", "SIG_IGN"}
SIGNAL_FUNCTIONS = ("alarm", "pause", "setitimer", "getitimer", "siginterrupt", "sigwait", "sigpending",
                    "sigtimedwait", "sigwaitinfo", "pthread_kill", "pthread_sigmask", "pidfd_send_signal")


def take_away():
    for name in MODULES:
        sys.modules[name] = None  # a later import raises ModuleNotFoundError, as on Windows
    for name in OS_NAMES:
        if hasattr(os, name):
            delattr(os, name)
    kill_signal = signal.SIGKILL
    for name in [n for n in vars(signal) if n.startswith("SIG") and n not in WINDOWS_SIGNALS
                 and n not in ("Signals", "Handlers", "Sigmasks")]:
        delattr(signal, name)
    for name in SIGNAL_FUNCTIONS:
        if hasattr(signal, name):
            delattr(signal, name)

    posix_init = subprocess.Popen.__init__

    def windows_init(self, *args, preexec_fn=None, pass_fds=(), **kwargs):
        if preexec_fn is not None:
            raise ValueError("preexec_fn is not supported on Windows platforms")
        if pass_fds:
            raise ValueError("pass_fds is not supported on Windows platforms")
        posix_init(self, *args, **kwargs)

    def windows_send_signal(self, sig):
        # Windows sends only these; kill() and terminate() end the process (TerminateProcess).
        if sig not in (signal.SIGTERM, getattr(signal, "CTRL_C_EVENT", None), getattr(signal, "CTRL_BREAK_EVENT", None)):
            raise ValueError(f"Unsupported signal: {sig}")
        self.poll()
        if self.returncode is None:
            os.kill(self.pid, kill_signal)

    subprocess.Popen.__init__ = windows_init
    subprocess.Popen.send_signal = windows_send_signal
    subprocess.Popen.kill = subprocess.Popen.terminate = lambda self: windows_send_signal(self, signal.SIGTERM)


def main():
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} SCRIPT [ARGUMENTS...]")
    script = sys.argv[1]
    sys.argv = sys.argv[1:]
    sys.path[0] = os.path.dirname(os.path.abspath(script))
    take_away()
    runpy.run_path(script, run_name="__main__")


if __name__ == "__main__":
    main()
