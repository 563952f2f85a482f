"""Makes bench/RESULTS.md from bench/results.json: the table of targets, each judged from its
finding (a median with its interval, or one measurement), then the figures of each leg.

Usage: report.py [RESULTS.json [RESULTS.md]]   (run.py calls it after measuring)
"""
import json
import sys
from pathlib import Path

import stats
import targets

ROOT = Path(__file__).resolve().parent.parent

# How each leg's targets are introduced in the table.
LEG_PREFIX = {"main": "", "wine": "under Wine: ", "scale": "scale: "}

STATE = {"met": "met", "missed": "**missed**", "undecided": "undecided"}


def number(value, unit):
    if value is None:
        return "none"
    if unit == "×":
        return f"{value:.3f}×"
    if unit == "share":
        return f"{value:.1%}" if abs(value) < 0.1 else f"{value:.0%}"
    if unit == "MiB":
        return f"{value:.1f} MiB" if isinstance(value, float) else f"{value} MiB"
    if unit == "ms":
        return f"{value:+.2f} ms"
    return f"{value:.0f}" if isinstance(value, float) else str(value)


def bound_text(bound, unit):
    return {"×": f"{bound}×", "share": f"{bound:.0%}", "MiB": f"{bound} MiB", "ms": f"{bound} ms"}.get(unit,
                                                                                                     str(bound))


def figure_text(found, unit):
    """"1.020× (0.981–1.062, 31 pairs)", or the value alone for one measurement; an interval at
    other than 95% says its level."""
    text = number(found["value"], unit)
    if found["n"] > 1:
        what = found.get("of", "pairs")
        if found["low"] is not None:
            low, high = (number(found[end], unit).rstrip("×").removesuffix(" MiB").removesuffix(" ms")
                         for end in ("low", "high"))
            level = found.get("confidence", stats.CONFIDENCE)
            at = "" if abs(level - stats.CONFIDENCE) < 1e-9 else f" at {level:.2%}"
            text += f" ({low}–{high}{at}, {found['n']} {what})"
        else:
            text += f" ({found['n']} {what}, too few for an interval)"
    if found.get("detail"):
        text += f"; {found['detail']}"
    return text


def target_line(target, found, prefix="", earlier=""):
    state = STATE[targets.verdict(target, found)]
    what = target.text.format(bound=bound_text(target.bound, target.unit))
    return f"- {state}: {prefix}{what}: {figure_text(found, target.unit)}{earlier}"


def target_lines(results):
    lines = []
    for t in targets.TARGETS:
        if t.leg not in results or t.key not in results[t.leg].get("findings", {}):
            continue
        earlier = " (from an earlier run)" if results[t.leg].get("earlier") else ""
        lines.append(target_line(t, results[t.leg]["findings"][t.key], LEG_PREFIX[t.leg], earlier))
    return lines


def program_table(rows, with_floor):
    """The programs, fastest first, personlist in bold."""
    floor = " × huge-page floor |" if with_floor else ""
    lines = [f"| program | median wall (s) | × personlist |{floor} peak resident (MiB) | minor faults | runs |",
             "|---|---|---|" + ("---|" if with_floor else "") + "---|---|---|"]
    for r in sorted(rows, key=lambda r: r["median_s"]):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        floor = f" {r['x_floor']:.2f} |" if with_floor else ""
        lines.append(f"| {name} | {r['median_s']:.4f} | {r['x_personlist']:.2f} |{floor} {r['peak_mib']:.1f} | "
                     f"{r['minor_faults']} | {r['runs']} |")
    return lines


def limits_table(rows, kinds, lowest, highest):
    def mib(value):
        return f"> {highest}" if value is None else str(value)

    lines = ["| program | " + " | ".join(kinds) + " |", "|---|" + "---|" * len(kinds)]
    for r in sorted(rows, key=lambda r: r["least_limits_mib"][kinds[0]] or 1e9):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        lines.append(f"| {name} | " + " | ".join(mib(r["least_limits_mib"][k]) for k in kinds) + " |")
    return lines


