"""Rounds of Windows programs through the Windows runner (bench/runner/windows_runner.cpp), which
measures each run with the calls Windows answers: natively on Windows, or under Wine here. The
runner writes its samples in the measuring core's form (measure.py), so the same statistics and
report serve them. Nothing here needs POSIX: bench/windows.py runs it on Windows.
"""
import contextlib
import json
import os
import subprocess
import tempfile
import time

import stats


def run_rounds(runner, programs, rounds, expected, prime=None, env=None, path_for_runner=str):
    """`rounds` rounds of `programs` ({key: command line, as Windows reads one}) by the runner
    (its command, perhaps behind Wine), each measured run after one of `prime` (a key) when
    given. `path_for_runner` turns a local path into one the runner can open. Gives the rounds."""
    with tempfile.TemporaryDirectory() as folder:
        expected_file = os.path.join(folder, "expected")
        output = os.path.join(folder, "rounds.json")
        with open(expected_file, "wb") as file:
            file.write(expected)
        command = [*runner, str(rounds), path_for_runner(expected_file), path_for_runner(output)]
        if prime:
            command += ["--prime", prime]
        command += [f"{key}={line}" for key, line in programs.items()]
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if not os.path.exists(output):
            raise RuntimeError(f"the runner wrote no rounds (status {result.returncode}): "
                               f"{result.stderr.decode(errors='replace')[-500:]}")
        with open(output) as file:
            found = json.load(file)["rounds"]
    for r in found:
        for key, sample in r.items():
            if not sample["ok"]:
                raise RuntimeError(f"{key} ended with {sample['status']} or did not write the expected line")
    return found


def until_decided(runner, programs, expected, decided, least, most, step, seconds, progress, **options):
    """Rounds until `decided(rounds)` holds, from `least` rounds on, `step` at a time, and no more
    than `most` rounds or, past `least`, than `seconds` in all."""
    begun = time.monotonic()
    rounds = run_rounds(runner, programs, least, expected, **options)
    progress(f"Windows runner: {len(rounds)} rounds")
    while len(rounds) < most and not decided(rounds) and time.monotonic() - begun < seconds:
        rounds += run_rounds(runner, programs, min(step, most - len(rounds)), expected, **options)
        progress(f"Windows runner: {len(rounds)} rounds")
    return rounds


def rows(names, kinds, rounds, personlist):
    """The table's rows, from the rounds: medians of every figure the runner reads."""
    def median(key, field):
        return stats.median_interval([r[key][field] for r in rounds if key in r])[0]

    base = median(personlist, "wall")
    return [{"key": key, "name": names[key], "kind": kinds[key], "tuned": False, "median_s": median(key, "wall"),
             "x_personlist": median(key, "wall") / base, "x_floor": None, "peak_mib": median(key, "rss_mib"),
             "peak_commit_mib": median(key, "commit_mib"), "minor_faults": int(median(key, "minflt")),
             "user_s": median(key, "user"), "sys_s": median(key, "sys"),
             "runs": sum(1 for r in rounds if key in r)} for key in names]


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
