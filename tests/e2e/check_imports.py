#!/usr/bin/env python3
"""Checks that a Windows executable is a 64-bit console program that needs no DLL beyond those
every Windows machine has: the compiler's runtime (libstdc++, libgcc and winpthread for
mingw-w64; the VC runtime for MSVC) must be linked in.

Usage: check_imports.py TOOL EXECUTABLE
TOOL is objdump (mingw-w64's, or any that reads PE files) or MSVC's dumpbin.
"""
import os
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}


def read_objdump(objdump, executable):
    """(whether a console program, whether 64-bit, the DLLs imported) from objdump -p."""
    headers = subprocess.run([objdump, "-p", executable], capture_output=True, text=True, check=True).stdout
    return "(Windows CUI)" in headers, "PE32+" in headers, re.findall(r"DLL Name: (\S+)", headers)


def read_dumpbin(dumpbin, executable):
    """The same from dumpbin /headers and /dependents, as a Visual Studio developer prompt has them."""
    def dump(option):
        return subprocess.run([dumpbin, "/nologo", option, executable], capture_output=True, text=True,
                              check=True).stdout
    headers = dump("/headers")
    dependents = dump("/dependents")
    listed = dependents.split("Image has the following dependencies:", 1)[-1].split("Summary", 1)[0]
    dlls = [line.strip() for line in listed.splitlines() if line.strip().lower().endswith(".dll")]
    return "(Windows CUI)" in headers, "(PE32+)" in headers, dlls


def main(tool, executable):
    reader = read_dumpbin if os.path.basename(tool).lower().startswith("dumpbin") else read_objdump
    console, wide, dlls = reader(tool, executable)
    if not console:
        sys.exit(f"{executable} is not a console program")
    if not wide:
        sys.exit(f"{executable} is not a 64-bit executable")
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-")]
    print("imports:", ", ".join(dlls))
    if not dlls or foreign:
        sys.exit(f"needs DLLs that a clean Windows machine lacks: {', '.join(foreign) or 'no imports read'}")
    print("all passed")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
