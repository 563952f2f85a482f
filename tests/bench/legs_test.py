#!/usr/bin/env python3
"""The benchmark's legs as run.py and report.py find them: each gives what a leg must, and every
target names a leg that exists; the accounting leg's reading of strace's output and Wine's
relay trace, on lines as those tools write them; and the Windows runner's back end running a
failed round once more, against a runner that stands in for it.

Usage: legs_test.py BENCH_FOLDER
"""
import json
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")
import legs  # noqa: E402
import picture  # noqa: E402
import report  # noqa: E402
import run  # noqa: E402
import targets  # noqa: E402
import windows_rounds  # noqa: E402
from legs import accounting  # noqa: E402


class EveryLeg(unittest.TestCase):
    def test_gives_what_run_and_report_read(self):
        every = legs.every()
        self.assertGreaterEqual(len(every), 5)
        for name, leg in every.items():
            for attribute in ("ORDER", "TITLE", "BY_DEFAULT", "PRESETS", "PREFIX", "run", "section"):
                self.assertTrue(hasattr(leg, attribute), f"{name} has no {attribute}")
        self.assertEqual(len({leg.ORDER for leg in every.values()}), len(every), "each leg its own place")

    def test_every_target_is_of_a_leg(self):
        self.assertLessEqual({t.leg for t in targets.TARGETS}, set(legs.every()))


class EveryTargetGetsAFinding(unittest.TestCase):
    # A run's results with a finding for every target of the scale leg but those named.
    def results(self, without=()):
        findings = {t.key: {} for t in targets.TARGETS if t.leg == "scale" and t.key not in without}
        return {"scale": {"samples": {}, "findings": findings}}

    def test_a_target_of_a_leg_that_ran_with_no_finding_is_named_in_full_and_smoke_runs(self):
        for smoke in (False, True):
            self.assertEqual(run.unjudged(self.results(without=["scale_time_1000000"]), legs.every(), smoke),
                             ["scale: scale_time_1000000"], f"smoke {smoke}")
        self.assertEqual(run.unjudged(self.results(), legs.every(), False), [])

    def test_a_smoke_run_leaves_out_only_the_sizes_it_does_not_run(self):
        past_smoke = [t.key for t in targets.TARGETS if t.leg == "scale" and t.group == "scale 100000000"]
        self.assertTrue(past_smoke)
        self.assertEqual(run.unjudged(self.results(without=past_smoke), legs.every(), True), [])
        self.assertEqual(len(run.unjudged(self.results(without=past_smoke), legs.every(), False)), len(past_smoke))


class StraceOutput(unittest.TestCase):
    SUMMARY = """\
% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 93.72    0.013950         110       126           madvise
  2.48    0.000370          41         9           mremap
  0.00    0.000000           0         1         1 access
------ ----------- ----------- --------- --------- ----------------
100.00    0.014884          80       186         1 total""".splitlines()
    MEMORY = """\
munmap(0x7f44a6ecc000, 55475)           = 0
madvise(0x7e44a6df0000, 12288, MADV_POPULATE_WRITE) = 0
mremap(0x7e44a6df0000, 12288, 24576, MREMAP_MAYMOVE) = 0x7e44a6df0000
madvise(0x7e44a6e00000, 2097152, MADV_HUGEPAGE) = 0
madvise(0x7e44a6e0c000, 2048000, MADV_POPULATE_WRITE) = -1 ENOMEM (Cannot allocate memory)
munmap(0x7e44a6df0000, 49152)           = 0""".splitlines()

    def test_the_summary_by_call_with_errors_and_without_the_total(self):
        self.assertEqual(accounting.summary(self.SUMMARY),
                         {"madvise": [126, 0.013950], "mremap": [9, 0.000370], "access": [1, 0.0]})

    def test_bytes_populated_given_back_and_moved_by_calls_that_succeeded(self):
        self.assertEqual(accounting.memory(self.MEMORY),
                         {"populated": 12288, "unmapped": 55475 + 49152, "remapped": 12288})


class RelayTrace(unittest.TestCase):
    IMAGE = (0x140000000, 0x140010000)
    LINES = """\
0024:Call KERNEL32.VirtualAlloc(00000000,100000000,00002000,00000001) ret=140001a2b
0024:Ret  KERNEL32.VirtualAlloc() retval=7ff000000000 ret=140001a2b
0024:Call KERNEL32.VirtualAlloc(7ff000000000,00040000,00001000,00000004) ret=140001b00
0024:Call KERNELBASE.VirtualAlloc(7ff000000000,00040000,00001000,00000004) ret=7b00aaaa
0024:Ret  KERNELBASE.VirtualAlloc() retval=7ff000000000 ret=7b00aaaa
0024:Ret  KERNEL32.VirtualAlloc() retval=7ff000000000 ret=140001b00
0024:Call KERNEL32.VirtualAlloc(7ff000040000,00040000,00001000,00000004) ret=140001b00
0024:Call KERNEL32.VirtualLock(7ff000000000,00040000) ret=140001c00
0024:Call KERNEL32.VirtualQuery(7ff000080000,0031fd30,00000030) ret=140001c80
0024:Call KERNEL32.VirtualAlloc(00000000,00010000,00003000,00000004) ret=7b012345
0024:Call KERNEL32.TlsAlloc() ret=140002000
0024:Call KERNEL32.GetStdHandle(fffffff5) ret=140001d00""".splitlines()

    # Not counted: a Ret line, a call from code outside the executable, and the call that the
    # executable's call makes in turn, which returns into Wine.
    def test_the_programs_own_calls_by_kind_with_their_bytes(self):
        self.assertEqual(accounting.relayed(self.LINES, self.IMAGE),
                         {"VirtualAlloc, reserve": [1, 1 << 32], "VirtualAlloc, commit": [2, 2 * 0x40000],
                          "VirtualLock": [1, 0x40000], "VirtualQuery": [1, 0], "TlsAlloc": [1, 0],
                          "GetStdHandle": [1, 0]})


