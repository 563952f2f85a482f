"""The scale leg: how the cost of filling a list grows with the number of records, from a
thousand to hundreds of millions: at each size of bench/values.json, the program itself (built for
the size, bench/CMakeLists.txt; at its own count, the program as it ships) in paired rounds with
the huge-page floor.
"""
import statistics

from .. import legs, native, picture, stats, tables
from ..measure import Group

ORDER = 2
TITLE = "Scale"
BY_DEFAULT = True
PREFIX = "scale: "
PRESETS = ("bench",)

# bench/values.json's "about" says why each size has its rounds, and why one is not primed.
GROUPS = tuple(Group(f"scale {records}", ("floor_huge", "personlist"), plan["rounds"], int(records),
                     plan.get("primed", True), plan.get("smoke", False))
               for records, plan in legs.VALUES["scale"].items())


def programs(b, records):
    return native.programs(b, records)


def run(b, measured):
    """Per size and program, the medians per record; and personlist's ratios to the floor."""
    entries = []
    for name, rounds in measured["samples"].items():
        records = measured["groups"][name]["records"]

        def median(key, field):
            return statistics.median(r[key][field] for r in rounds)

        def paired(field):
            found = stats.finding(stats.per_round(rounds, stats.ratio("personlist", "floor_huge", field)))
            return dict(found, of="pairs")

        for key in ("personlist", "floor_huge"):
            entries.append({"program": key, "name": measured["programs"][key].name, "records": records,
                            "ns_per_record": 1e9 * median(key, "wall") / records,
                            "peak_bytes_per_record": median(key, "rss_mib") * 2**20 / records,
                            "minor_faults": median(key, "minflt")})
        entries[-2].update(x_floor_time=paired("wall"), x_floor_peak=paired("rss_mib"))  # personlist's
    return {"entries": entries}


def section(leg):
    by = {(e["program"], e["records"]): e for e in leg["entries"]}
    lines = ["The program itself, built for each size (at its own count, the program as it ships), against the "
             "huge-page floor in paired rounds, each measured run after a priming run where the group is primed. "
             "Per size: ns per record, peak resident bytes per record and minor faults (medians); personlist's time "
             "and peak over the floor's, paired, with the interval. Sizes left out on this machine: "
             + (", ".join(f"{name} ({why})" for name, why in leg["left_out"].items()) or "none") + ".", "",
             "| records | rounds | primed | personlist | floor, huge pages | personlist ÷ floor: time | peak |",
             "|---|---|---|---|---|---|---|"]
    for name, group in leg["groups"].items():
        records = group["records"]
        cells = [f"{e['ns_per_record']:.2f} ns, {e['peak_bytes_per_record']:.1f} B, {e['minor_faults']:.0f} faults"
                 for e in (by[(k, records)] for k in ("personlist", "floor_huge"))]
        own = by[("personlist", records)]
        cells += [tables.figure_text(own[f], "×") for f in ("x_floor_time", "x_floor_peak")]
        lines.append(f"| {records:,} | {group['rounds']} | {'yes' if group['primed'] else 'no'} | "
                     + " | ".join(cells) + " |")
    return lines + ["", "![Time per record against the number of records](results-scale.svg)"]


def pictures(results):
    """bench/results/results-scale.svg: each program's time per record against the records, both on
    logarithmic axes."""
    entries = results["scale"]["entries"]
    series = {}
    for e in sorted(entries, key=lambda e: e["records"]):
        series.setdefault(e["name"], []).append((e["records"], e["ns_per_record"]))
    if not entries:
        return {}
    return {"results-scale.svg": picture.lines(series, f"Time per record by the number of records "
                                                       f"({results['scale']['date']})", "records",
                                               "median wall time per record (ns)")}
