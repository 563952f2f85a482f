#!/usr/bin/env python3
"""The benchmark's legs as run.py and report.py find them: each gives what a leg must, and every
target names a leg and group that exist; the measuring core running a leg's plan (the smoke
run's subset, what a group learns, a group the machine cannot hold) against a back end that
stands in for one; a run that loses a target; a target against another group; the accounting
leg's reading of Wine's relay trace, on lines as Wine writes them; the pictures; and the
Windows runner's back end running a failed round once more, against a runner that stands in
for it.

Usage: legs_test.py BENCH_FOLDER
"""
import json
import os
import random
import sys
import tempfile
import unittest
from pathlib import Path
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")
import run  # noqa: E402
from benchmark import legs, measure, picture, report, targets, windows_rounds  # noqa: E402
from benchmark.legs import accounting, main, scale  # noqa: E402
from benchmark.measure import Group, Program  # noqa: E402


class EveryLeg(unittest.TestCase):
    def test_gives_what_run_and_report_read(self):
        every = legs.every()
        self.assertGreaterEqual(len(every), 5)
        for name, leg in every.items():
            for attribute in ("ORDER", "TITLE", "BY_DEFAULT", "PRESETS", "PREFIX", "GROUPS", "programs", "section"):
                self.assertTrue(hasattr(leg, attribute), f"{name} has no {attribute}")
            names = [g.name for g in leg.GROUPS]
            self.assertEqual(len(set(names)), len(names), f"{name}: each group a name of its own")
        self.assertEqual(len({leg.ORDER for leg in every.values()}), len(every), "each leg its own place")

    def test_every_target_is_of_a_group_its_leg_declares(self):
        every = legs.every()
        for t in targets.TARGETS:
            self.assertIn(t.leg, every)
            declared = {g.name for g in every[t.leg].GROUPS} | {""}
            self.assertLessEqual({t.group, t.against or ""}, declared, t.key)


class Backend:
    """Stands in for a back end: each run's wall time is the program's `seconds`, and it keeps
    every order it was given."""

    def __init__(self, seconds):
        self.seconds, self.orders, self.reruns = seconds, [], []

    def run(self, orders):
        self.orders += orders
        return [{p.key: {"wall": self.seconds[p.key], "rss_mib": 1.0, "minflt": 1} for p in order} for order in orders]


