#!/usr/bin/env python3
"""The benchmark's judging: the interval of a median from its order statistics, checked against
the binomial distribution summed independently; the three verdicts against a bound; the sign
test and Holm's sharing of 5% over many comparisons, as the tuning leg and compare.py use them;
by simulation, the chance that a ratio of two groups' medians that are equal is called met or
missed; and what the measuring core does with a run that fails, hangs or writes the wrong line.

Usage: stats_test.py BENCH_FOLDER
"""
import math
import os
import random
import signal
import sys
import time
import unittest
from fractions import Fraction

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")
from benchmark import measure, stats  # noqa: E402


def coverage(n, k):
    """Exactly, the chance that the k-th smallest and k-th largest of n values hold the median."""
    below = sum(Fraction(math.comb(n, j), 2 ** n) for j in range(k))
    return 1 - 2 * below


class MedianInterval(unittest.TestCase):
    def test_the_narrowest_interval_that_holds_the_median_at_95_percent(self):
        for n in (6, 7, 10, 15, 21, 31, 35, 61, 121):
            values = list(range(100, 100 + n))
            median, low, high = stats.median_interval(list(reversed(values)))
            k = values.index(low) + 1
            self.assertEqual(high, values[n - k], n)
            self.assertGreaterEqual(coverage(n, k), 0.95, n)
            self.assertLess(coverage(n, k + 1), 0.95, f"{n}: the interval could be narrower")
            self.assertEqual(median, values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2)

    def test_too_few_values_give_no_interval(self):
        self.assertEqual(stats.median_interval([3, 1, 2, 5, 4]), (3, None, None))


class Verdict(unittest.TestCase):
    def test_met_missed_or_undecided_by_where_the_interval_lies(self):
        cases = [
            # (value, low, high, n), bound, sense, verdict
            ((1.02, 0.98, 1.04, 21), 1.05, "<=", "met"),
            ((1.02, 0.98, 1.06, 21), 1.05, "<=", "undecided"),
            ((1.08, 1.06, 1.10, 21), 1.05, "<=", "missed"),
            ((1.05, 1.05, 1.05, 21), 1.05, "<=", "met"),       # on the bound is within it
            ((0.95, 0.91, 0.99, 21), 0.9, ">=", "met"),
            ((0.95, 0.85, 0.99, 21), 0.9, ">=", "undecided"),
            ((0.80, 0.70, 0.85, 21), 0.9, ">=", "missed"),
            ((259, 259, 259, 1), 262, "<=", "met"),            # one measurement
            ((300, 300, 300, 1), 262, "<=", "missed"),
            ((1.0, None, None, 3), 1.05, "<=", "undecided"),   # a median of too few values
            ((None, None, None, 1), 262, "<=", "missed"),      # did not finish at all
        ]
        for (value, low, high, n), bound, sense, expected in cases:
            found = {"value": value, "low": low, "high": high, "n": n}
            self.assertEqual(stats.verdict(found, bound, sense), expected, (value, low, high, bound, sense))


    def test_one_value_is_exact_only_when_it_says_so(self):
        self.assertEqual(stats.verdict(stats.single(259), 262, "<="), "met")
        self.assertEqual(stats.verdict(stats.finding([1.0]), 1.05, "<="), "undecided")
        self.assertEqual(stats.verdict(stats.finding([1.0, 1.0]), 1.05, "<="), "undecided")
        self.assertEqual(stats.verdict(stats.finding([]), 1.05, "<="), "missed")


class PerRoundValues(unittest.TestCase):
    ROUNDS = [{"floor": {"wall": 1.0}, "personlist": {"wall": 1.5}, "peer": {"wall": 3.0}},
              {"floor": {"wall": 2.0}, "peer": {"wall": 4.0}}]  # a round the program sat out

    def test_a_round_without_the_program_is_left_out(self):
        self.assertEqual(stats.per_round(self.ROUNDS, stats.ratio("peer", "floor")), [3.0, 2.0])
        self.assertEqual(stats.per_round(self.ROUNDS, stats.ratio("personlist", "floor")), [1.5])

    def test_a_field_no_sample_has_is_an_error_not_an_empty_finding(self):
        with self.assertRaises(KeyError):
            stats.per_round(self.ROUNDS, stats.ratio("peer", "floor", "wal"))

    def test_the_share_of_the_floors_lead_without_a_division(self):
        rounds = self.ROUNDS + [{"floor": {"wall": 2.0}, "personlist": {"wall": 2.0}, "peer": {"wall": 2.0}},
                                {"floor": {"wall": 2.0}, "personlist": {"wall": 1.0}, "peer": {"wall": 1.5}}]
        # 1.5 - (0.9 * 1 + 0.1 * 3) = 0.3 above the mark; a peer as fast as the floor gives 0, not 0/0;
        # a round in which the floor was the slower stays a plain difference.
        beyond = stats.per_round(rounds, stats.beyond_share_of_lead("personlist", "floor", "peer", 0.9))
        for found, expected in zip(beyond, [0.3, 0.0, -0.95]):
            self.assertAlmostEqual(found, expected)


