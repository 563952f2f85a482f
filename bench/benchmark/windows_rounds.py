"""Rounds of Windows programs through the Windows runner (bench/runner/windows_runner.cpp), which
measures each run with the calls Windows answers: natively on Windows, or under Wine here. The
runner writes its samples in the measuring core's form (measure.py), so the same statistics and
report serve them. Nothing here needs POSIX: bench/windows.py runs it on Windows.
"""
import contextlib
import json
import os
import shutil
import subprocess
import tempfile


def wine_missing():
    """Why Windows executables cannot run under Wine here, or None."""
    return None if shutil.which("wine") else "Wine is not installed"


def environment(windows):
    """Wine as the tests run it (quiet, no optional downloads, no debugger, the build's own
    prefix): the environment of the cross build's emulator command, which its configure wrote."""
    return dict(os.environ, **json.loads((windows / "wine_env.json").read_text(encoding="utf-8")))


def wine_path(path):
    """Where Wine's Windows programs see a file of this machine: drive Z: is its root."""
    return "Z:" + str(path).replace("/", "\\")


class Runner:
    """The back end of measure.Scheduler that runs a batch of rounds inside the Windows runner
    (`command`, perhaps behind Wine), in the orders the scheduler gives. `programs` is {key:
    command line, as Windows reads one}; with `prime` (a key), each measured run follows an
    unmeasured run of that program. `path_for_runner` turns a local path into one the runner
    can open.

    A round in which a run fails is run once more, whole and in the same order, so that its
    pairs stay pairs, and kept in `reruns` as measure.Processes keeps a run: under Wine a run
    now and then ends without the line, and one such run should not end the benchmark. A second
    failure of the same round stops it."""

    def __init__(self, command, programs, expected, prime=None, env=None, path_for_runner=str):
        assert len(programs) <= 10, "the runner reads each round's order as one digit a program"
        self.command, self.programs, self.expected, self.prime = command, programs, expected, prime
        self.env, self.path_for_runner = env, path_for_runner
        self.index = {key: str(i) for i, key in enumerate(programs)}
        self.reruns = []

    def run(self, orders):
        """A round for each order (a list of programs, each with its key)."""
        found, stderr = self.batch(orders)
        for i, r in enumerate(found):
            failed = [(key, sample) for key, sample in r.items() if not sample["ok"]]
            if not failed:
                continue
            what = "; ".join(f"{key} ended with {sample['status']} or did not write the expected line"
                             for key, sample in failed)
            # What the batch that ran the failed round wrote, not what a rerun of an earlier one did.
            self.reruns += [{"program": key, "status": sample["status"], "stderr": stderr[-200:]}
                            for key, sample in failed]
            print(f"note: {what}; running the round once more", flush=True)
            (again,), rerun_stderr = self.batch([orders[i]])
            if not all(sample["ok"] for sample in again.values()):
                raise RuntimeError(f"{what}, and the round failed again when run once more: {rerun_stderr[-300:]}")
            found[i] = again
        return found

    def batch(self, orders):
        """The runner's rounds in these orders, and what it wrote to standard error."""
        with tempfile.TemporaryDirectory() as folder:
            expected_file = os.path.join(folder, "expected")
            output = os.path.join(folder, "rounds.json")
            with open(expected_file, "wb") as file:
                file.write(self.expected)
            turns = ",".join("".join(self.index[p.key] for p in order) for order in orders)
            command = [*self.command, turns, self.path_for_runner(expected_file), self.path_for_runner(output)]
            if self.prime:
                command += ["--prime", self.prime]
            command += [f"{key}={line}" for key, line in self.programs.items()]
            result = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            stderr = result.stderr.decode(errors="replace")
            if not os.path.exists(output):
                raise RuntimeError(f"the runner wrote no rounds (status {result.returncode}): {stderr[-500:]}")
            with open(output, encoding="utf-8") as file:
                return json.load(file)["rounds"], stderr


@contextlib.contextmanager
def wine_server(env, prefix):
    """One Wine server for every run in the block, since one that starts cold takes over a
    second. A server left running in the prefix (by a run that was stopped) is ended first; the
    prefix's folder must exist, and wineboot then fills a new prefix in."""
    prefix.mkdir(exist_ok=True)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
