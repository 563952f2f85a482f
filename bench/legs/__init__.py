"""The benchmark's legs, one file each in this folder. A leg module gives:

    ORDER         where it stands in a run and in the report
    TITLE         the heading of its section of the report
    BY_DEFAULT    whether bench/run.py runs it when no leg is named
    PRESETS       the CMake presets it needs built
    PREFIX        the words before its targets in the report's table (its targets are the rows
                  of targets.py whose leg is the module's name)
    missing(b)    why it cannot run on this machine, or None (a leg that can always run has none)
    run(b)        its results: "samples" (groups of rounds by name), "findings" (by target
                  key), "reruns", "context" where its targets read one (targets.py), and
                  whatever its section shows; `b` is run.Bench
    section(leg)  its part of RESULTS.md, as lines

so that run.py and report.py hold no list of legs: a new leg is a new file here, with its
targets' rows in targets.py and any program it builds in bench/CMakeLists.txt.
"""
import importlib
import json
import pkgutil
from pathlib import Path

# What bench/CMakeLists.txt builds and the legs run, stated once (its "about" says what).
VALUES = json.loads((Path(__file__).parent.parent / "values.json").read_text(encoding="utf-8"))


def every():
    """{name: module} of every leg, in order."""
    names = [m.name for m in pkgutil.iter_modules([str(Path(__file__).parent)])]
    found = {name: importlib.import_module(f"legs.{name}") for name in names}
    return dict(sorted(found.items(), key=lambda item: item[1].ORDER))


def of(results):
    """{name: module} of the legs that `results` holds, in order."""
    return {name: leg for name, leg in every().items() if name in results}
