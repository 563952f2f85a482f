#!/usr/bin/env python3
"""Every CMake script a hosted Windows job runs with -P, run here under Windows's own cmake.exe
(under Wine) with the arguments the job gives it, but for the folders: where a script would start
Visual Studio, Git for Windows or CPack, the call is logged instead (as_hosted.cmake). Checks what
each script decides and writes: the tag against the project's version; the ZIP built twice, in
Release alone, from a configure that says it builds for Windows, and the first one kept; and the
ZIP's SHA-256 as one line ending in a line feed, which `sha256sum -c` accepts. And that each wrong
input stops with words that name it: a tag that names another version, a folder with no ZIP.

Usage: hosted_scripts.py --cmake-exe CMAKE.EXE --work DIR -- EMULATOR...

Skips, with the skip code, where Windows's cmake.exe is not installed (.ci/run installs it).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXIT_SKIPPED = 77
# What .github/workflows/ci.yml's and release.yml's Windows steps pass, but for the folders.
GENERATOR = "Visual Studio 18 2026"

failures = []


def check(label, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + label + (f": {detail}" if detail and not condition else ""))
    if not condition:
        failures.append(label)


def windows_path(path):
    return "Z:" + os.path.abspath(path)


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"project\(personlist VERSION ([0-9.]+)", file.read()).group(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    if not os.path.exists(args.cmake_exe):
        print(f"skipped: Windows's cmake.exe is not installed ({args.cmake_exe}); "
              "npm ci --prefix tests/windows_cmake installs it, as .ci/run does")
        sys.exit(EXIT_SKIPPED)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def cmake(*defines, script):
        done = subprocess.run([*args.emulator, os.path.abspath(args.cmake_exe), *defines, "-P", windows_path(script)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace")

    release_files = os.path.join(ROOT, "cmake", "release_files.cmake")
    tag = f"v{version()}"
    status, words = cmake(f"-DTAG={tag}", script=release_files)
    check("the tag that names the version passes", status == 0, words)
    status, words = cmake("-DTAG=v0.0.0", script=release_files)
    check("a tag that names another version stops the release, and says so",
          status != 0 and "does not name the version" in words and "Nothing was released" in words, words)

    # The packaging step, as both workflows run it.
    log = os.path.join(work, "calls.log")
    keep = os.path.join(work, "kept")
    status, words = cmake(f"-DSCRIPT={windows_path(os.path.join(ROOT, 'tests', 'reproducible', 'build_twice.cmake'))}",
                          f"-DLOG={windows_path(log)}", f"-DSOURCE_DIR={windows_path(ROOT)}",
                          f"-DWORK_DIR={windows_path(os.path.join(work, 'reproducible'))}", "-DGIT=git",
                          f"-DGENERATOR={GENERATOR}", f"-DKEEP={windows_path(keep)}",
                          script=os.path.join(ROOT, "tests", "windows_cmake", "as_hosted.cmake"))
    check("the packaging step ends well", status == 0, words[-1500:])
    with open(log, encoding="utf-8") as file:
        calls = file.read().splitlines()
    configures = [c for c in calls if " | -S | " in c]
    builds = [c for c in calls if " | --build | " in c]
    packs = [c for c in calls if "cpack" in c]
    check("it says the build is for Windows", "the build is for Windows" in words, words[-600:])
    check("two configures with the job's generator, for x64",
          len(configures) == 2 and all(f"-G | {GENERATOR} | " in c and c.endswith("-A | x64") for c in configures),
          str(configures))
    check("two builds, each in Release alone", len(builds) == 2 and all(c.endswith("--config | Release") for c in builds),
          str(builds))
    check("two ZIPs packed, each in Release", len(packs) == 2 and all(c.endswith("-G | ZIP | -C | Release") for c in packs),
          str(packs))
    package = f"personlist-{version()}-win64.zip"
    check("the first ZIP is kept for the release", os.path.exists(os.path.join(keep, package)), str(os.listdir(work)))

    status, words = cmake(f"-DTAG={tag}", f"-DPACKAGE_DIR={windows_path(keep)}", script=release_files)
    check("the checksum step ends well", status == 0, words)
    summed = os.path.join(keep, package + ".sha256")
    with open(summed, "rb") as file:
        line = file.read()
    check("the checksum is one line that ends in a line feed alone",
          line.count(b"\n") == 1 and line.endswith(b"\n") and b"\r" not in line, repr(line))
    if shutil.which("sha256sum"):
        verified = subprocess.run(["sha256sum", "-c", package + ".sha256"], cwd=keep, capture_output=True)
        check("sha256sum -c accepts it", verified.returncode == 0, verified.stdout.decode() + verified.stderr.decode())

    empty = os.path.join(work, "no-zip")
    os.makedirs(empty)
    status, words = cmake(f"-DTAG={tag}", f"-DPACKAGE_DIR={windows_path(empty)}", script=release_files)
    check("a folder with no ZIP stops the checksum step, and names the ZIP",
          status != 0 and package in words and not os.listdir(empty), words)

    if failures:
        sys.exit(f"{len(failures)} failed")
    print("all passed")


if __name__ == "__main__":
    main()
