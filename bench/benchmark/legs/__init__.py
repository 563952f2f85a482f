"""The benchmark's legs, one file each in this folder. A leg is a plan: run.py runs its groups of
rounds as it declares them, through the measuring core (measure.run_plan), and judges the targets
they decide. A leg module gives:

    ORDER         where it stands in a run and in the report
    TITLE         the heading of its section of the report
    BY_DEFAULT    whether bench/run.py runs it when no leg is named
    PRESETS       the CMake presets it needs built
    PREFIX        the words before its targets in the report's table (its targets are the rows
                  of targets.py whose leg is the module's name)
    GROUPS        its groups of rounds (measure.Group): programs, size, rounds, priming, and
                  whether a smoke run keeps each
    programs(b, records)  the programs its groups name, by key, at that many records
    section(leg)  its part of RESULTS.md, as lines, from its results

and where it needs them:

    missing()     why it cannot run on this machine, or None
    session(b)    a context manager its runs happen within (Wine's server)
    backend(b, primed)  the back end of its rounds (by default, processes started from Python)
    run(b, measured)    what it measures or works out besides its groups' rounds: a dict that
                  joins its results, "findings" among them for targets of no group (a bisection)
    pictures(results)   {file name: SVG}, written beside RESULTS.md

`b` is run.Bench. So run.py and report.py hold no list of legs: a new leg is a new file here,
with its targets' rows in targets.py and any program it builds in bench/CMakeLists.txt.
"""
import importlib
import json
import pkgutil
from pathlib import Path

# What bench/CMakeLists.txt builds and the legs run, stated once (its "about" says what).
VALUES = json.loads((Path(__file__).resolve().parents[2] / "values.json").read_text(encoding="utf-8"))


def every():
    """{name: module} of every leg, in order."""
    names = [m.name for m in pkgutil.iter_modules([str(Path(__file__).parent)])]
    found = {name: importlib.import_module(f".{name}", __name__) for name in names}
    return dict(sorted(found.items(), key=lambda item: item[1].ORDER))


def of(results):
    """{name: module} of the legs that `results` holds, in order."""
    return {name: leg for name, leg in every().items() if name in results}
