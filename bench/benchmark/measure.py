"""The measuring core every leg shares: run_once runs a command once and says what it cost; a
Scheduler runs programs in shuffled rounds through a back end, processes started from here
(Processes) or a batch of rounds inside the Windows runner (windows_rounds.Runner); and run_plan
runs a leg's groups of rounds as the leg declares them (Group), with the smoke run's subset.

A sample is a dict: wall, user and sys seconds, peak resident MiB, minor faults, and whether the
run exited 0 with exactly the expected bytes on standard output.
"""
import dataclasses
import os
import select
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The peak memory of each kind of program, as a multiple of its records: a list that copies into
# storage twice the size holds both at once, one that moves pages holds one and a little more.
PEAK_FACTOR = {"copies": 1.4, "moves": 1.05}


@dataclasses.dataclass(eq=False)
class Program:
    """A command to measure. `kind` is personlist, floor or peer; `records` is how many records
    it builds, which the priming run covers; `growth` says whether it copies into new storage
    (and so holds twice its records at once) or moves its pages; `env` adds to the environment;
    `tuned` marks a peer run with its allocator's huge-page switch; a smoke run keeps only the
    programs whose `smoke` is true."""

    key: str
    name: str
    command: list
    kind: str = "peer"
    records: int = 0
    growth: str = "moves"
    env: dict = None
    tuned: bool = False
    smoke: bool = True

    def describe(self):
        # Paths from the project's root, so that two clones' results differ only in their figures.
        command = [os.path.relpath(c, ROOT) if c.startswith(ROOT + os.sep) else c for c in self.command]
        return {"name": self.name, "kind": self.kind, "tuned": self.tuned, "command": command, "env": self.env or {}}


def priming(floor_executable):
    """The priming run for a program: the native huge-page floor (`floor_executable`, which takes
    a record count) over as much memory as the program will use. This VM's host takes back memory
    the guest has freed, and the next process to touch it pays to have it supplied again, which
    can make one run ten times slower than the next: after a priming run, every program starts
    from memory the host has just supplied, not from whatever the program before it left."""
    return lambda program: [str(floor_executable), str(int(PEAK_FACTOR[program.growth] * program.records))]


