"""The benchmark's targets, each stated once: which leg and group of rounds it is judged from,
its per-round value, its bound and sense, and its words. Every leg's findings, report.py,
compare.py and windows.py read them from here; a new target is one row.

A target's words name its group as {group}, which the report fills in with the group's label
(bench/benchmark/measure.py's Group). A per-round value is made from the group's context (`ctx`: what
earlier groups learnt, such as the fastest peer, and the group's records). A target `against`
another group is the ratio of the two groups' medians of that value, not of pairs; a target of
no group is a figure its leg supplies (a bisection).
"""
from dataclasses import dataclass
from typing import Callable, Optional

from . import stats
from .stats import difference, field_of, ratio


@dataclass(frozen=True)
class Target:
    leg: str
    group: str
    key: str
    text: str  # names the bound as {bound}, the group as {group} and the other group as {against}
    bound: float
    sense: str
    unit: str
    value: Optional[Callable] = None  # ctx -> (round -> number)
    of: str = "pairs"
    against: str = ""
    detail: Optional[Callable] = None  # ctx -> words after the figure


# The share of the floor's lead over a peer that personlist must keep.
LEAD_SHARE = 0.9


def lead(peer_of):
    """In milliseconds."""
    def value(c):
        beyond = stats.beyond_share_of_lead("personlist", "floor_huge", peer_of(c), LEAD_SHARE)
        return lambda r: 1000 * beyond(r)
    return value


def per_record(key):
    """A run's wall time per record, in ns."""
    return lambda c: lambda r: 1e9 * stats.sample(r, key)["wall"] / c["records"]


def scale_time(records, bound):
    return Target("scale", f"scale {records}", f"scale_time_{records}", "{group}, personlist's time at most {bound} "
                  "the huge-page floor's, paired", bound, "<=", "×", lambda c: ratio("personlist", "floor_huge"))


def scale_peak(records):
    return Target("scale", f"scale {records}", f"scale_peak_{records}", "{group}, personlist's peak resident at most "
                  "{bound} the floor's, paired", 1.02, "<=", "×",
                  lambda c: ratio("personlist", "floor_huge", "rss_mib"))


def scale_growth(key, name, records, base):
    return Target("scale", f"scale {records}", f"scale_growth_{key}_{records}", f"{name} time per record {{group}} "
                  "at most {bound} that {against}", 1.3, "<=", "×", per_record(key), "runs at the size with fewer",
                  f"scale {base}")


