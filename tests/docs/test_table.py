#!/usr/bin/env python3
"""docs/windows.md's table of where each test runs, made from the registrations themselves: every
test a Windows machine's configure registers (Windows's own CMake, under Wine, configuring as the
Visual Studio presets do with MSVC's identity forced, tests/windows_cmake), and whether the `test`
preset (Linux), the `windows` preset (the cross build, its executables under Wine) and that
preset's POSIX-less Python (without_posix.NAME) register it too. Each configure is made afresh in
WORK, without a build, so that the three are read alike (a GoogleTest binary is then its one
placeholder).

Usage: test_table.py --work DIR --cmake-exe CMAKE.EXE --ninja-exe NINJA.EXE [--write] [-- EMULATOR...]

EMULATOR is how Windows programs are run (the cross build's Wine command); by default Wine, quiet
and without its debugger, in a prefix in WORK.

Without --write it compares the table with the one in docs/windows.md, and fails with both where
they differ; with it, it writes the table there. Skips, with the skip code, where Wine or Windows's
CMake is missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = os.path.join(ROOT, "docs", "windows.md")
BEGIN = "<!-- the table of where each test runs: made by tests/docs/test_table.py -->"
END = "<!-- end of the table -->"
EXIT_SKIPPED = 77
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml,winedbg.exe=d"}


def windows_path(path):
    """Where Wine's programs see a file of this machine: drive Z: is its root."""
    return "Z:" + os.path.abspath(path)


def registered(command, cwd=None, env=None):
    """The tests a configured build registers, from CTest's JSON: {name: test}."""
    listing = subprocess.run(command, cwd=cwd, env=env, capture_output=True, check=True)
    return {test["name"]: test for test in json.loads(listing.stdout)["tests"]}


def configure_preset(preset, work):
    folder = os.path.join(work, preset)
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cmake", "--preset", preset, "-B", folder, "-DPERSONLIST_KERNEL_LEG=ON"], cwd=ROOT,
                   stdout=subprocess.DEVNULL, check=True)
    return registered(["ctest", "--test-dir", folder, "--show-only=json-v1"])


def configure_as_windows(work, cmake_exe, ninja_exe, emulator):
    """The registrations of a Windows machine's configure, as the Visual Studio presets make it
    (multi-configuration, GoogleTest's sources, the benchmark's peers), by Windows's own CMake."""
    folder = os.path.join(work, "as-on-windows")
    shutil.rmtree(folder, ignore_errors=True)
    env = None
    if not emulator:
        env = dict(os.environ, WINEPREFIX=os.path.join(work, "wineprefix"), **WINE_ENV)
        emulator = ["wine"]
    stand_ins = os.path.join(ROOT, "tests", "windows_cmake")
    subprocess.run([*emulator, cmake_exe, "-S", windows_path(ROOT), "-B", windows_path(folder), "-G", "Ninja Multi-Config",
                    f"-DCMAKE_MAKE_PROGRAM={windows_path(ninja_exe)}",
                    f"-DCMAKE_TOOLCHAIN_FILE={windows_path(os.path.join(stand_ins, 'msvc_identity', 'toolchain.cmake'))}",
                    f"-DCMAKE_MODULE_PATH={windows_path(os.path.join(stand_ins, 'find'))}",
                    "-DGTEST_SOURCE_DIR=Z:/usr/src/googletest", "-DPERSONLIST_BENCH=ON"],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    ctest_exe = os.path.join(os.path.dirname(cmake_exe), "ctest.exe")
    return registered([*emulator, ctest_exe, "--show-only=json-v1", "-C", "Release"], cwd=folder, env=env)


def labels(test):
    return next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])


def runs_binary(test, binary):
    """Whether the test's command runs `binary` (its name without a suffix)."""
    return any(os.path.splitext(os.path.basename(part.replace("\\", "/")))[0] == binary for part in test.get("command", []))


PLACEHOLDER = "_NOT_BUILT"


def cell(name, tests):
    """Whether a preset registers the Windows machine's test `name`: under that name (and whether
    it runs a Windows executable under Wine there), or for a GoogleTest binary's placeholder, a test
    that runs that binary."""
    if name in tests:
        return "yes, under Wine" if "wine" in labels(tests[name]) else "yes"
    if name.endswith(PLACEHOLDER):
        binary = name[:-len(PLACEHOLDER)]
        running = sorted(t for t, test in tests.items() if runs_binary(test, binary) and not t.startswith("kernel."))
        if running:
            return "as " + ", ".join(f"`{t}`" for t in running)
    return "—"


def table(on_windows, linux, cross):
    lines = ["| test a Windows machine registers | its labels there | Linux (`test`) | cross build (`windows`) "
             "| POSIX-less Python (`windows`) |", "|---|---|---|---|---|"]
    for name, test in on_windows.items():
        shown = f"`{name[:-len(PLACEHOLDER)]}`, its GoogleTest cases" if name.endswith(PLACEHOLDER) else f"`{name}`"
        posixless = "yes" if f"without_posix.{name}" in cross else "—"
        tags = "its cases', once built" if name.endswith(PLACEHOLDER) else ", ".join(labels(test)) or "—"
        lines.append(f"| {shown} | {tags} | {cell(name, linux)} | {cell(name, cross)} "
                     f"| {posixless} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--ninja-exe", required=True)
    parser.add_argument("--write", action="store_true")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    for tool, path in (("Wine", shutil.which("wine")), ("Windows's cmake.exe", args.cmake_exe),
                       ("Windows's ninja.exe", args.ninja_exe)):
        if not path or not os.path.exists(path):
            print(f"skipped: {tool} is missing ({path or 'not on PATH'}); .ci/run installs it")
            sys.exit(EXIT_SKIPPED)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    made = table(configure_as_windows(work, os.path.abspath(args.cmake_exe), os.path.abspath(args.ninja_exe),
                                      args.emulator),
                 configure_preset("test", work), configure_preset("windows", work))
    with open(DOC, encoding="utf-8") as file:
        doc = file.read()
    if BEGIN not in doc or END not in doc:
        sys.exit(f"{DOC} has no {BEGIN} ... {END} to hold the table")
    before, rest = doc.split(BEGIN, 1)
    committed, after = rest.split(END, 1)
    if args.write:
        with open(DOC, "w", encoding="utf-8") as file:
            file.write(before + BEGIN + "\n" + made + END + after)
        print(f"wrote the table into {DOC}")
    elif committed.strip() != made.strip():
        print("docs/windows.md's table differs from the registrations; write it anew with\n"
              f"  tests/docs/test_table.py --write --work DIR --cmake-exe ... --ninja-exe ...\n\n"
              f"committed:\n{committed.strip()}\n\nmade now:\n{made.strip()}")
        sys.exit(1)
    else:
        print(f"docs/windows.md's table is what the registrations say: {len(made.splitlines()) - 2} tests")


if __name__ == "__main__":
    main()