def run_once(command, env=None, expected=None, limit=None, timeout=600):
    """Runs `command` once as a child process, standard output and error into files (an
    emulator's helper processes may inherit a pipe and outlive the program). `limit` is
    (resource, bytes), set in the child by prlimit after it starts (a preexec function is not safe
    in a program with threads, and limits.py runs one a core at a time); the child is a shell that
    waits for the limit to be set before it becomes the command. Gives the sample; one that is not
    ok carries the end of what the run wrote to standard error. Linux only (a process descriptor)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        if limit is None:
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        else:
            import resource  # POSIX only; the scheduler also runs on Windows (bench/windows.py)
            child = subprocess.Popen(["/bin/sh", "-c", 'read _ && exec "$@"', "limited", *command],
                                     stdin=subprocess.PIPE, stdout=out, stderr=err, env=env)
            resource.prlimit(child.pid, limit[0], (limit[1], limit[1]))
            child.stdin.write(b"\n")
            child.stdin.close()
        # This thread sleeps on the child's process descriptor until it ends or its time is up,
        # then wait4 reaps it and gives its usage. A timer thread for each run, as this once had,
        # made the runs' times three times as scattered (bench/README.md).
        ended = os.pidfd_open(child.pid)
        try:
            if not select.select([ended], [], [], timeout)[0]:
                child.kill()
        finally:
            os.close(ended)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        output = out.read()
        sample = {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime, "rss_mib": usage.ru_maxrss / 1024,
                  "minflt": usage.ru_minflt, "status": child.returncode,
                  "ok": child.returncode == 0 and (expected is None or output == expected)}
        if not sample["ok"]:
            err.seek(0)
            sample["stderr"] = err.read()[-400:].decode(errors="replace")
    return sample


class Processes:
    """The back end that starts each run as a process from here, after its priming run.

    `expected(program)` is the output a program must write; `primer(program)` the command of
    the unmeasured run before each measured one (None for none); `env` the base environment.

    A run that fails is run once more, and kept in `reruns` with its status and standard error,
    which the report shows: under Wine, now and then a run ends with Wine's own status 1 before
    the program has run, and one such run should not end a benchmark of a quarter of an hour. A
    second failure in a row stops it."""

    def __init__(self, expected, primer=None, env=None):
        self.expected, self.primer = expected, primer
        self.env = dict(os.environ if env is None else env)
        self.reruns = []

    def environment(self, program):
        return dict(self.env, **(program.env or {}))

    def measure(self, program):
        for attempt in (1, 2):
            if self.primer is not None:
                run_once(self.primer(program))
            sample = run_once(program.command, self.environment(program), self.expected(program))
            if sample["ok"]:
                return sample
            what = (f"{program.name} ended with {sample['status']} or did not write the expected line; "
                    f"standard error ended: {sample['stderr'].strip()[-200:]!r}")
            if attempt == 2:
                raise RuntimeError(what + " (twice in a row)")
            self.reruns.append({"program": program.key, "status": sample["status"], "stderr": sample["stderr"]})
            print(f"note: {what}; running it once more", flush=True)

    def run(self, orders):
        """A round for each order (a list of programs, in the order they run)."""
        return [{p.key: self.measure(p) for p in order} for order in orders]


class Scheduler:
    """Runs programs in rounds through a back end, each round in its own shuffled order from
    `rng` (a random.Random, seeded by the caller), and keeps every sample."""

    def __init__(self, backend, rng, progress=print):
        self.backend, self.rng, self.progress = backend, rng, progress

    def order(self, programs):
        # Whoever runs right after a program that gave up much memory pays for it: in a fixed
        # rotation a program would nearly always follow the same one, which biases every pair.
        return self.rng.sample(programs, len(programs))

    def rounds(self, group, programs, count):
        """`count` rounds of every program, each {key: sample}, in one batch for the back end."""
        rounds = self.backend.run([self.order(programs) for _ in range(count)])
        self.progress(f"{group}: {len(rounds)} rounds")
        return rounds


# The rounds of each group in a smoke run, which judges nothing.
SMOKE_ROUNDS = 2


@dataclasses.dataclass(frozen=True)
class Group:
    """A group of rounds as a leg declares it. `members` are its programs' keys, the first the one
    the others' times are taken over (compare.py reads it), or a function of (the leg's programs
    by key, what earlier groups learnt) that gives them; `records` is the size (0: the job's own);
    each measured run follows a priming run where `primed`; a smoke run keeps the group where
    `smoke`; `label` is how its targets name it (by default its size); `learn(rounds, programs)`
    gives what later groups and the targets read of its rounds (the fastest peer)."""

    name: str
    members: object
    rounds: int
    records: int = 0
    primed: bool = True
    smoke: bool = True
    label: str = ""
    learn: object = None


def size_text(records):
    """10^7 and 4·10^8 for round sizes, the number itself for any other."""
    digits = str(records)
    lead = digits.rstrip("0")
    if records < 1000 or len(lead) != 1:
        return f"{records:,}"
    return ("" if lead == "1" else lead + "·") + f"10^{len(digits) - 1}"


def run_plan(leg, groups, programs_of, backend_of, rng, progress=print, smoke=False, short_of=None):
    """Runs a leg's `groups` in order, each its rounds (at most SMOKE_ROUNDS in a smoke run, which
    passes over the groups and programs it does not keep). `programs_of(records)` gives the leg's
    programs at a size, `backend_of(primed)` a back end (one of each kind, sharing `rng`), and
    `short_of(programs)` why the machine cannot run them side by side, or None. Gives the
    samples and what each group was, by name; what the groups learnt; every program that ran;
    the groups left out and why; and the runs that were run once more."""
    out = {"samples": {}, "groups": {}, "context": {}, "programs": {}, "left_out": {}, "reruns": []}
    schedulers = {}
    for group in groups:
        if smoke and not group.smoke:
            continue
        given = {p.key: p for p in programs_of(group.records)}
        found = {key: p for key, p in given.items() if p.smoke or not smoke}
        keys = group.members(found, out["context"]) if callable(group.members) else group.members
        missing = [k for k in keys if k not in given]
        if missing:
            raise LookupError(f"{leg}: the group {group.name} runs {', '.join(missing)}, which the leg did not give")
        members = [found[k] for k in dict.fromkeys(keys) if k in found]
        reason = short_of(members) if short_of else None
        if reason:
            out["left_out"][group.name] = reason
            progress(f"{leg}: {group.name} left out: {reason}")
            continue
        if group.primed not in schedulers:
            schedulers[group.primed] = Scheduler(backend_of(group.primed), rng, progress)
        rounds = schedulers[group.primed].rounds(f"{leg}: {group.name}", members,
                                                 min(group.rounds, SMOKE_ROUNDS) if smoke else group.rounds)
        out["samples"][group.name] = rounds
        out["groups"][group.name] = {"records": members[0].records, "rounds": len(rounds), "primed": group.primed,
                                     "members": [p.key for p in members],
                                     "label": group.label or f"at {size_text(members[0].records)} records"}
        out["programs"].update((p.key, p) for p in members)
        if group.learn:
            out["context"].update(group.learn(rounds, found))
    out["reruns"] = [r for s in schedulers.values() for r in s.backend.reruns]
    return out
