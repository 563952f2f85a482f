"""What the program promises of a run, as the judges of its runs hold it (the end-to-end driver
and the kernel leg): the line, the exit statuses and the diagnostic, built here from the promise
itself and not from the program; and the memory a run must finish within, or be refused under,
made from what the page layer and the list take where the run is (the page geometry, which
tools/page_geometry prints there).
"""
import re
import subprocess

# Built here, independently of the program: the records with ages 0 to 99.
EXPECTED = ("[" + " ".join("{aaa %d}" % age for age in range(100)) + "]\n").encode()
assert len(EXPECTED) == 892

EXIT_OUT_OF_MEMORY = 2
EXIT_SKIPPED = 77  # what CTest is told to count as a skipped test
MIB = 1 << 20

# The program's diagnostic, whole: what it could not get, in one line.
OUT_OF_MEMORY_LINE = re.compile(r"personlist: out of memory: (could not get \d+ bytes for a list of \d+ records"
                                r"|room for \d+ records cannot be addressed|could not build the line of output)\n")

# Limits under which the list cannot reach its full size. Both refuse the page layer's writable
# blocks where it maps or grows them (mmap, mremap); the address-space limit also counts the
# target without access that a move onto a huge-page boundary reserves for a moment (kernels before
# 6.7), which the data limit, counting writable private mappings only, passes.
MEMORY_LIMITS = [
    ("address space", "RLIMIT_AS", 64 * MIB),
    ("address space", "RLIMIT_AS", 150 * MIB),
    ("data segment", "RLIMIT_DATA", 64 * MIB),
    ("data segment", "RLIMIT_DATA", 150 * MIB),
]

# What a run needs beside the range of the list's last block, for the program's start-up and its
# first blocks, which are given up as it grows.
BESIDE_THE_LAST_RANGE = 14 * MIB


def parse_geometry(text):
    """tools/page_geometry's lines, "name=value" each, as {name: number}."""
    geometry = {}
    for line in text.splitlines():
        name, equals, value = line.strip().partition("=")
        if equals and name:
            geometry[name] = int(value)
    for name in ("base", "resident_batch", "batch_pages", "records", "record_bytes", "last_range"):
        if name not in geometry:
            raise ValueError(f"the page geometry says nothing of {name}: {text!r}")
    return geometry


def page_geometry(command):
    """What tools/page_geometry, run by `command` (perhaps behind an emulator), says of the system
    it runs on."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} ended with {done.returncode}: {done.stderr[-300:]!r}")
    return parse_geometry(done.stdout.decode(errors="replace"))


def records_bytes(geometry):
    """The bytes of the records themselves, which a run must write whatever else it takes."""
    return geometry["records"] * geometry["record_bytes"]


def enough_address_space(geometry):
    """An address-space (or data) limit under which the whole run fits: the last block's range and
    what beside it the run needs."""
    return geometry["last_range"] + BESIDE_THE_LAST_RANGE
