#!/usr/bin/env python3
"""Two runs of the benchmark side by side (two commits, or two machines): for every target judged
from rounds (not a bisection's least limit, which has no samples) and every program measured in
both, each run's median with its interval, the ratio of B's median to A's, and whether the two
runs' samples differ beyond the noise. A program's figure is its time
over that of its group's reference in the same round (the group's first program, which each
run's results name), since a host runs faster or slower from one run to the next.

Usage: compare.py A.json B.json [--level 0.05]

The test is the Mann-Whitney U test on the two runs' samples (a target's per-round values, or a
program's time ratios in one group of rounds): it asks whether a value from B tends to lie above
or below one from A, and assumes nothing of the distribution, which matters for run times with
a long right tail. Its p-value comes from the normal approximation with corrections for ties and
continuity, close to the exact one from about ten values a side (tests/bench/compare_test.py
checks it against the exact distribution). The level is shared out over all the comparisons by
Holm's method, so that the chance of calling any difference real when none is stays within it.
"""
import argparse
import collections
import json
import math
import sys

from benchmark import stats, tables, targets


def ranks(values):
    """Each value's rank among `values`, from 1, ties given the mean of their ranks; and the
    sizes of the groups of ties."""
    count = collections.Counter(values)
    first = {}
    for i, v in enumerate(sorted(values)):
        first.setdefault(v, i + 1)
    return [first[v] + (count[v] - 1) / 2 for v in values], [count[v] for v in sorted(count)]


def mann_whitney(a, b):
    """(U of a, two-sided p-value) for samples a and b."""
    m, n = len(a), len(b)
    rank, ties = ranks(list(a) + list(b))
    u = sum(rank[:m]) - m * (m + 1) / 2
    total = m + n
    variance = m * n / 12 * ((total + 1) - sum(t ** 3 - t for t in ties) / (total * (total - 1)))
    if variance == 0:
        return u, 1.0
    z = max(0.0, abs(u - m * n / 2) - 0.5) / math.sqrt(variance)
    return u, math.erfc(z / math.sqrt(2))


def comparisons(a, b):
    """Every comparison the two runs allow: (what, unit, values in A, values in B)."""
    out = []
    for leg_name in [name for name in a if name in b and isinstance(a[name], dict)]:
        leg_a, leg_b = a[leg_name], b[leg_name]
        rounds_a, rounds_b = leg_a.get("samples", {}), leg_b.get("samples", {})
        for target in targets.TARGETS:
            if target.leg != leg_name or target.value is None or target.group not in rounds_a.keys() & rounds_b:
                continue
            try:
                values_a, values_b = (targets.values(target, leg, target.group) for leg in (leg_a, leg_b))
            except KeyError:
                continue  # a target whose context one of the runs lacks
            out.append((f"{leg_name}: {target.key}", target.unit, values_a, values_b))
        for group in [g for g in rounds_a if g in rounds_b]:
            reference = leg_a["groups"][group]["members"][0]
            if reference != leg_b["groups"][group]["members"][0]:
                continue  # the two runs took this group's times over different programs
            keys = dict.fromkeys(k for r in rounds_a[group] + rounds_b[group] for k in r)
            for key in [k for k in keys if k != reference]:
                value = stats.ratio(key, reference)
                out.append((f"{leg_name}, {group}: {key} ÷ {reference}", "×", stats.per_round(rounds_a[group], value),
                            stats.per_round(rounds_b[group], value)))
    return [c for c in out if c[2] and c[3]]


def figure(values, unit):
    return tables.figure_text(dict(stats.finding(values), of="values"), unit)


def change(median_a, median_b, unit):
    """B against A: a ratio for ratios, a difference for counts, sizes and differences."""
    if unit == "×":
        return f"{median_b / median_a:.3f}×" if median_a else ""
    suffix = f" {unit}" if unit else ""
    return f"{median_b - median_a:+.4g}{suffix}"


def compare(a, b, level):
    """The table's rows: what, A, B, B against A, p, and whether the difference is beyond the noise."""
    found = comparisons(a, b)
    p_values = [mann_whitney(values_a, values_b)[1] for _, _, values_a, values_b in found]
    beyond = stats.holm(p_values, level)
    rows = []
    for (what, unit, values_a, values_b), p, real in zip(found, p_values, beyond):
        median_a, median_b = stats.median_interval(values_a)[0], stats.median_interval(values_b)[0]
        word = "level"
        if real:
            word = "B higher" if median_b > median_a else "B lower"
        rows.append({"what": what, "a": figure(values_a, unit), "b": figure(values_b, unit),
                     "change": change(median_a, median_b, unit), "p": p, "verdict": word})
    return rows


def render(rows, level, names):
    lines = [f"A: {names[0]}", f"B: {names[1]}",
             f"{len(rows)} comparisons; beyond the noise where Holm's method over all of them at {level:.0%} "
             "says so (Mann-Whitney U on the two runs' samples). Medians with their 95% intervals and counts.", "",
             "| what | A | B | B against A | p | |", "|---|---|---|---|---|---|"]
    for r in rows:
        verdict = f"**{r['verdict']}**" if r["verdict"] != "level" else r["verdict"]
        lines.append(f"| {r['what']} | {r['a']} | {r['b']} | {r['change']} | {r['p']:.3g} | {verdict} |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--level", type=float, default=1 - stats.CONFIDENCE)
    args = parser.parse_args(argv)
    runs = []
    for path in (args.a, args.b):
        with open(path, encoding="utf-8") as file:
            runs.append(json.load(file))
    sys.stdout.write(render(compare(*runs, args.level), args.level, (args.a, args.b)))


if __name__ == "__main__":
    main()