class Picture(unittest.TestCase):
    def test_two_bars_for_every_program_longer_for_the_slower_and_the_results_left_as_they_were(self):
        def row(name, kind, seconds, mib):
            return {"name": name, "kind": kind, "median_s": seconds, "peak_mib": mib, "x_floor": 1.0}

        results = {"machine": {"date": "today"},
                   "main": {"rows": [row("personlist", "personlist", 0.05, 230), row("vector", "peer", 0.4, 390)]},
                   "wine": {"rows": [row("personlist.exe", "personlist", 0.15, 237)]}}
        before = json.dumps(results)
        drawn = ElementTree.fromstring(picture.of_results(results))
        bars = [float(r.get("width")) for r in drawn.iter("{http://www.w3.org/2000/svg}rect")
                if r.get("height") == str(picture.ROW - 6)]
        names = [t.text for t in drawn.iter("{http://www.w3.org/2000/svg}text")]
        self.assertEqual(len(bars), 6)
        self.assertTrue(names.index("vector") < names.index("personlist.exe (Wine)") < names.index("personlist"),
                        "slowest at the top")
        times, peaks = bars[0::2], bars[1::2]
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertGreater(peaks[0], peaks[1])
        self.assertEqual(json.dumps(results), before, "the report is made from the same results after the picture")


# Stands in for the Windows runner: writes a sample for each program of each round, in the
# runner's form, and on its first FAILURES calls fails the second run of the first round.
FAKE_RUNNER = """\
import json, os, sys
turns, _, output = sys.argv[1:4]
keys = [a.split("=", 1)[0] for a in sys.argv[4:] if "=" in a]
calls = int(open(sys.argv[0] + ".calls").read()) if os.path.exists(sys.argv[0] + ".calls") else 0
open(sys.argv[0] + ".calls", "w").write(str(calls + 1))
rounds = [{keys[int(d)]: {"wall": 1.0 + n, "status": 0, "ok": not (calls < FAILURES and n == 0 and i == 1)}
           for i, d in enumerate(turn)} for n, turn in enumerate(turns.split(","))]
sys.stderr.write("runner's own words\\n")
json.dump({"rounds": rounds}, open(output, "w"))
"""


class Program:
    def __init__(self, key):
        self.key = key


class WindowsRunner(unittest.TestCase):
    ORDERS = [[Program("a"), Program("b")], [Program("b"), Program("a")]]

    def runner(self, folder, failures):
        script = os.path.join(folder, "runner.py")
        with open(script, "w") as file:
            file.write(FAKE_RUNNER.replace("FAILURES", str(failures)))
        return windows_rounds.Runner([sys.executable, script], {"a": "a.exe", "b": "b.exe"}, b"line\n")

    def test_a_round_that_fails_once_is_run_again_whole_and_kept_as_a_rerun(self):
        with tempfile.TemporaryDirectory() as folder:
            runner = self.runner(folder, failures=1)
            found = runner.run(self.ORDERS)
        self.assertEqual([sorted(r) for r in found], [["a", "b"], ["a", "b"]])
        self.assertTrue(all(s["ok"] for r in found for s in r.values()))
        self.assertEqual(found[1]["a"]["wall"], 2.0, "the round that ran well is kept as it ran")
        self.assertEqual([(r["program"], r["status"]) for r in runner.reruns], [("b", 0)])
        self.assertIn("runner's own words", runner.reruns[0]["stderr"])

    def test_a_rerun_is_in_the_report_of_the_leg_and_of_a_run_on_windows(self):
        with tempfile.TemporaryDirectory() as folder:
            runner = self.runner(folder, failures=1)
            runner.run(self.ORDERS)
        for part in ("wine", "windows"):  # run.py's leg, and windows.py's results, which hold no leg
            lines = report.rerun_lines({"machine": {"date": "today"}, part: {"reruns": runner.reruns}})
            self.assertIn(f"{part}: b, status 0", "".join(lines))

    def test_a_round_that_fails_twice_stops_the_benchmark(self):
        with tempfile.TemporaryDirectory() as folder:
            runner = self.runner(folder, failures=2)
            with self.assertRaisesRegex(RuntimeError, "b ended with 0.*failed again"):
                runner.run(self.ORDERS)


if __name__ == "__main__":
    unittest.main()
