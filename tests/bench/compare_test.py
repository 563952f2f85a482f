#!/usr/bin/env python3
"""bench/compare.py on samples whose answer is known: ranks with ties, the rank test's U and its
p-value against the exact distribution counted out independently, two made-up runs where one
program is slower and another is not, on a host that ran the second a tenth slower or not, and,
by simulation, two runs of the same programs that are called different no more often than the
level allows.

Usage: compare_test.py BENCH_FOLDER
"""
import itertools
import random
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "bench")
import compare  # noqa: E402
from benchmark import targets  # noqa: E402

# The group the made-up runs' rounds stand in: the one huge_ratio is judged from.
GROUP = targets.BY_KEY["huge_ratio"].group


def exact_two_sided(a, b):
    """The exact two-sided p-value of U for samples without ties: the share of all ways to split
    the pooled values into groups of their sizes whose U lies as far from its mean or farther."""
    pooled, m = list(a) + list(b), len(a)
    mean = m * len(b) / 2
    observed = abs(compare.mann_whitney(a, b)[0] - mean)
    rank = {v: i + 1 for i, v in enumerate(sorted(pooled))}
    count = extreme = 0
    for chosen in itertools.combinations(pooled, m):
        u = sum(rank[v] for v in chosen) - m * (m + 1) / 2
        count += 1
        extreme += abs(u - mean) >= observed - 1e-9
    return extreme / count


def rounds(rng, n, walls):
    """n made-up rounds of the main leg's huge-page group: each program's wall time drawn from
    its (median, spread), with a long right tail now and then as on a shared machine."""
    out = []
    for _ in range(n):
        r = {}
        for key, (median, spread) in walls.items():
            tail = rng.expovariate(1 / (5 * spread)) if rng.random() < 0.1 else 0.0
            wall = median + rng.gauss(0, spread) + tail
            r[key] = {"wall": wall, "user": 0.0, "sys": wall, "rss_mib": 231.0, "minflt": 183, "status": 0,
                      "ok": True}
        out.append(r)
    return out


def run_of(rng, walls, n=30, host=1.0):
    walls = {key: (host * median, host * spread) for key, (median, spread) in walls.items()}
    programs = {key: {"name": key, "kind": "x", "tuned": False, "command": [key], "env": {}} for key in walls}
    # The group's first program is the one the others' times are taken over.
    groups = {GROUP: {"records": 10_000_000, "members": ["floor_huge", *(k for k in walls if k != "floor_huge")]}}
    return {"main": {"programs": programs, "samples": {GROUP: rounds(rng, n, walls)}, "groups": groups,
                     "findings": {}}}


class Ranks(unittest.TestCase):
    def test_ties_share_the_mean_of_their_ranks(self):
        self.assertEqual(compare.ranks([10, 20, 20, 5, 20]), ([2.0, 4.0, 4.0, 1.0, 4.0], [1, 1, 3]))


class MannWhitney(unittest.TestCase):
    def test_u_counts_the_pairs_in_which_a_lies_above_b(self):
        cases = [([1, 2, 3], [4, 5, 6], 0), ([4, 5, 6], [1, 2, 3], 9), ([1, 3, 5], [2, 4, 6], 3),
                 ([1, 2, 2], [2, 3], 1.0)]  # a tie counts half a pair
        for a, b, u in cases:
            self.assertEqual(compare.mann_whitney(a, b)[0], u, (a, b))

    def test_the_p_value_is_close_to_the_exact_one(self):
        rng = random.Random(3)
        for shift in (0.0, 0.5, 1.0, 2.0):
            a = [rng.random() for _ in range(8)]
            b = [rng.random() + shift for _ in range(8)]
            exact = exact_two_sided(a, b)
            self.assertAlmostEqual(compare.mann_whitney(a, b)[1], exact, delta=0.01, msg=f"shift {shift}")

    def test_identical_samples_are_level(self):
        self.assertEqual(compare.mann_whitney([3, 3, 3], [3, 3, 3]), (4.5, 1.0))


class Compare(unittest.TestCase):
    def test_a_program_made_slower_is_found_and_one_left_alone_is_not_on_a_host_slower_or_not(self):
        for host in (1.0, 1.1):
            rng = random.Random(5)
            walls = {"personlist": (0.030, 0.001), "floor_huge": (0.029, 0.001), "vector": (0.1, 0.003)}
            a = run_of(rng, walls)
            b = run_of(rng, dict(walls, personlist=(0.036, 0.001)), host=host)
            rows = {r["what"]: r for r in compare.compare(a, b, 0.05)}
            self.assertEqual(rows[f"main, {GROUP}: personlist ÷ floor_huge"]["verdict"], "B higher", host)
            self.assertEqual(rows["main: huge_ratio"]["verdict"], "B higher", host)
            self.assertEqual(rows[f"main, {GROUP}: vector ÷ floor_huge"]["verdict"], "level", host)
            # 36 ms over 29 against 30 over 29: B's ratio is 1.2 times A's, give or take the noise.
            self.assertAlmostEqual(float(rows["main: huge_ratio"]["change"].rstrip("×")), 1.2, delta=0.05)
        self.assertIn("| main: huge_ratio |", compare.render(list(rows.values()), 0.05, ("a", "b")))

    def test_each_groups_times_are_taken_over_the_program_its_results_name_first(self):
        rng = random.Random(3)
        walls = {"personlist": (0.030, 0.001), "vector": (0.1, 0.003)}
        a, b = run_of(rng, walls), run_of(rng, walls)
        for run in (a, b):
            run["main"]["groups"][GROUP]["members"] = ["personlist", "vector"]
        self.assertIn(f"main, {GROUP}: vector ÷ personlist", [r["what"] for r in compare.compare(a, b, 0.05)])
        b["main"]["groups"][GROUP]["members"] = ["vector", "personlist"]
        self.assertEqual([r["what"] for r in compare.compare(a, b, 0.05) if r["what"].startswith(f"main, {GROUP}:")],
                         [], "two runs that took a group's times over different programs are not set side by side")

    def test_two_runs_of_the_same_programs_are_called_different_within_the_level(self):
        rng = random.Random(9)
        walls = {"personlist": (0.030, 0.002), "floor_huge": (0.029, 0.002),
                 **{f"peer_{i}": (0.1 * i, 0.01 * i) for i in range(1, 5)}}
        trials = 400
        wrong = sum(any(r["verdict"] != "level" for r in compare.compare(run_of(rng, walls, 15),
                                                                          run_of(rng, walls, 15), 0.05))
                    for _ in range(trials))
        # Holm keeps the chance of any wrong call within 5%; 400 trials read above 8% by chance
        # less than once in a hundred.
        self.assertLessEqual(wrong / trials, 0.08)


if __name__ == "__main__":
    unittest.main()
