"""RESULTS.md from a run's results: the table of targets, each judged from its finding (a median
with its interval, or one measurement), then each leg's section, which its own file in legs/
writes (with tables.py). run.py and windows.py write it after measuring; bench/report.py writes
it again from results kept.
"""
from . import legs, targets
from .tables import figure_text

STATE = {"met": "met", "missed": "**missed**", "undecided": "undecided"}


def target_line(target, found, groups, prefix="", earlier=""):
    state = STATE[targets.verdict(target, found)]
    return f"- {state}: {prefix}{targets.words(target, groups)}: {figure_text(found, target.unit)}{earlier}"


def target_lines(results):
    every = legs.of(results)
    return [target_line(t, results[t.leg]["findings"][t.key], results[t.leg]["groups"], every[t.leg].PREFIX,
                        " (from an earlier run)" if results[t.leg].get("earlier") else "")
            for t in targets.TARGETS if t.leg in every and t.key in results[t.leg]["findings"]]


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
