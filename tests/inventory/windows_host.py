#!/usr/bin/env python3
"""A Windows machine's configure registers what tests/inventory.json says a Windows machine
registers (its context windows_host), with the labels it says: Windows's own CMake, under Wine,
configures afresh as the Visual Studio presets do (one generator for several configurations,
GoogleTest from its sources, the benchmark's peers) with MSVC's identity forced and stand-ins for
the compiler, Python and Git, none of which runs (tests/windows_cmake/), and the features it
probes are the ones the inventory gives that context. This is the one thing about the documents'
tables that only Windows's CMake can say; the rest is checked on Linux (docs.documents).

Usage: windows_host.py --work DIR --cmake-exe CMAKE.EXE --ninja-exe NINJA.EXE [-- EMULATOR...]

EMULATOR is how Windows programs are run (the cross build's Wine command); by default Wine, quiet
and without its debugger, in a prefix in WORK. Skips, with the skip code, where Wine or Windows's
CMake is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import inventory
import registrations

EXIT_SKIPPED = 77
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml,winedbg.exe=d"}


def windows_path(path):
    """Where Wine's programs see a file of this machine: drive Z: is its root."""
    return "Z:" + os.path.abspath(path)


def configure_as_windows(work, cmake_exe, ninja_exe, emulator):
    """The features a Windows machine's configure probes, and the folder it configured."""
    folder = os.path.join(work, "as-on-windows")
    shutil.rmtree(folder, ignore_errors=True)
    env = None
    if not emulator:
        env = dict(os.environ, WINEPREFIX=os.path.join(work, "wineprefix"), **WINE_ENV)
        emulator = ["wine"]
    stand_ins = os.path.join(inventory.ROOT, "tests", "windows_cmake")
    done = subprocess.run([*emulator, cmake_exe, "-S", windows_path(inventory.ROOT), "-B", windows_path(folder),
                           "-G", "Ninja Multi-Config", f"-DCMAKE_MAKE_PROGRAM={windows_path(ninja_exe)}",
                           "-DCMAKE_TOOLCHAIN_FILE="
                           + windows_path(os.path.join(stand_ins, "msvc_identity", "toolchain.cmake")),
                           f"-DCMAKE_MODULE_PATH={windows_path(os.path.join(stand_ins, 'find'))}",
                           "-DGTEST_SOURCE_DIR=Z:/usr/src/googletest", "-DPERSONLIST_BENCH=ON"],
                          env=env, capture_output=True, text=True, errors="replace", check=True)
    probed = re.search(r"^-- Test features: (.*)$", done.stdout, re.M)
    if probed is None:
        sys.exit(f"the configure did not say its test features:\n{done.stdout[-2000:]}")
    ctest_exe = os.path.join(os.path.dirname(cmake_exe), "ctest.exe")
    listing = subprocess.run([*emulator, ctest_exe, "--show-only=json-v1", "-C", "Release"], cwd=folder, env=env,
                             capture_output=True, check=True)
    return set(probed.group(1).split(";")), listing.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--ninja-exe", required=True)
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    for tool, path in (("Wine", shutil.which("wine")), ("Windows's cmake.exe", args.cmake_exe),
                       ("Windows's ninja.exe", args.ninja_exe)):
        if not path or not os.path.exists(path):
            print(f"skipped: {tool} is missing ({path or 'not on PATH'}); .ci/run installs it")
            sys.exit(EXIT_SKIPPED)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    features, listing = configure_as_windows(work, os.path.abspath(args.cmake_exe), os.path.abspath(args.ninja_exe),
                                             args.emulator)
    every = inventory.load()
    declared = set(inventory.context(every, "windows_host")["features"])
    failures = []
    if features != declared:
        failures.append(f"a Windows machine's configure probes {', '.join(sorted(features))}; the inventory gives "
                        f"its context windows_host {', '.join(sorted(declared))}")
    binaries = [entry["runs"]["gtest"] for entry in every["tests"] if "gtest" in entry["runs"]]
    failures += registrations.differences(inventory.registered(every, features),
                                          registrations.parse(listing), binaries)
    for line in failures:
        print("FAIL  " + line)
    if failures:
        sys.exit(f"{len(failures)} differences between a Windows machine's registrations and tests/inventory.json")
    print("a Windows machine registers what the inventory says it does")


if __name__ == "__main__":
    main()