def main_section(results):
    m, n = results["machine"], results["main"]
    lines = ["## Native", "",
             f"Made by `bench/run.py` on {m['date']}. Processor: {m['processor']}. {m['kernel']}. "
             f"Compiler: {m['compiler']}.", "",
             "A floor is the least any program can do for this job: the final storage mapped once and each record "
             "written once, with nothing grown and nothing moved. Here a 4 KiB page fault costs about "
             f"**{n['fault_us']:.2f} µs** (the first-touch floor's time over the huge-page floor's, per extra fault); "
             "it differs between machines of the same kind, so ratios to floors measured in the same run carry over "
             "to another machine, and absolute times do not.", ""]
    lines += program_table(n["rows"], with_floor=True)
    lines += ["", "### Least limit to finish", "",
              "The smallest limit, in MiB, under which each program still writes the 892-byte line and exits 0, found "
              f"by bisection between {n['limits_range'][0]} and {n['limits_range'][1]} MiB (RLIMIT_AS and "
              "RLIMIT_DATA, set in the child). The records themselves are 229 MiB; an address-space limit counts "
              "every mapping, reservations without access too, and a data limit counts writable private mappings.",
              ""]
    lines += limits_table(n["rows"], ["address space", "data"], *n["limits_range"])
    return lines


def wine_section(results):
    w = results["wine"]
    earlier = f", from an earlier run on {w['date']}" if w.get("earlier") else ""
    lines = ["## Windows executables under Wine" + earlier, "",
             "These figures come from Wine, not from Windows, which could not be run here. Wall time includes Wine's "
             "own start-up in a running server; memory and faults are those of the Wine process, program and Wine "
             "together. The least data limit stands in for the commit limit (an address-space limit stops Wine "
             "itself); the floor executables reserve and commit in one call, which the data limit does not count "
             "under Wine, so their figure is Wine's own start-up.", ""]
    lines += program_table(w["rows"], with_floor=False)
    f = w["findings"]
    if "wine_ratio_from_linux" in f:
        lines += ["", "The figures come from the Windows runner (bench/runner/windows_runner.cpp) under Wine: wall time "
                  "from QueryPerformanceCounter around the child's life, peak working set, peak commit and page "
                  "faults from GetProcessMemoryInfo, read while the child runs, since Wine clears them when its "
                  "process ends; Wine gives no page-fault count (the 0 above) and no child's CPU times. Peak commit of each program (MiB): "
                  + ", ".join(f"{r['name']} {r['peak_commit_mib']:.1f}" for r in w["rows"]) + ". "
                  "The relay trace's sum of personlist.exe's own VirtualAlloc and VirtualFree calls, kept as a "
                  f"cross-check: {f['wine_commit_trace']['value']:.1f} MiB, against the runner's "
                  f"{f['wine_commit']['value']:.1f} MiB. personlist.exe's time over the batched floor's, measured "
                  f"by the runner: {figure_text(f['wine_ratio'], '×')}; measured from Linux as before the runner "
                  f"(wall time from the Linux parent): {figure_text(f['wine_ratio_from_linux'], '×')}."]
    lines += [""] + limits_table(w["rows"], ["data"], *w["limits_range"])
    return lines


def scale_section(results):
    s = results["scale"]
    earlier = f" (from an earlier run on {s['date']})" if s.get("earlier") else ""
    entries = s["entries"]
    keys = list(dict.fromkeys(e["program"] for e in entries))
    names = {e["program"]: e["name"] for e in entries}
    by = {(e["program"], e["records"]): e for e in entries}
    sizes = sorted({e["records"] for e in entries})
    lines = ["## Scale" + earlier, "",
             "The program itself, built for each size (at ten million, the program as it ships), against the "
             "huge-page floor in shuffled rounds of their own, and two peers in rounds apart, each measured run after a "
             "priming run. Per size: ns per record (median), peak resident bytes per record; and personlist's time "
             "and peak over the floor's, paired, with the interval. The time is judged up to 10^8 records and "
             "shown past that (bench/targets.py says why).", "",
             "| records | " + " | ".join(names[k] for k in keys) + " | personlist ÷ floor: time | peak |",
             "|---|" + "---|" * (len(keys) + 2)]
    for records in sizes:
        cells = []
        for k in keys:
            e = by.get((k, records))
            if e is None:
                cells.append("")
            elif "skipped" in e:
                cells.append(f"skipped: {e['skipped']}")
            else:
                cut = f" (cut: {e['runs']} runs)" if e["cut"] else ""
                cells.append(f"{e['ns_per_record']:.2f} ns, {e['peak_bytes_per_record']:.1f} B{cut}")
        own = by.get(("personlist", records), {})
        time_cell = figure_text(own["x_floor_time"], "×") if "x_floor_time" in own else ""
        peak_cell = figure_text(own["x_floor_peak"], "×") if "x_floor_peak" in own else ""
        lines.append(f"| {records:,} | " + " | ".join(cells) + f" | {time_cell} | {peak_cell} |")
    lines += ["", "![Time per record against records, every program](results-scale.png)"]
    return lines


