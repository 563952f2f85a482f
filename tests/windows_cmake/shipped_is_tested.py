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

from windows_cmake import skip_unless_installed, windows_path

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--tested", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    skip_unless_installed(args.cmake_exe)
    done = subprocess.run([*args.emulator, os.path.abspath(args.cmake_exe),
                           f"-DPACKAGE_DIR={windows_path(args.package_dir)}", f"-DTESTED={windows_path(args.tested)}", "-P",
                           windows_path(os.path.join(ROOT, "cmake", "shipped_is_tested.cmake"))],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    print((done.stdout + done.stderr).decode(errors="replace"))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
