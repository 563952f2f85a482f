#!/usr/bin/env python3
"""A Windows machine's configure registers what tests/inventory.json says a Windows machine
registers (its context windows_host), with the labels it says: Windows's own CMake, under Wine,
configures a copy of the tree with each Visual Studio preset (`cmake --preset vs2026`, `vs2022`),
with the presets' own cache variables and cmake/vcpkg.cmake's hosted branch (a stand-in vcpkg in
VCPKG_INSTALLATION_ROOT, tests/windows_cmake/vcpkg/, whose toolchain forces MSVC's identity and
holds GoogleTest); in place of the Visual Studio generator, which needs Visual Studio, Ninja
Multi-Config, through a user preset that inherits each and changes only that. The features it
probes must be the ones the inventory gives that context. This is the one thing about the
documents' tables that only Windows's CMake can say; the rest is checked on Linux (docs.documents).

Usage: windows_host.py --work DIR --cmake-exe CMAKE.EXE --ninja-exe NINJA.EXE [-- EMULATOR...]

EMULATOR is how Windows programs are run (the cross build's Wine command); by default Wine, quiet
and without its debugger, in a prefix in WORK. Skips, with the skip code, where Wine or Windows's
CMake is missing.
"""
import argparse
import json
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


PRESETS = ("vs2026", "vs2022")


def copy_of_tree(folder):
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=inventory.ROOT,
                            capture_output=True, text=True, check=True).stdout.split()
    shutil.rmtree(folder, ignore_errors=True)
    for name in listed:
        if os.path.isfile(os.path.join(inventory.ROOT, name)):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            shutil.copy2(os.path.join(inventory.ROOT, name), os.path.join(folder, name))


def user_presets(ninja_exe):
    """Each Visual Studio preset as it configures, with Ninja Multi-Config for its generator."""
    stand_ins = os.path.join(inventory.ROOT, "tests", "windows_cmake")
    return {"version": 3, "configurePresets": [
        {"name": f"{preset}-here", "inherits": preset, "generator": "Ninja Multi-Config",
         "architecture": {"value": "x64", "strategy": "external"}, "binaryDir": f"${{sourceDir}}/build/{preset}",
         "cacheVariables": {"CMAKE_MAKE_PROGRAM": windows_path(ninja_exe),
                            "CMAKE_MODULE_PATH": windows_path(os.path.join(stand_ins, "find"))}}
        for preset in PRESETS]}


def configure_as_windows(work, cmake_exe, ninja_exe, emulator, preset):
    """The features a Windows machine's configure with `preset` probes, and what it registers."""
    tree = os.path.join(work, "tree")
    env = dict(os.environ, VCPKG_INSTALLATION_ROOT=windows_path(os.path.join(inventory.ROOT, "tests", "windows_cmake",
                                                                               "vcpkg")))
    env.pop("VCPKG_ROOT", None)
    if not emulator:
        env.update(WINEPREFIX=os.path.join(work, "wineprefix"), **WINE_ENV)
        emulator = ["wine"]
    done = subprocess.run([*emulator, cmake_exe, "--preset", f"{preset}-here"], cwd=tree, env=env,
                          capture_output=True, text=True, errors="replace")
    if done.returncode != 0:
        sys.exit(f"cmake --preset {preset} under Windows's CMake failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
    probed = re.search(r"^-- Test features: (.*)$", done.stdout, re.M)
    if probed is None or "stand-in vcpkg: toolchain read" not in done.stdout:
        sys.exit(f"the configure did not read the stand-in vcpkg, or say its test features:\n{done.stdout[-2000:]}")
    ctest_exe = os.path.join(os.path.dirname(cmake_exe), "ctest.exe")
    listing = subprocess.run([*emulator, ctest_exe, "--show-only=json-v1", "-C", "Release"],
                             cwd=os.path.join(tree, "build", preset), env=env, capture_output=True, check=True)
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
    tree = os.path.join(work, "tree")
    copy_of_tree(tree)
    with open(os.path.join(tree, "CMakeUserPresets.json"), "w", encoding="utf-8") as file:
        json.dump(user_presets(os.path.abspath(args.ninja_exe)), file, indent=2)
    every = inventory.load()
    declared = set(inventory.context(every, "windows_host")["features"])
    binaries = [entry["runs"]["gtest"] for entry in every["tests"] if "gtest" in entry["runs"]]
    failures = []
    for preset in PRESETS:
        features, listing = configure_as_windows(work, os.path.abspath(args.cmake_exe),
                                                 os.path.abspath(args.ninja_exe), args.emulator, preset)
        if features != declared:
            failures.append(f"{preset}: a Windows machine's configure probes {', '.join(sorted(features))}; the "
                            f"inventory gives its context windows_host {', '.join(sorted(declared))}")
        failures += [f"{preset}: {line}" for line in registrations.differences(
            inventory.registered(every, features), registrations.parse(listing), binaries)]
    for line in failures:
        print("FAIL  " + line)
    if failures:
        sys.exit(f"{len(failures)} differences between a Windows machine's registrations and tests/inventory.json")
    print(f"a Windows machine's configure with each of {', '.join(PRESETS)} registers what the inventory says")


if __name__ == "__main__":
    main()
