"""What the benchmark's samples say, with their uncertainty: medians with a distribution-free
interval, paired ratios over rounds, and the three verdicts a bound can get.

The interval of a median is the one its order statistics give (the sign test's): for n values
sorted, the k-th smallest and the k-th largest, with k the largest for which
P(Binomial(n, 1/2) < k) <= 2.5%. It holds the true median with at least 95% probability
whatever the distribution, which matters here: run times on a shared VM have long tails (a run
now and then ten times the others) that would drag a mean and its normal interval about, and a
bootstrap of so few pairs is itself noisy. It needs 6 values at the least.
"""
import math
import statistics

CONFIDENCE = 0.95
LEAST_FOR_INTERVAL = 6


def median_interval(values):
    """(median, low, high) of `values`; the interval is None with fewer than 6 values."""
    values = sorted(values)
    n = len(values)
    median = statistics.median(values)
    if n < LEAST_FOR_INTERVAL:
        return median, None, None
    tail = (1 - CONFIDENCE) / 2
    k, below = 0, 0.0
    while True:
        below_next = below + math.comb(n, k) / 2 ** n  # P(Binomial(n, 1/2) <= k)
        if below_next > tail:
            break
        below, k = below_next, k + 1
    k = max(k, 1)
    return median, values[k - 1], values[n - k]


def per_round(rounds, value):
    """`value(round)` for every round in which it can be had."""
    out = []
    for r in rounds:
        try:
            out.append(value(r))
        except KeyError:
            pass
    return out


def ratio(a, b, field="wall"):
    """A round's ratio of program a's figure to program b's."""
    return lambda r: r[a][field] / r[b][field]


def difference(a, b, field):
    return lambda r: r[a][field] - r[b][field]


def field_of(key, field):
    return lambda r: r[key][field]


def share_of_floor_lead(personlist, floor, peer):
    """How much of the time the floor saves against a peer personlist saves too: 1 where it is as
    fast as the floor, 0 where it is as slow as the peer."""
    return lambda r: (r[peer]["wall"] - r[personlist]["wall"]) / (r[peer]["wall"] - r[floor]["wall"])


def finding(values, detail=""):
    """A figure from per-round values: the median, its interval and how many values."""
    median, low, high = median_interval(values)
    return {"value": median, "low": low, "high": high, "n": len(values), "detail": detail}


def single(value, detail=""):
    """A figure that is one measurement, not a median of rounds (a bisection, a trace)."""
    return {"value": value, "low": value, "high": value, "n": 1, "detail": detail}


def decided_by(bounds, checks):
    """A test of rounds: whether every (finding key, per-round value) of `checks` has a verdict
    that the noise can no longer turn, with the (bound, sense) of each key in `bounds`."""
    def all_decided(rounds):
        return all(verdict(finding(per_round(rounds, value)), *bounds[key]) != "undecided" for key, value in checks)
    return all_decided


def verdict(found, bound, sense):
    """met, missed or undecided: whether the whole interval lies on the good side of the bound,
    the bad side, or across it. `sense` is "<=" or ">="."""
    value, low, high = found["value"], found["low"], found["high"]
    if value is None:
        return "missed"
    if low is None:
        if found["n"] > 1:
            return "undecided"  # a median of too few values to bound
        low = high = value
    good = (lambda x: x <= bound) if sense == "<=" else (lambda x: x >= bound)
    if good(low) and good(high):
        return "met"
    if not good(low) and not good(high):
        return "missed"
    return "undecided"