class ARunThatFails(unittest.TestCase):
    """A failed run is run once more and kept; a second failure in a row stops the benchmark."""

    def measure_with(self, outcomes):
        samples = iter({"wall": 1.0, "ok": ok, "status": 0 if ok else 1, "stderr": "" if ok else "wine: lost"}
                       for ok in outcomes)
        original = measure.run_once
        measure.run_once = lambda *args, **kwargs: next(samples)
        try:
            backend = measure.Processes(lambda p: b"", None)
            return backend, backend.measure(measure.Program("personlist", "personlist", ["personlist"]))
        finally:
            measure.run_once = original

    def test_once_is_run_again_and_kept(self):
        backend, sample = self.measure_with([False, True])
        self.assertTrue(sample["ok"])
        self.assertEqual(backend.reruns, [{"program": "personlist", "status": 1, "stderr": "wine: lost"}])

    def test_twice_in_a_row_stops(self):
        with self.assertRaisesRegex(RuntimeError, "twice in a row"):
            self.measure_with([False, False])


@unittest.skipUnless(hasattr(os, "pidfd_open") and hasattr(os, "wait4"),
                     "run_once waits on a process descriptor and reaps with wait4, which only Linux has")
class RunOnce(unittest.TestCase):
    def test_a_run_that_hangs_is_ended_at_its_timeout_and_is_not_ok(self):
        started = time.monotonic()
        sample = measure.run_once(["sleep", "30"], timeout=0.5)
        self.assertLess(time.monotonic() - started, 10)
        self.assertFalse(sample["ok"])
        self.assertEqual(sample["status"], -signal.SIGKILL)

    def test_a_run_is_ok_only_with_exactly_the_expected_output(self):
        line = b"892 bytes stand in here"
        for command, expected, ok in ((["printf", "%s", line], line, True), (["printf", "%s", line + b"!"], line, False),
                                      (["sh", "-c", "printf %s '" + line.decode() + "'; exit 3"], line, False)):
            self.assertEqual(measure.run_once(command, expected=expected, timeout=30)["ok"], ok, command)


def at_the_bound(rng, bound):
    """A paired ratio whose true median is exactly `bound`, with this VM's long right tail."""
    noise = rng.lognormvariate(0, 0.04)
    return bound * (noise * rng.choice([1, 1, 1, 3]) if noise > 1 else noise)


class SignTestAndHolm(unittest.TestCase):
    def test_the_sign_test_counts_the_values_on_each_side(self):
        cases = [([0.9] * 10, 2 / 2 ** 10),                  # all ten below: as lopsided as can be
                 ([0.9] * 5 + [1.1] * 5, 1.0),                 # even
                 ([0.9] * 8 + [1.1] * 2, 2 * (1 + 10 + 45) / 2 ** 10),
                 ([1.0] * 4 + [0.9] * 3, 2 / 2 ** 3),          # values on the bound left out
                 ([1.0] * 3, 1.0)]
        for values, p in cases:
            self.assertAlmostEqual(stats.sign_test(values, 1.0), p, msg=values)

    def test_holm_shares_the_level_out_from_the_smallest_p_value_up(self):
        # 0.005 <= 0.05/4 and 0.01 <= 0.05/3 are beyond the noise; 0.03 > 0.05/2 stops there.
        self.assertEqual(stats.holm([0.01, 0.04, 0.03, 0.005], 0.05), [True, False, False, True])
        self.assertEqual(stats.holm([0.2, 0.5], 0.05), [False, False])

    def test_a_leg_of_values_all_level_with_the_default_calls_one_different_within_5_percent(self):
        # As the tuning leg judges, with room: 22 values (more than the leg compares), each 21 paired
        # ratios around 1 with a long tail.
        rng = random.Random(13)
        legs = 1000
        def any_called(share_out):
            p_values = [stats.sign_test([at_the_bound(rng, 1.0) for _ in range(21)], 1.0) for _ in range(22)]
            return any(stats.holm(p_values) if share_out else [p <= 0.05 for p in p_values])
        self.assertLessEqual(sum(any_called(True) for _ in range(legs)) / legs, 0.065)
        self.assertGreater(sum(any_called(False) for _ in range(legs)) / legs, 0.3)


class ErrorRateBySimulation(unittest.TestCase):
    # 2000 groups: a true rate of 5% reads above 6.5% with a chance under one in a thousand.
    LIMIT = 0.065

    def test_a_ratio_of_two_groups_medians_that_are_equal(self):
        rng = random.Random(11)
        wrong = 0
        for _ in range(2000):
            upper = [at_the_bound(rng, 1.0) for _ in range(9)]
            lower = [at_the_bound(rng, 1.0) for _ in range(15)]
            wrong += stats.verdict(stats.ratio_of_medians(upper, lower), 1.0, "<=") != "undecided"
        self.assertLessEqual(wrong / 2000, self.LIMIT)


if __name__ == "__main__":
    unittest.main()
