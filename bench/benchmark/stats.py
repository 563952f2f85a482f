"""What the benchmark's samples say, with their uncertainty: medians with a distribution-free
interval, paired values over rounds, the three verdicts a bound can get, and the tests that
share 5% out over many comparisons.

The interval of a median is the one its order statistics give (the sign test's): for n values
sorted, the k-th smallest and the k-th largest, with k the largest for which
P(Binomial(n, 1/2) < k) <= (1 - confidence) / 2. It holds the true median with at least that
probability whatever the distribution, which matters here: run times on a shared VM have long
tails (a run now and then ten times the others) that would drag a mean and its normal interval
about, and a bootstrap of so few pairs is itself noisy.
"""
import math
import statistics

CONFIDENCE = 0.95


def median_interval(values, confidence=CONFIDENCE):
    """(median, low, high) of `values`; the interval is None with too few values for one."""
    values = sorted(values)
    n = len(values)
    median = statistics.median(values)
    tail = (1 - confidence) / 2
    k, below = 0, 0.0
    while True:
        below_next = below + math.comb(n, k) / 2 ** n  # P(Binomial(n, 1/2) <= k)
        if below_next > tail:
            break
        below, k = below_next, k + 1
    if k == 0:  # even the least and the greatest value would not hold the median often enough
        return median, None, None
    return median, values[k - 1], values[n - k]


def per_round(rounds, value):
    """`value(round)` for every round that holds every program the value reads: a round without
    one (a group of another run, in compare.py) is left out, and any other missing field is an
    error."""
    out = []
    for r in rounds:
        try:
            out.append(value(r))
        except MissingProgram:
            pass
    return out


class MissingProgram(LookupError):
    pass


def sample(r, key):
    if key not in r:
        raise MissingProgram(key)
    return r[key]


def ratio(a, b, field="wall"):
    """A round's ratio of program a's figure to program b's."""
    return lambda r: sample(r, a)[field] / sample(r, b)[field]


def difference(a, b, field):
    return lambda r: sample(r, a)[field] - sample(r, b)[field]


def field_of(key, field):
    return lambda r: sample(r, key)[field]


def beyond_share_of_lead(personlist, floor, peer, share):
    """How much slower than the mark a round's personlist is, in seconds, where the mark keeps
    `share` of the time the floor saves against the peer: personlist - (share * floor +
    (1 - share) * peer). At most 0 where personlist saves that share. Without a division, so a
    peer as fast as the floor, or a round in which the floor was the slower, cannot blow it up."""
    def beyond(r):
        return sample(r, personlist)["wall"] - (share * sample(r, floor)["wall"] +
                                                (1 - share) * sample(r, peer)["wall"])
    return beyond


def finding(values, detail="", confidence=CONFIDENCE):
    """A figure from per-round values: the median, its interval at `confidence` and how many."""
    median, low, high = median_interval(values, confidence) if values else (None, None, None)
    return {"value": median, "low": low, "high": high, "n": len(values), "confidence": confidence,
            "detail": detail}


def single(value, detail=""):
    """A figure that is one exact measurement, not a median of rounds (a bisection)."""
    return {"value": value, "low": value, "high": value, "n": 1, "exact": True, "detail": detail}


def ratio_of_medians(upper, lower, detail="", confidence=CONFIDENCE):
    """The ratio of the medians of two independent sets of values (two groups, not pairs), with
    the widest interval that the two medians' intervals give, each at sqrt(confidence), so that
    both hold together with `confidence`."""
    level = math.sqrt(confidence)
    top, bottom = finding(upper, confidence=level), finding(lower, confidence=level)
    bounded = None not in (top["low"], top["high"], bottom["low"], bottom["high"])
    known = None not in (top["value"], bottom["value"])
    return {"value": top["value"] / bottom["value"] if known else None,
            "low": top["low"] / bottom["high"] if bounded else None,
            "high": top["high"] / bottom["low"] if bounded else None,
            "n": min(top["n"], bottom["n"]), "confidence": confidence, "detail": detail}


def sign_test(values, bound):
    """The two-sided p-value of the sign test that the median of `values` is `bound`: how
    unlikely so lopsided a split of values below and above it is, values on it left out. The
    median's interval above is this test turned round."""
    below = sum(v < bound for v in values)
    above = sum(v > bound for v in values)
    n, fewer = below + above, min(below, above)
    if n == 0:
        return 1.0
    return min(1.0, 2 * sum(math.comb(n, k) for k in range(fewer + 1)) / 2 ** n)


def holm(p_values, level=1 - CONFIDENCE):
    """Which p-values are beyond the noise with `level` shared out over all of them (Holm's
    method): the smallest is held to level/m, the next to level/(m - 1), and so on, stopping at
    the first that fails, so that the chance of any wrong call stays within `level`."""
    order = sorted(range(len(p_values)), key=lambda i: p_values[i])
    beyond = [False] * len(p_values)
    for step, i in enumerate(order):
        if p_values[i] > level / (len(p_values) - step):
            break
        beyond[i] = True
    return beyond


def rows(programs, groups, floor=None):
    """A table row per program (measure.Program): the medians of its samples over every group of
    rounds it ran in ({name: rounds}), and its time over personlist's and over `floor`'s."""
    def median(key, field):
        values = [r[key][field] for rounds in groups.values() for r in rounds if key in r and field in r[key]]
        return statistics.median(values) if values else None

    out = []
    for p in programs:
        wall = median(p.key, "wall")
        out.append({"key": p.key, "name": p.name, "kind": p.kind, "tuned": p.tuned, "median_s": wall,
                    "x_personlist": wall / median("personlist", "wall"),
                    "x_floor": wall / median(floor, "wall") if floor else None, "peak_mib": median(p.key, "rss_mib"),
                    "peak_commit_mib": median(p.key, "commit_mib"), "minor_faults": int(median(p.key, "minflt")),
                    "runs": sum(p.key in r for rounds in groups.values() for r in rounds)})
    return out


def verdict(found, bound, sense):
    """met, missed or undecided: whether the whole interval lies on the good side of the bound,
    the bad side, or across it. `sense` is "<=" or ">="."""
    value, low, high = found["value"], found["low"], found["high"]
    if value is None:
        return "missed"
    if low is None or high is None:
        if not found.get("exact"):
            return "undecided"  # a median of too few values to bound
        low = high = value
    good = (lambda x: x <= bound) if sense == "<=" else (lambda x: x >= bound)
    if good(low) and good(high):
        return "met"
    if not good(low) and not good(high):
        return "missed"
    return "undecided"