class Plan(unittest.TestCase):
    SECONDS = {"floor": 1.0, "own": 1.1, "slow": 3.0, "quick": 2.0}
    GROUPS = (Group("pair", ("floor", "own"), 5),
              Group("peers", lambda found, _: [k for k, p in found.items() if p.kind == "peer"], 4, smoke=False,
                    learn=lambda rounds, found: {"quickest": min(rounds[0], key=lambda k: rounds[0][k]["wall"])}),
              Group("picked", lambda _, c: ["floor", c.get("quickest", "own")], 3, 10**6, primed=False))

    def plan(self, smoke, short_of=None):
        backends = {}

        def programs(records):
            return [Program("floor", "floor", ["f"], "floor", records), Program("own", "own", ["o"], "personlist",
                                                                               records),
                    Program("slow", "slow", ["s"], records=records, smoke=False),
                    Program("quick", "quick", ["q"], records=records)]

        def backend(primed):
            return backends.setdefault(primed, Backend(self.SECONDS))

        return measure.run_plan("leg", self.GROUPS, programs, backend, random.Random(1), lambda _: None, smoke,
                                short_of), backends

    def test_a_full_run_runs_every_group_its_rounds_and_feeds_what_one_learns_to_the_next(self):
        measured, backends = self.plan(smoke=False)
        self.assertEqual({name: len(rounds) for name, rounds in measured["samples"].items()},
                         {"pair": 5, "peers": 4, "picked": 3})
        self.assertEqual(measured["groups"]["picked"]["members"], ["floor", "quick"], "the quickest peer, learnt")
        self.assertEqual(measured["groups"]["picked"]["label"], "at 10^6 records")
        self.assertEqual(sorted(backends), [False, True], "a back end for primed runs and one for the others")
        self.assertEqual(len(backends[False].orders), 3)

    def test_a_smoke_run_keeps_only_the_groups_and_programs_it_is_told_to_with_at_most_two_rounds(self):
        measured, _ = self.plan(smoke=True)
        self.assertEqual({name: len(rounds) for name, rounds in measured["samples"].items()},
                         {"pair": measure.SMOKE_ROUNDS, "picked": measure.SMOKE_ROUNDS})
        self.assertEqual(measured["groups"]["picked"]["members"], ["floor", "own"], "nothing learnt from peers")
        self.assertNotIn("slow", measured["programs"])

    def test_a_group_the_machine_cannot_hold_is_left_out_with_its_reason_and_the_others_run(self):
        def short_of(programs):
            return "too big" if programs[0].records > 1000 else None

        measured, _ = self.plan(smoke=False, short_of=short_of)
        self.assertEqual(measured["left_out"], {"picked": "too big"})
        self.assertEqual(set(measured["samples"]), {"pair", "peers"})

    def test_a_group_that_names_a_program_the_leg_does_not_give_stops_the_run_and_says_which(self):
        for smoke in (False, True):
            with self.assertRaisesRegex(LookupError, "group pair runs gone"):
                measure.run_plan("leg", [Group("pair", ("floor", "gone"), 1)],
                                 lambda _: [Program("floor", "f", ["f"])], lambda _: Backend({"floor": 1.0}),
                                 random.Random(1), lambda _: None, smoke)

    def test_a_group_that_names_a_program_a_smoke_run_does_not_keep_runs_without_it_then(self):
        programs = [Program("floor", "f", ["f"]), Program("slow", "s", ["s"], smoke=False)]
        for smoke, members in ((False, ["floor", "slow"]), (True, ["floor"])):
            measured = measure.run_plan("leg", [Group("pair", ("floor", "slow"), 1)], lambda _: programs,
                                        lambda _: Backend({"floor": 1.0, "slow": 3.0}), random.Random(1),
                                        lambda _: None, smoke)
            self.assertEqual(measured["groups"]["pair"]["members"], members, f"smoke {smoke}")

    def test_every_round_runs_each_program_once_in_an_order_of_its_own(self):
        keys = ("floor", "own", "slow", "quick")
        programs = [Program(k, k, [k]) for k in keys]
        backend = Backend(dict.fromkeys(keys, 1.0))
        measure.run_plan("leg", [Group("all", keys, 30)], lambda _: programs, lambda _: backend, random.Random(7),
                         lambda _: None)
        orders = [tuple(p.key for p in order) for order in backend.orders]
        self.assertEqual(len(orders), 30)
        for order in orders:
            self.assertEqual(sorted(order), sorted(keys), "each round runs every program once")
        # Drawn afresh for each round, 30 orders of 4 programs repeat one another only now and then
        # (24 orders to draw from), and each program runs first in some rounds and last in others.
        self.assertGreater(len(set(orders)), 10, "the rounds' orders are not drawn afresh for each round")
        for key in keys:
            self.assertTrue(any(o[0] == key for o in orders) and any(o[-1] == key for o in orders), key)

    def test_size_text(self):
        for records, text in ((1000, "10^3"), (10**7, "10^7"), (4 * 10**8, "4·10^8"), (3 * 10**7, "3·10^7"),
                              (123456, "123,456"), (500, "500")):
            self.assertEqual(measure.size_text(records), text)


class EveryTargetGetsAFinding(unittest.TestCase):
    # A run's results with a finding for every target of the scale leg but those named.
    def results(self, without=(), left_out=()):
        findings = {t.key: {} for t in targets.TARGETS if t.leg == "scale" and t.key not in without}
        return {"scale": {"samples": {}, "findings": findings, "left_out": {name: "too big" for name in left_out}}}

    def test_a_target_of_a_leg_that_ran_with_no_finding_is_named_in_full_and_smoke_runs(self):
        for smoke in (False, True):
            self.assertEqual(run.unjudged(self.results(without=["scale_time_1000000"]), legs.every(), smoke),
                             ["scale: scale_time_1000000"], f"smoke {smoke}")
        self.assertEqual(run.unjudged(self.results(), legs.every(), False), [])

    def test_a_smoke_run_leaves_out_only_the_groups_it_does_not_keep(self):
        past_smoke = [t.key for t in targets.TARGETS if t.leg == "scale" and t.group == "scale 100000000"]
        self.assertTrue(past_smoke)
        self.assertEqual(run.unjudged(self.results(without=past_smoke), legs.every(), True), [])
        self.assertEqual(len(run.unjudged(self.results(without=past_smoke), legs.every(), False)), len(past_smoke))

    def test_a_target_set_against_a_group_that_did_not_run_has_no_finding_and_is_named(self):
        def rounds(seconds):
            return [{k: {"wall": s, "rss_mib": 1.0} for k in ("personlist", "floor_huge")} for s in seconds]

        measured = {"samples": {"scale 100000000": rounds([2.0, 2.2, 2.4])},
                    "groups": {"scale 100000000": {"records": 10**8}}, "context": {}}
        found = targets.findings("scale", measured)
        against = [t.key for t in targets.TARGETS if t.against == "scale 10000000"]
        self.assertTrue(against)
        for key in against:
            self.assertNotIn(key, found, "judged with only one of its two groups run")
        self.assertIn("scale_time_100000000", found, "a target of the group that ran is judged")
        results = {"scale": {"samples": measured["samples"], "findings": found, "left_out": {}}}
        named = run.unjudged(results, legs.every(), False)
        for key in against:
            self.assertIn(f"scale: {key}", named)

    def test_a_group_left_out_on_this_machine_passes_over_its_targets_and_those_set_against_it(self):
        against = [t.key for t in targets.TARGETS if t.against == "scale 10000000"]
        of_it = [t.key for t in targets.TARGETS if t.group == "scale 10000000"]
        self.assertTrue(against and of_it)
        results = self.results(without=against + of_it, left_out=["scale 10000000"])
        self.assertEqual(run.unjudged(results, legs.every(), False), [])


