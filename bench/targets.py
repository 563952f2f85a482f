"""The benchmark's targets, each stated once: which leg and group of rounds it is judged from,
its per-round value, its bound and sense, and its words. Every leg's findings, report.py,
compare.py and windows.py read them from here; a new target is one row.

A per-round value is made from the leg's context (`ctx`, a dict: which peer was fastest), since
some targets name a program the leg picks while it runs. A target with no per-round value is a
figure its leg supplies: one measurement where it has no group (a bisection), or a ratio of two
groups' medians (the scale leg's growth).
"""
from dataclasses import dataclass
from typing import Callable, Optional

import stats
from stats import difference, field_of, ratio


@dataclass(frozen=True)
class Target:
    leg: str
    group: str
    key: str
    text: str  # names the bound as {bound}
    bound: float
    sense: str
    unit: str
    value: Optional[Callable] = None  # ctx -> (round -> number)
    of: str = "pairs"


# The share of the floor's lead over a peer that personlist must keep.
LEAD_SHARE = 0.9
# The sizes the scale leg judges personlist's peak at (below them a run is mostly the process's
# start), its time at each with the bound (the main leg judges ten million to 2%), and those past
# 10^7 whose time per record is set against 10^7's. Time is judged up to 10^8 records only: from
# 2·10^8 (4.8 GB) up, about four runs in ten on this VM take 1.5 to 5 times the others, the
# floor's as much as personlist's, as the host supplies again the pages it took back, priming or
# not; no count of rounds the leg can afford decides a bound of 15% through that, so the time
# there is a figure in the report, not a target.
SCALE_SIZES = [10**6, 10**7, 10**8, 4 * 10**8]
SCALE_TIME_BOUNDS = {10**6: 1.05, 10**7: 1.15, 10**8: 1.15}
SCALE_GROWTH_SIZES = [10**8]


def size_text(records):
    return {10**6: "10^6", 10**7: "10^7", 10**8: "10^8", 4 * 10**8: "4·10^8"}.get(records, f"{records:,}")


def lead(peer_of):
    """In milliseconds."""
    def value(c):
        beyond = stats.beyond_share_of_lead("personlist", "floor_huge", peer_of(c), LEAD_SHARE)
        return lambda r: 1000 * beyond(r)
    return value


TARGETS = [
    Target("main", "huge", "huge_ratio", "huge pages: personlist's time at most {bound} the huge-page floor's, paired",
           1.02, "<=", "×", lambda c: ratio("personlist", "floor_huge")),
    Target("main", "huge", "huge_faults", "huge pages: at most {bound} minor faults", 400, "<=", "",
           lambda c: field_of("personlist", "minflt"), "runs"),
    Target("main", "huge", "huge_faults_over_floor", "huge pages: minor faults at most {bound} more than the "
           "huge-page floor's, paired", 2, "<=", "", lambda c: difference("personlist", "floor_huge", "minflt")),
    Target("main", "huge", "huge_rss", "huge pages: peak resident at most {bound} above the floor's, paired", 4, "<=",
           "MiB", lambda c: difference("personlist", "floor_huge", "rss_mib")),
    Target("main", "small", "small_ratio", "huge pages refused: personlist's time at most {bound} the 4 KiB batched "
           "floor's, paired", 1.10, "<=", "×", lambda c: ratio("personlist_refused", "floor_batched")),
    Target("main", "small", "small_rss", "huge pages refused: peak resident at most {bound} above that floor's, "
           "paired", 4, "<=", "MiB", lambda c: difference("personlist_refused", "floor_batched", "rss_mib")),
    Target("main", "leads", "fastest_peer", "ahead of every peer: the fastest peer's time at least {bound} "
           "personlist's, paired", 1.0, ">=", "×", lambda c: ratio(c["fastest"], "personlist")),
    Target("main", "leads", "tuned_lead", f"keeps {LEAD_SHARE:.0%} of the time the huge-page floor saves against the "
           f"fastest tuned peer: personlist's time less {LEAD_SHARE}× the floor's and {1 - LEAD_SHARE:.1f}× the "
           "peer's at most {bound}, paired", 0, "<=", "ms", lead(lambda c: c["tuned"])),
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
for _records in SCALE_SIZES:
    _group = f"scale {_records}"
    if _records in SCALE_TIME_BOUNDS:
        TARGETS.append(Target("scale", _group, f"scale_time_{_records}", f"at {size_text(_records)} records, "
                              "personlist's time at most {bound} the huge-page floor's, paired",
                              SCALE_TIME_BOUNDS[_records], "<=", "×",
                              lambda c: ratio("personlist", "floor_huge")))
    TARGETS.append(Target("scale", _group, f"scale_peak_{_records}", f"at {size_text(_records)} records, "
                          "personlist's peak resident at most {bound} the floor's, paired", 1.02, "<=", "×",
                          lambda c: ratio("personlist", "floor_huge", "rss_mib")))
for _records in SCALE_GROWTH_SIZES:
    for _key, _name in (("personlist", "personlist's"), ("floor_huge", "the huge-page floor's")):
        TARGETS.append(Target("scale", f"scale {_records}", f"scale_growth_{_key}_{_records}",
                              f"{_name} time per record at {size_text(_records)} records at most {{bound}} that "
                              "at 10^7", 1.3, "<=", "×", of="runs at the fewer"))

BY_KEY = {t.key: t for t in TARGETS}
assert len(BY_KEY) == len(TARGETS), "every target has a key of its own"


def judge(target, rounds, ctx=None, detail=""):
    """The target's finding over `rounds`."""
    return dict(stats.finding(stats.per_round(rounds, target.value(ctx or {})), detail), of=target.of)


def verdict(target, found):
    return stats.verdict(found, target.bound, target.sense)


def findings(leg, group, rounds, ctx=None, detail=None):
    """Every target of the group, judged over `rounds`; `detail` adds words to some, by key."""
    return {t.key: judge(t, rounds, ctx, (detail or {}).get(t.key, "")) for t in TARGETS
            if t.leg == leg and t.group == group}