def tuning_section(results):
    t = results["tuning"]
    lines = ["## Tuning", "",
             f"Made by `bench/run.py --tuning` on {t['date']}. Each of the page layer's tuned constants "
             "(src/platform/tuning.hpp), and the way the program is linked, varied one at a time: personlist's list "
             "built with each value, the default among them, run in shuffled rounds with its floor, each run after a "
             "priming run. Each value's time over the default's, paired, says whether it is **better** or **worse** "
             "beyond the noise or **level** with it: the sign test of its paired ratios against 1, with 5% shared "
             f"out over the leg's {t.get('comparisons', 'every')} comparisons by Holm's method (so that noise "
             "alone calls no value better or worse in about 19 runs of 20); its time over the floor's is beside it. "
             "The default is in bold.", ""]
    for part in t["parts"]:
        lines += [f"### {part['title']}", "", part["about"], "",
                  "| value | time ÷ default | against the default | time ÷ " + part["floor"] + " | minor faults |",
                  "|---|---|---|---|---|"]
        for v in part["variants"]:
            label = f"**{v['label']}**" if v.get("default") else v["label"]
            against = figure_text(v["x_default"], "×") if "x_default" in v else "the default"
            lines.append(f"| {label} | {against} | {v.get('against_default', '')} | {figure_text(v['ratio'], '×')} | "
                         f"{v['minor_faults']} |")
        lines.append("")
    return lines


def plans_text(results):
    """Each planned group's plan, and how many rounds it ran."""
    parts = []
    for leg in ("main", "wine", "scale"):
        for key, p in results.get(leg, {}).get("plans", {}).items():
            if p["looks"] > 1:
                parts.append(f"{leg} {key}: {p['least']} + {p['step']} … {p['most']} rounds, {p['looks']} looks at "
                             f"{p['confidence']:.2%}, ran {p['rounds']}")
    return ("Plans (first batch + each later batch … most): " + "; ".join(parts) + ".") if parts else ""


def rerun_lines(results):
    """The runs that failed once and were run again (measure.Processes), with what they said."""
    reruns = [(leg, r) for leg in ("main", "scale", "wine") for r in results.get(leg, {}).get("reruns", [])]
    if not reruns:
        return []
    return ["", "Runs that failed once and passed when run again: " + "; ".join(
        f"{leg}: {r['program']}, status {r['status']}, standard error {r['stderr'].strip()[-120:]!r}"
        for leg, r in reruns) + "."]


def markdown(results):
    lines = ["# Benchmark results", "", "## Targets", ""]
    lines += target_lines(results)
    lines += rerun_lines(results)
    lines += ["", "Each target's figure is a median with its interval and how many pairs or rounds it comes from. "
              "The interval is the median's distribution-free one, from the order statistics of the pairs (the sign "
              "test's): run times here have long tails, which would drag a mean and a normal interval about, and a "
              "bootstrap over twenty-odd pairs is itself noisy. A target is **met** when the whole interval lies "
              "within the bound, **missed** when it lies wholly outside, and **undecided** when it spans the bound: "
              "then this machine's noise could turn it either way. A figure without an interval is one measurement "
              "(a bisection, a trace).", "",
              "Each round runs its programs in an order shuffled afresh (seed "
              f"{results.get('seed', 'not kept')}, in results.json), so that no program always follows the same "
              "one, and every measured run follows a priming run (bench/measure.py). A group of rounds follows a "
              "plan fixed ahead: a first batch, then more batches while a target is undecided, up to a most; each "
              "look at the rounds is another chance for the noise to decide a target, so every look judges at 95% "
              "shared out over the plan's looks (Bonferroni: 1 − 5%/looks, the level given by an interval at other "
              "than 95%), and the chance that a verdict is wrong stays within 5% for each target. Each size of the "
              "scale leg is a target of its own; a time per record at one size against another is the ratio of two "
              "groups' medians, each interval at √95%. " + plans_text(results), ""]
    if "main" in results:
        lines += main_section(results) + [""]
    if "wine" in results:
        lines += wine_section(results) + [""]
    lines += ["![Median wall time and peak resident memory of every program](results.png)", ""]
    if "scale" in results:
        lines += scale_section(results) + [""]
    if "tuning" in results:
        lines += tuning_section(results)
    return "\n".join(lines).rstrip() + "\n"


def main(argv):
    source = Path(argv[1]) if len(argv) > 1 else ROOT / "bench" / "results.json"
    target = Path(argv[2]) if len(argv) > 2 else ROOT / "bench" / "RESULTS.md"
    target.write_text(markdown(json.loads(source.read_text())))


if __name__ == "__main__":
    main(sys.argv)
