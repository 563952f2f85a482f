#!/usr/bin/env python3
"""This build registers what tests/inventory.json says a configure with its features registers:
every test by name with the labels the inventory gives it, a GoogleTest binary's cases each a test
of their own where the build runs its executables as they are, and nothing else. Where a preset
names the inventory's context this configure is (PERSONLIST_TEST_CONTEXT), the features probed
are the ones the inventory gives that context, so that the documents made from the contexts
(docs/tests.md) say what each preset registers.

Usage: registrations.py --build DIR --ctest CTEST --features A,B,... [--context NAME]
"""
import argparse
import json
import os
import subprocess
import sys

import inventory


def listed(ctest, build):
    """{name: (labels, command)} of what CTest lists in the build."""
    return parse(subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, check=True).stdout)


def parse(listing):
    """{name: (labels, command)} of CTest's JSON listing."""
    out = {}
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        out[test["name"]] = (sorted(set(props.get("LABELS", []))), test.get("command", []))
    return out


def differences(expected, actual, binaries):
    """What differs between the inventory's registrations and the build's, one line each."""
    found = []
    cases = {binary: {} for binary in binaries}
    for name, (labels, command) in actual.items():
        # A discovered binary's case runs the binary; before it is built, one placeholder stands in.
        runs = next((b for b in binaries if name == f"{b}_NOT_BUILT" or any(
            os.path.splitext(os.path.basename(part))[0] == b for part in command[:2])), None)
        if runs and f"{runs}/*" in expected:
            cases[runs][name] = labels
            continue
        if name not in expected:
            found.append(f"{name}: registered, and the inventory has no such test here")
        elif expected[name] != labels:
            found.append(f"{name}: labels {', '.join(labels)}; the inventory gives {', '.join(expected[name])}")
    for name, labels in expected.items():
        if name.endswith("/*"):
            binary = name[:-2]
            if not cases.get(binary):
                found.append(f"{binary}: no case of it registered, where the inventory has each case a test")
            for case, case_labels in cases.get(binary, {}).items():
                if case_labels != labels and case != f"{binary}_NOT_BUILT":
                    found.append(f"{case} ({binary}): labels {', '.join(case_labels)}; the inventory gives "
                                 f"{', '.join(labels)}")
        elif name not in actual:
            found.append(f"{name}: the inventory registers it here, and the build does not")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--features", required=True, help="what the configure probed, joined by commas")
    parser.add_argument("--context", default="")
    args = parser.parse_args()
    every = inventory.load()
    features = {f for f in args.features.split(",") if f}
    failures = []
    unknown = features - set(every["features"])
    if unknown:
        failures.append(f"features probed that the inventory does not describe: {', '.join(sorted(unknown))}")
    if args.context:
        names = [c["name"] for c in every["contexts"]]
        if args.context not in names:
            failures.append(f"the context {args.context!r} is not among the inventory's: {', '.join(names)}")
        else:
            declared = set(inventory.context(every, args.context)["features"])
            if declared != features:
                failures.append(f"the context {args.context!r}: probed {', '.join(sorted(features))}; the inventory "
                                f"gives it {', '.join(sorted(declared))}")
    expected = inventory.registered(every, features)
    binaries = [entry["runs"]["gtest"] for entry in every["tests"] if "gtest" in entry["runs"]]
    failures += differences(expected, listed(args.ctest, args.build), binaries)
    for line in failures:
        print("FAIL  " + line)
    if failures:
        sys.exit(f"{len(failures)} differences between the build's registrations and tests/inventory.json")
    print(f"the build registers what the inventory says, {len(expected)} tests and binaries"
          + (f", as the context {args.context!r}" if args.context else ""))


if __name__ == "__main__":
    main()