class Findings(unittest.TestCase):
    def test_a_target_against_another_group_is_the_ratio_of_the_two_groups_medians_per_record(self):
        def rounds(seconds):
            return [{k: {"wall": s, "rss_mib": 1.0} for k in ("personlist", "floor_huge")} for s in seconds]

        # 2, 2.2 and 2.4 s for 10^8 records against 0.2, 0.21 and 0.22 for 10^7: 22 ns against 21.
        measured = {"samples": {"scale 100000000": rounds([2.0, 2.2, 2.4]),
                                "scale 10000000": rounds([0.2, 0.21, 0.22])},
                    "groups": {"scale 100000000": {"records": 10**8}, "scale 10000000": {"records": 10**7}},
                    "context": {}}
        found = targets.findings("scale", measured)
        self.assertAlmostEqual(found["scale_growth_personlist_100000000"]["value"], 22 / 21)
        self.assertEqual(found["scale_time_100000000"]["value"], 1.0)
        self.assertNotIn("scale_time_1000000", found, "a group that did not run gives no finding")


class MainLegTargets(unittest.TestCase):
    """The main leg's targets on samples made for them, in which the fastest and the slowest tuned
    peers differ and each target's verdict turns on which program is which: the peer judged is the
    fastest (tuned) one, and each ratio, difference and share is taken the way its words say, so
    that a target with its operands swapped, or judged against the wrong peer, flips a verdict."""

    # Each program's wall time (s), peak (MiB) and minor faults at the centre of its runs.
    BASE = {"floor_huge": (0.100, 240.0, 300), "floor_batched": (0.200, 240.0, 60000),
            "floor_process": (0.090, 240.0, 200), "vector": (0.400, 480.0, 120000),
            "realloc": (0.300, 470.0, 100000), "tuned_fast": (0.200, 480.0, 900),
            "tuned_slow": (0.350, 480.0, 900)}
    PEERS = {"vector": False, "realloc": False, "tuned_fast": True, "tuned_slow": True}

    def rounds(self, personlist, personlist_refused=(0.210, 241.0, 60000), n=25):
        """n rounds, each figure spread by a few parts in a thousand about its centre."""
        base = dict(self.BASE, personlist=personlist, personlist_refused=personlist_refused)
        return [{key: {"wall": wall * (1 + 0.002 * (i % 5 - 2)), "rss_mib": rss + 0.01 * (i % 3),
                       "minflt": faults + i % 2} for key, (wall, rss, faults) in base.items()} for i in range(n)]

    def context(self, personlist):
        programs = {key: Program(key, key, [key], tuned=tuned) for key, tuned in self.PEERS.items()}
        return main.fastest_peers(self.rounds(personlist), programs)

    def verdicts(self, personlist, **others):
        rounds = self.rounds(personlist, **others)
        measured = {"samples": {g: rounds for g in ("small", "huge", "leads", "vector")},
                    "groups": {g: {"records": 10**7} for g in ("small", "huge", "leads", "vector")},
                    "context": self.context(personlist)}
        found = targets.findings("main", measured)
        return {key: targets.verdict(targets.BY_KEY[key], f) for key, f in found.items()}

    def test_the_peers_judged_are_the_fastest_and_the_fastest_tuned(self):
        c = self.context((0.105, 241.0, 301))
        self.assertEqual((c["fastest"], c["tuned"]), ("tuned_fast", "tuned_fast"))
        self.BASE = dict(self.BASE, realloc=(0.150, 470.0, 100000))
        c = self.context((0.105, 241.0, 301))
        self.assertEqual((c["fastest"], c["tuned"]), ("realloc", "tuned_fast"), "the fastest of all is not tuned")

    def test_each_target_is_met_or_missed_as_its_words_say(self):
        # personlist's wall, peak and faults; then what each target says of them. The floor runs in
        # 100 ms, the fastest tuned peer in 200 and the slower in 350, std::vector in 400: keeping 90%
        # of the floor's lead means at most 110 ms against the fastest tuned peer (125 against the
        # slower) and 130 against std::vector.
        cases = [
            ((0.101, 241.0, 301), {"huge_ratio": "met", "huge_faults": "met", "huge_faults_over_floor": "met",
                                   "huge_rss": "met", "fastest_peer": "met", "tuned_lead": "met",
                                   "vector_lead": "met"}),
            ((0.105, 250.0, 320), {"huge_ratio": "missed", "huge_faults_over_floor": "missed", "huge_rss": "missed"}),
            ((0.100, 240.0, 450), {"huge_faults": "missed"}),
            # Past the mark against the fastest tuned peer, within it against the slower one.
            ((0.118, 241.0, 301), {"tuned_lead": "missed", "vector_lead": "met", "fastest_peer": "met"}),
            # Slower than the fastest peer, faster than every other.
            ((0.250, 241.0, 301), {"fastest_peer": "missed", "vector_lead": "missed"}),
        ]
        for personlist, expected in cases:
            got = self.verdicts(personlist)
            for key, verdict in expected.items():
                self.assertEqual(got[key], verdict, f"{key} with personlist at {personlist}")
        for refused, expected in (((0.210, 241.0, 60000), "met"), ((0.240, 250.0, 60000), "missed")):
            got = self.verdicts((0.101, 241.0, 301), personlist_refused=refused)
            self.assertEqual((got["small_ratio"], got["small_rss"]), (expected, expected), f"huge pages refused: {refused}")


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


