#!/usr/bin/env python3
"""Checks that a Windows executable needs no DLL beyond those every Windows machine has:
the compiler's runtime (libstdc++, libgcc, winpthread) must be linked in.

Usage: check_imports.py OBJDUMP EXECUTABLE
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}


def main(objdump, executable):
    headers = subprocess.run([objdump, "-p", executable], capture_output=True, text=True, check=True).stdout
    if "(Windows CUI)" not in headers:
        sys.exit(f"{executable} is not a console program")
    if "PE32+" not in headers:
        sys.exit(f"{executable} is not a 64-bit executable")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-")]
    print("imports:", ", ".join(dlls))
    if not dlls or foreign:
        sys.exit(f"needs DLLs that a clean Windows machine lacks: {', '.join(foreign) or 'no imports read'}")
    print("all passed")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