TARGETS = [
    Target("main", "huge", "huge_ratio", "{group}: personlist's time at most {bound} the huge-page floor's, paired",
           1.02, "<=", "×", lambda c: ratio("personlist", "floor_huge")),
    Target("main", "huge", "huge_faults", "{group}: at most {bound} minor faults", 400, "<=", "",
           lambda c: field_of("personlist", "minflt"), "runs"),
    Target("main", "huge", "huge_faults_over_floor", "{group}: minor faults at most {bound} more than the "
           "huge-page floor's, paired", 2, "<=", "", lambda c: difference("personlist", "floor_huge", "minflt")),
    Target("main", "huge", "huge_rss", "{group}: peak resident at most {bound} above the floor's, paired", 4, "<=",
           "MiB", lambda c: difference("personlist", "floor_huge", "rss_mib")),
    Target("main", "small", "small_ratio", "{group}: personlist's time at most {bound} the 4 KiB batched "
           "floor's, paired", 1.10, "<=", "×", lambda c: ratio("personlist_refused", "floor_batched")),
    Target("main", "small", "small_rss", "{group}: peak resident at most {bound} above that floor's, "
           "paired", 4, "<=", "MiB", lambda c: difference("personlist_refused", "floor_batched", "rss_mib")),
    Target("main", "leads", "fastest_peer", "ahead of every peer: the fastest peer's time at least {bound} "
           "personlist's, paired", 1.0, ">=", "×", lambda c: ratio(c["fastest"], "personlist"),
           detail=lambda c: c["fastest_name"]),
    Target("main", "leads", "tuned_lead", f"keeps {LEAD_SHARE:.0%} of the time the huge-page floor saves against the "
           f"fastest tuned peer: personlist's time less {LEAD_SHARE}× the floor's and {1 - LEAD_SHARE:.1f}× the "
           "peer's at most {bound}, paired", 0, "<=", "ms", lead(lambda c: c["tuned"]),
           detail=lambda c: c["tuned_name"]),
    Target("main", "vector", "vector_lead", f"keeps {LEAD_SHARE:.0%} of the time the huge-page floor saves against "
           "std::vector: the same difference at most {bound}, paired", 0, "<=", "ms", lead(lambda c: "vector")),
    Target("main", "", "least_address_space", "finishes within an address-space limit of {bound}", 262, "<=", "MiB"),
    Target("main", "", "least_data", "finishes within a data limit of {bound}", 260, "<=", "MiB"),
    Target("wine", "runner", "wine_ratio", "personlist.exe's time at most {bound} the batched Windows floor's, "
           "paired", 1.10, "<=", "×", lambda c: ratio("personlist", "floor_batched")),
    # The first-touch floor commits its final size in one call, which personlist.exe cannot and
    # keep its commit charge to its records (wine_commit): it commits as the writes reach each MiB.
    # Where a fault is cheap, as under Wine here, locking a batch gains back no more than those
    # commits cost, so this floor has the batched floor's bound.
    Target("wine", "runner", "wine_first_touch", "personlist.exe's time at most {bound} the first-touch Windows "
           "floor's, paired", 1.10, "<=", "×", lambda c: ratio("personlist", "floor_first_touch")),
    Target("wine", "runner", "wine_rss", "personlist.exe's peak resident at most {bound}", 239, "<=", "MiB",
           lambda c: field_of("personlist", "rss_mib"), "runs"),
    Target("wine", "runner", "wine_commit", "personlist.exe's peak commit at most {bound}, from the runner "
           "(PeakPagefileUsage)", 232, "<=", "MiB", lambda c: field_of("personlist", "commit_mib"), "runs"),
    Target("wine", "", "wine_least_data", "finishes within a data limit of {bound}", 260, "<=", "MiB"),
]
# The scale leg's sizes are bench/values.json's. Its time is judged up to 10^8 records only: past
# that, many runs on this VM take several times the others, the floor's as much as personlist's, as
# the host supplies again the pages it took back, priming or not, and no count of rounds the leg can
# afford decides a bound through that; the time there is a figure in bench/results/RESULTS.md's
# scale table. The main leg judges the job's own count to a closer bound.
TARGETS += [scale_time(10**6, 1.05), scale_peak(10**6), scale_time(10**7, 1.15), scale_peak(10**7),
            scale_time(10**8, 1.15), scale_peak(10**8), scale_peak(4 * 10**8),
            scale_growth("personlist", "personlist's", 10**8, 10**7),
            scale_growth("floor_huge", "the huge-page floor's", 10**8, 10**7)]

BY_KEY = {t.key: t for t in TARGETS}
assert len(BY_KEY) == len(TARGETS), "every target has a key of its own"


def values(target, leg, group):
    """The target's per-round values in one group of a leg's results (or of what measure.run_plan
    gave), made from the leg's context and the group's records."""
    ctx = dict(leg.get("context", {}), records=leg["groups"][group]["records"])
    return stats.per_round(leg["samples"][group], target.value(ctx))


def verdict(target, found):
    return stats.verdict(found, target.bound, target.sense)


def findings(leg, measured):
    """Every target of the leg whose groups ran, from what measure.run_plan gave."""
    out = {}
    for t in TARGETS:
        if t.leg != leg or t.value is None or not {t.group, t.against or t.group} <= set(measured["samples"]):
            continue
        if t.against:
            found = stats.ratio_of_medians(values(t, measured, t.group), values(t, measured, t.against))
        else:
            found = stats.finding(values(t, measured, t.group), t.detail(measured["context"]) if t.detail else "")
        out[t.key] = dict(found, of=t.of)
    return out


def words(target, groups):
    """The target's words, its bound and groups filled in (`groups`: the results' groups)."""
    def label(name):
        return groups.get(name, {}).get("label", name)

    bound = {"×": f"{target.bound}×", "MiB": f"{target.bound} MiB", "ms": f"{target.bound} ms"}.get(
        target.unit, str(target.bound))
    return target.text.format(bound=bound, group=label(target.group), against=label(target.against))