SVG = "{http://www.w3.org/2000/svg}"


class Pictures(unittest.TestCase):
    def test_two_bars_for_every_program_longer_for_the_slower_and_the_results_left_as_they_were(self):
        def row(name, kind, seconds, mib):
            return {"name": name, "kind": kind, "median_s": seconds, "peak_mib": mib, "x_floor": 1.0}

        results = {"machine": {"date": "today"},
                   "main": {"rows": [row("personlist", "personlist", 0.05, 230), row("vector", "peer", 0.4, 390)],
                            "groups": {"huge": {"records": 10**7}}, "date": "today"},
                   "wine": {"rows": [row("personlist.exe", "personlist", 0.15, 237)]}}
        before = json.dumps(results)
        (drawn,) = main.pictures(results).values()
        drawn = ElementTree.fromstring(drawn)
        bars = [float(r.get("width")) for r in drawn.iter(SVG + "rect") if r.get("height") == str(picture.ROW - 6)]
        names = [t.text for t in drawn.iter(SVG + "text")]
        self.assertEqual(len(bars), 6)
        self.assertTrue(names.index("vector") < names.index("personlist.exe (Wine)") < names.index("personlist"),
                        "slowest at the top")
        times, peaks = bars[0::2], bars[1::2]
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertGreater(peaks[0], peaks[1])
        self.assertEqual(json.dumps(results), before, "the report is made from the same results after the picture")

    def test_the_scale_leg_draws_a_line_a_program_rising_to_the_left_on_logarithmic_axes(self):
        def entry(name, records, ns):
            return {"name": name, "records": records, "ns_per_record": ns}

        entries = [entry(name, records, ns * factor) for name, factor in (("personlist", 1.05), ("floor", 1.0))
                   for records, ns in ((10**3, 5000.0), (10**5, 50.0), (10**7, 2.0))]
        (drawn,) = scale.pictures({"scale": {"entries": entries, "date": "today"}}).values()
        lines = list(ElementTree.fromstring(drawn).iter(SVG + "polyline"))
        self.assertEqual(len(lines), 2)
        for line in lines:
            points = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
            xs, ys = zip(*points)
            self.assertEqual(list(xs), sorted(xs), "records from left to right")
            self.assertEqual(list(ys), sorted(ys), "the cost per record falls, so its line rises to the left")
            # Equal steps in records are equal steps across on a logarithmic axis, and so are
            # equal ratios of the cost up it.
            self.assertAlmostEqual(xs[1] - xs[0], xs[2] - xs[1], places=0)
            self.assertAlmostEqual(ys[1] - ys[0], (ys[2] - ys[1]) * 2 / 1.39794, delta=1.5)


