"""Makes bench/RESULTS.md from bench/results.json: the table of targets, each judged from its
finding (a median with its interval, or one measurement), then each leg's section, which its
own file in bench/legs/ writes with the tables here.

Usage: report.py [RESULTS.json [RESULTS.md]]   (run.py calls it after measuring)
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import legs  # noqa: E402
import targets  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent

STATE = {"met": "met", "missed": "**missed**", "undecided": "undecided"}


def number(value, unit):
    if value is None:
        return "none"
    if unit == "×":
        return f"{value:.3f}×"
    if unit == "MiB":
        return f"{value:.1f} MiB" if isinstance(value, float) else f"{value} MiB"
    if unit == "ms":
        return f"{value:+.2f} ms"
    return f"{value:.0f}" if isinstance(value, float) else str(value)


def bound_text(bound, unit):
    return {"×": f"{bound}×", "MiB": f"{bound} MiB", "ms": f"{bound} ms"}.get(unit, str(bound))


def figure_text(found, unit):
    """"1.020× (0.981–1.062, 31 pairs)", or the value alone for one measurement."""
    text = number(found["value"], unit)
    if found["n"] > 1:
        what = found.get("of", "pairs")
        if found["low"] is not None:
            low, high = (number(found[end], unit).rstrip("×").removesuffix(" MiB").removesuffix(" ms")
                         for end in ("low", "high"))
            text += f" ({low}–{high}, {found['n']} {what})"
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
    every = legs.of(results)
    return [target_line(t, results[t.leg]["findings"][t.key], every[t.leg].PREFIX,
                        " (from an earlier run)" if results[t.leg].get("earlier") else "")
            for t in targets.TARGETS if t.leg in every and t.key in results[t.leg]["findings"]]


def program_table(rows):
    """The programs, fastest first, personlist in bold; their time over the floor's where a row
    has one."""
    with_floor = rows[0]["x_floor"] is not None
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


def rerun_lines(results):
    """The runs that failed once and passed when run again (measure.Processes, or a round of
    windows_rounds.Runner), with what they said, from every part of `results` that keeps them."""
    reruns = [(name, r) for name, part in results.items() if isinstance(part, dict) for r in part.get("reruns", [])]
    if not reruns:
        return []
    return ["", "Runs that failed once and passed when run again: " + "; ".join(
        f"{name}: {r['program']}, status {r['status']}, standard error {r['stderr'].strip()[-120:]!r}"
        for name, r in reruns) + "."]


def markdown(results):
    m = results["machine"]
    lines = ["# Benchmark results", "", "## Targets", ""] + target_lines(results) + rerun_lines(results)
    lines += ["", "Each target's figure is a median with its interval and how many pairs or rounds it comes from. "
              "The interval is the median's distribution-free one at 95%, from the order statistics of the pairs "
              "(the sign test's): run times here have long tails, which would drag a mean and a normal interval "
              "about, and a bootstrap over twenty-odd pairs is itself noisy. A target is **met** when the whole "
              "interval lies within the bound, **missed** when it lies wholly outside, and **undecided** when it "
              "spans the bound: then this machine's noise could turn it either way. A figure without an interval is "
              "one measurement (a bisection). A time per record at one size against another is the ratio "
              "of two groups' medians, each interval at √95%.", "",
              "Each group runs a number of rounds fixed ahead (in its leg's file, bench/legs/), and each target is "
              "looked at once, when they are done. Each round runs its programs in an order shuffled afresh (seed "
              f"{results.get('seed', 'not kept')}, in results.json), so that no program always follows the same "
              "one, and every measured run follows a priming run (bench/measure.py), but where only a peak is "
              "judged (bench/legs/scale.py).", "",
              f"Machine: {m['processor']}. {m['kernel']}. Compiler: {m['compiler']}.", ""]
    for name, leg in legs.of(results).items():
        r = results[name]
        command = "bench/run.py" + ("" if leg.BY_DEFAULT else f" {name}")
        earlier = ", in an earlier run" if r.get("earlier") else ""
        lines += [f"## {leg.TITLE}", "", f"Made by `{command}` on {r['date']}{earlier}.", ""] + leg.section(r) + [""]
    return "\n".join(lines).rstrip() + "\n"


def main(argv):
    source = Path(argv[1]) if len(argv) > 1 else ROOT / "bench" / "results.json"
    target = Path(argv[2]) if len(argv) > 2 else ROOT / "bench" / "RESULTS.md"
    target.write_text(markdown(json.loads(source.read_text())))


if __name__ == "__main__":
    main(sys.argv)
