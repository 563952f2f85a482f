#!/usr/bin/env python3
"""Writes bench/results/RESULTS.md again from bench/results/results.json, as a run writes it, or
another run's report from its results.

Usage: bench/report.py [RESULTS.json [RESULTS.md]]
"""
import json
import sys
from pathlib import Path

from benchmark import report

RESULTS = Path(__file__).resolve().parent / "results"


def main(argv):
    source = Path(argv[1]) if len(argv) > 1 else RESULTS / "results.json"
    target = Path(argv[2]) if len(argv) > 2 else RESULTS / "RESULTS.md"
    target.write_text(report.markdown(json.loads(source.read_text())), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
