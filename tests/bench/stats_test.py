#!/usr/bin/env python3
"""The benchmark's judging: the interval of a median from its order statistics, checked against
the binomial distribution summed independently, and the three verdicts against a bound.

Usage: stats_test.py BENCH_FOLDER
"""
import math
import sys
import unittest
from fractions import Fraction

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")
import stats  # noqa: E402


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


class SharesAndPairs(unittest.TestCase):
    def test_the_share_of_the_floors_lead_and_paired_ratios_over_rounds(self):
        rounds = [{"floor": {"wall": 1.0}, "personlist": {"wall": 1.5}, "peer": {"wall": 3.0}},
                  {"floor": {"wall": 2.0}, "peer": {"wall": 4.0}}]  # a round the program sat out
        self.assertEqual(stats.per_round(rounds, stats.share_of_floor_lead("personlist", "floor", "peer")), [0.75])
        self.assertEqual(stats.per_round(rounds, stats.ratio("peer", "floor")), [3.0, 2.0])


if __name__ == "__main__":
    unittest.main()