# Stands in for the Windows runner: writes a sample for each program of each round, in the
# runner's form, and on its first FAILURES calls fails the second run of the first round.
FAKE_RUNNER = """\
import json, os, sys
turns, _, output = sys.argv[1:4]
keys = [a.split("=", 1)[0] for a in sys.argv[4:] if "=" in a]
calls = int(open(sys.argv[0] + ".calls").read()) if os.path.exists(sys.argv[0] + ".calls") else 0
open(sys.argv[0] + ".calls", "w").write(str(calls + 1))
rounds = [{keys[int(d)]: {"wall": 1.0 + n, "status": 0, "ok": not (calls < FAILURES and n in FAILED and i == 1)}
           for i, d in enumerate(turn)} for n, turn in enumerate(turns.split(","))]
sys.stderr.write(f"runner's own words, batch {calls}\\n")
json.dump({"rounds": rounds}, open(output, "w"))
"""


class TheJobAndTheWindowsReport(unittest.TestCase):
    def test_the_job_is_read_from_the_build_this_run_makes_not_an_older_one_beside_it(self):
        with tempfile.TemporaryDirectory() as folder:
            for preset, records in (("bench", 5), ("windows-bench", 7)):
                os.makedirs(os.path.join(folder, "build", preset, "bench"))
                with open(os.path.join(folder, "build", preset, "bench", "job.json"), "w") as file:
                    json.dump({"records": records, "record_bytes": 24, "tuning": {}}, file)
            kept, run.ROOT = run.ROOT, run.Path(folder)
            try:
                self.assertEqual(run.Bench(1, True, ["windows-bench"]).records, 7)
                self.assertEqual(run.Bench(1, True, ["bench", "windows-bench"]).records, 5)
            finally:
                run.ROOT = kept

    def test_a_run_on_windows_finds_each_executable_where_its_build_put_it(self):
        import windows

        wanted = ("personlist.exe", "bench/windows_runner.exe", "bench/floor_batched.exe")
        for layout, folder in (("Visual Studio", "Release"), ("one configuration", "")):
            with tempfile.TemporaryDirectory() as build:
                for path in wanted:
                    place = os.path.join(build, os.path.dirname(path), folder, os.path.basename(path))
                    os.makedirs(os.path.dirname(place), exist_ok=True)
                    open(place, "w").close()
                for path in wanted:
                    found = windows.built(Path(build), path)
                    self.assertTrue(found.is_file(), f"{layout}: {path} looked for at {found}")
                    self.assertEqual(found.parent.name, folder or os.path.basename(os.path.dirname(
                        os.path.join(build, path))), f"{layout}: {path}")

    def test_a_run_on_windows_reports_every_target_its_rounds_decide(self):
        import windows

        keys = ("floor_batched", "personlist", "floor_first_touch")
        rounds = [{k: {"wall": 1.0 + n / 10, "rss_mib": 230.0, "commit_mib": 230.0} for k in keys} for n in range(6)]
        measured = {"samples": {windows.RUNNER.name: rounds}, "groups": {windows.RUNNER.name: {"records": 10**7}},
                    "context": {}}
        self.assertEqual(sorted(targets.findings("wine", measured)), sorted(windows.KEYS))


class Keyed:
    def __init__(self, key):
        self.key = key


class WindowsRunner(unittest.TestCase):
    ORDERS = [[Keyed("a"), Keyed("b")], [Keyed("b"), Keyed("a")]]

    def runner(self, folder, failures, failed=(0,)):
        script = os.path.join(folder, "runner.py")
        with open(script, "w") as file:
            file.write(FAKE_RUNNER.replace("FAILURES", str(failures)).replace("FAILED", repr(tuple(failed))))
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

    def test_each_failed_round_of_a_batch_is_kept_with_what_that_batch_wrote(self):
        with tempfile.TemporaryDirectory() as folder:
            runner = self.runner(folder, failures=1, failed=(0, 2))
            found = runner.run(self.ORDERS + [[Keyed("a"), Keyed("b")]])
        self.assertTrue(all(s["ok"] for r in found for s in r.values()))
        self.assertEqual(len(runner.reruns), 2)
        for rerun in runner.reruns:
            self.assertIn("batch 0", rerun["stderr"], "kept with a rerun's standard error, not the batch's")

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
