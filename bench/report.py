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


def target_line(target, found, groups, prefix="", earlier=""):
    state = STATE[targets.verdict(target, found)]
    return f"- {state}: {prefix}{targets.words(target, groups)}: {figure_text(found, target.unit)}{earlier}"


def target_lines(results):
    every = legs.of(results)
    return [target_line(t, results[t.leg]["findings"][t.key], results[t.leg]["groups"], every[t.leg].PREFIX,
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
    rows = [r for r in rows if "least_limits_mib" in r]  # a smoke run bisects personlist's alone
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
    lines += ["", "Each target's figure is a median with its 95% interval and how many pairs or rounds it comes "
              "from, or one measurement (a bisection); it is **met** or **missed** where the whole interval lies on "
              "one side of its bound and **undecided** where it spans it. bench/README.md says how the rounds are "
              f"run and judged; this run's orders came from the seed {results.get('seed', 'not kept')}.", "",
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
