"""The measuring core of the benchmark, shared by every leg (main, Wine, scale, limits, tuning):
one function that runs a command once and says what it cost, and one scheduler that runs
programs in interleaved rounds. Nothing here judges a figure; stats.py and report.py do that.

A sample is a dict: wall, user and sys seconds, peak resident MiB, minor faults, and whether the
run exited 0 with exactly the expected bytes on standard output.

This VM's host takes back memory the guest has freed, and the next process to touch it pays to
have it supplied again, which can make one run ten times slower than the next. So the scheduler
can precede each measured run with an unmeasured priming run over as much memory as the
program will use: every program then starts from memory the host has just supplied, not from
whatever the program before it left, or from a pause.
"""
import os
import resource
import subprocess
import tempfile
import threading
import time


class Program:
    """A command to measure. `kind` is personlist, floor or peer; `records` is how many records
    it builds, which the priming run covers; `growth` says whether it copies into new storage
    (and so holds twice its records at once) or moves its pages."""

    def __init__(self, key, name, command, env=None, kind="peer", tuned=False, records=None, growth="moves"):
        self.key, self.name, self.command, self.env, self.kind, self.tuned = key, name, command, env, kind, tuned
        self.records, self.growth = records, growth

    def describe(self):
        return {"name": self.name, "kind": self.kind, "tuned": self.tuned, "command": self.command[-1],
                "env": self.env or {}}


def run_once(command, env=None, expected=None, limit=None, timeout=600):
    """Runs `command` once as a child process, standard output into a file (an emulator's helper
    processes may inherit a pipe and outlive the program), standard error discarded. `limit` is
    (resource, bytes) to set in the child. Gives the sample."""

    def limited():
        resource.setrlimit(limit[0], (limit[1], limit[1]))

    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, env=env,
                                 preexec_fn=limited if limit else None)
        # wait4 reaps the child and gives its usage; a timer ends a run that hangs.
        timer = threading.Timer(timeout, child.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        output = out.read()
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime, "rss_mib": usage.ru_maxrss / 1024,
            "minflt": usage.ru_minflt, "status": child.returncode,
            "ok": child.returncode == 0 and (expected is None or output == expected)}


class Scheduler:
    """Runs programs in interleaved rounds, one process at a time, and keeps every sample.

    `expected(program)` is the output a program must write; `primer(program)` the command of
    the unmeasured run before each measured one (None for none); `env` the base environment."""

    def __init__(self, expected, primer=None, env=None, progress=print):
        self.expected, self.primer, self.progress = expected, primer, progress
        self.env = dict(os.environ if env is None else env)
        self.started = time.monotonic()

    def environment(self, program):
        return dict(self.env, **(program.env or {}))

    def measure(self, program):
        if self.primer is not None:
            prime = self.primer(program)
            if prime is not None:
                run_once(prime)
        sample = run_once(program.command, self.environment(program), self.expected(program))
        if not sample["ok"]:
            raise RuntimeError(f"{program.name} ended with {sample['status']} or did not write the expected line")
        return sample

    def rounds(self, group, programs, count, into=None, budget_s=None):
        """`count` rounds of every program, another going first each round (whoever runs after a
        program that gave up much memory pays for it). Gives the rounds, each {key: sample},
        appended to `into` when given. With `budget_s`, a program whose measured runs have taken
        that long together sits out the rounds after, so a round may lack it."""
        rounds = [] if into is None else into
        spent = {}
        for _ in range(count):
            turn = len(rounds) % len(programs)
            this = {}
            for p in programs[turn:] + programs[:turn]:
                if budget_s is not None and spent.get(p.key, 0) >= budget_s:
                    continue
                this[p.key] = self.measure(p)
                spent[p.key] = spent.get(p.key, 0) + this[p.key]["wall"]
            rounds.append(this)
            self.progress(f"{group}: round {len(rounds)}")
        return rounds

    def until_decided(self, group, programs, decided, least, most, step, seconds):
        """Rounds until `decided(rounds)` holds, from `least` rounds on, `step` at a time, and no
        more than `most` rounds or, past `least`, than `seconds` in all."""
        begun = time.monotonic()
        rounds = self.rounds(group, programs, least)
        while len(rounds) < most and not decided(rounds) and time.monotonic() - begun < seconds:
            self.rounds(group, programs, min(step, most - len(rounds)), rounds)
        return rounds

    def warm_up(self, programs):
        """One unrecorded run of each program, which also checks its output."""
        for p in programs:
            self.measure(p)
