#!/usr/bin/env python3
"""The cross build's package holds the personlist.exe its tests ran: cmake/shipped_is_tested.cmake,
the step the hosted Windows jobs run after packaging, run here under Windows's own cmake.exe (under
Wine) on the ZIP the reproducible test kept and the executable the tests ran.

Usage: shipped_is_tested.py --cmake-exe CMAKE.EXE --package-dir DIR --tested EXE -- EMULATOR...

Skips, with the skip code, where Windows's cmake.exe is not installed (.ci/run installs it).
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXIT_SKIPPED = 77


def windows_path(path):
    return "Z:" + os.path.abspath(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--tested", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    if not os.path.exists(args.cmake_exe):
        print(f"skipped: Windows's cmake.exe is not installed ({args.cmake_exe}); "
              "npm ci --prefix tests/windows_cmake installs it, as .ci/run does")
        sys.exit(EXIT_SKIPPED)
    done = subprocess.run([*args.emulator, os.path.abspath(args.cmake_exe), f"-DPACKAGE_DIR={windows_path(args.package_dir)}",
                           f"-DTESTED={windows_path(args.tested)}", "-P",
                           windows_path(os.path.join(ROOT, "cmake", "shipped_is_tested.cmake"))],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    print((done.stdout + done.stderr).decode(errors="replace"))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
