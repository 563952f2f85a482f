#!/usr/bin/env python3
"""Boots one of Debian 12's own kernels under qemu's software emulation with an initramfs made
of this build's binaries, and judges what the guest reports: the unit tests; the program's
bytes, streams and exit status, under address-space and data limits too small and large
enough, and under strict overcommit with a commit limit below the list's last block and well
above it; and what its page layer did (minor faults, huge pages taken and split) beside the
floor's in the same guest, at the program's size and at a thousand records: the huge-page floor
where the kernel offers huge pages, the floor with the layer's batches made resident where not.

Usage: boot_kernel.py SERIES THP_MODE --work DIR --program P --program-at-1000 P1000
                      --unit-tests T --floor F --floor-batched FB --page-geometry G

SERIES is a kernel series Debian 12 ships ("6.1", "6.12"): the newest build of it that apt
serves is fetched with apt-get download and unpacked, never installed, the first time the work
folder needs it; a kernel fetched before is kept there and booted again, newer builds or not
(empty the folder's kernels/ for a newer one). G is tools/page_geometry, which the guest runs
first: what it says of the guest's pages and the list's last block sets the limits the guest runs
the program under and the faults its judge allows. THP_MODE is what the kernel is booted with as
transparent_hugepage=. Where qemu, a static busybox, cpio or the
kernel package cannot be had, the case exits with the skip code and says why. The guest's
console is printed when a check fails, and always with SHOW_CONSOLE=1 in the environment.
"""
import argparse
import base64
import fcntl
import glob
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys

import promised
from promised import EXIT_OUT_OF_MEMORY, EXIT_SKIPPED, EXPECTED, MEMORY_LIMITS, OUT_OF_MEMORY_LINE

# Each boot and run takes 25-90 s here; a guest that has not ended by then is stuck.
BOOT_TIMEOUT = 420
GUEST_MEMORY = "2G"
KIB = 1 << 10
# Strict overcommit: a commit limit this far above what is committed when the program starts, in
# hundredths of the range of the list's last block as the guest's page geometry gives it: below
# it (exhausted memory) and well above it (the run finishes).
STRICT_BELOW_PERCENT = 50
STRICT_ABOVE_PERCENT = 400
# The program's minor faults may exceed the floor's by this many (medians of RUNS runs each). The
# benchmark's target, on the host's kernel, is 2, where it finds 0; in these guests the program
# takes 1 or 2 more than the floor at ten million records (none at a thousand, where the list
# never grows past its first range), so 2 would be met by a hair and missed by chance. In base
# pages the list makes resident the whole batch that its last record lies in, where the batched
# floor stops at its last byte: up to a batch's pages more (measured: 30 at ten million records,
# 54 at a hundred thousand, each the batch's pages past the last record). So too with 16 KiB
# pages in every mode, where the list's first blocks lie in the range of the first 32 MiB huge
# page before the kernel backs it.
FAULTS_OVER_FLOOR = 3

# Each kernel flavour: Debian's package name ends so, for that architecture; the machine qemu
# emulates for it and its serial console. Its pages are what the guest's page geometry says.
FLAVOURS = {
    "cloud-amd64": {"arch": "amd64", "package": "-cloud-amd64", "console": "ttyS0",
                    "qemu": ["qemu-system-x86_64"], "qemu_package": "qemu-system-x86"},
    "arm64": {"arch": "arm64", "package": "-arm64-unsigned", "console": "ttyAMA0",
              "qemu": ["qemu-system-aarch64", "-M", "virt", "-cpu", "max"], "qemu_package": "qemu-system-arm"},
    "arm64-16k": {"arch": "arm64", "package": "-arm64-16k-unsigned", "console": "ttyAMA0",
                  "qemu": ["qemu-system-aarch64", "-M", "virt", "-cpu", "max"], "qemu_package": "qemu-system-arm"},
}
HOST_ARCH = "amd64"
SIZES = ("full", "1000")
# Five runs of each, the program (p) and the floor (f), so that the medians hold to a fault or
# two where single runs differ by up to four.
ORDER = "p f f p p f f p p f"
RUNS = ORDER.count("p")


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(EXIT_SKIPPED)


def version_key(package):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", package)]


def fetch_package(pattern, arch, folder, member):
    """The newest package apt serves whose name matches `pattern`, for `arch`, downloaded into
    `folder` and unpacked there: its name, the path of its `member` (a glob under the package's
    root) and the folder it was unpacked into."""
    if not shutil.which("apt-cache") or not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        skip("apt-get and dpkg-deb are needed to fetch Debian's packages")
    listing = subprocess.run(["apt-cache", "search", "--names-only", pattern], capture_output=True, text=True)
    # Not the realtime kernels (-rt-), which offer no transparent huge pages.
    packages = [line.split(" - ")[0] for line in listing.stdout.splitlines()
                if re.match(pattern, line.split(" - ")[0]) and "-rt-" not in line.split(" - ")[0]]
    if arch != HOST_ARCH:
        packages = [name for name in packages if "Candidate: (none)" not in subprocess.run(
            ["apt-cache", "policy", f"{name}:{arch}"], capture_output=True, text=True).stdout]
    if not packages:
        more = "" if arch == HOST_ARCH else f"; apt lists {arch}'s packages after dpkg --add-architecture {arch}"
        skip(f"apt serves no package matching {pattern} for {arch} (Debian 12's lists, after apt-get update{more})")
    package = max(packages, key=version_key)
    wanted = package if arch == HOST_ARCH else f"{package}:{arch}"
    download = subprocess.run(["apt-get", "download", wanted], cwd=folder, capture_output=True, text=True)
    debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
    if download.returncode != 0 or not debs:
        skip(f"apt-get download {wanted} failed: {download.stderr.strip()}")
    unpacked = os.path.join(folder, "unpacked")
    subprocess.run(["dpkg-deb", "-x", os.path.join(folder, debs[0]), unpacked], check=True)
    os.remove(os.path.join(folder, debs[0]))
    found = sorted(glob.glob(os.path.join(unpacked, member)))
    if not found:
        sys.exit(f"{package} holds no {member}")
    return package, found[0], unpacked


def fetch_busybox(work, arch):
    """A static busybox for `arch`: the host's own for the host's architecture, else Debian's
    busybox-static for `arch`, fetched and unpacked under `work`, never installed."""
    if arch == HOST_ARCH:
        busybox = shutil.which("busybox")
        if not busybox or shared_libraries(busybox):
            skip("a static busybox is not installed (Debian: busybox-static)")
        return busybox
    folder = os.path.join(work, f"busybox-{arch}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        kept = os.path.join(folder, "busybox")
        if not os.path.exists(kept):
            _, path, unpacked = fetch_package(r"^busybox-static$", arch, folder, "bin/busybox")
            shutil.copy(path, kept)
            shutil.rmtree(unpacked)
        return kept


def fetch_kernel(series, work, flavour):
    """The kernel of `series` and `flavour` unpacked under `work`: the one fetched there before,
    or else the newest that apt serves; its vmlinuz path."""
    folder = os.path.join(work, "kernels", series if flavour == "cloud-amd64" else f"{flavour}-{series}")
    os.makedirs(folder, exist_ok=True)
    # One test of a series fetches; the others wait for it and find the kernel there.
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        found = [name for name in os.listdir(folder) if name.startswith("vmlinuz-")]
        if found:
            return os.path.join(folder, found[0])
        kind = FLAVOURS[flavour]
        pattern = rf"^linux-image-{re.escape(series)}\.[0-9].*{re.escape(kind['package'])}$"
        _, kernel, unpacked = fetch_package(pattern, kind["arch"], folder, "boot/vmlinuz-*")
        shutil.copy(kernel, folder)
        shutil.rmtree(unpacked)
        return os.path.join(folder, os.path.basename(kernel))


def shared_libraries(binary):
    """The shared libraries `binary` loads, the dynamic loader among them, as ldd finds them."""
    listing = subprocess.run(["ldd", binary], capture_output=True, text=True)
    if listing.returncode != 0:
        return []  # linked statically
    paths = re.findall(r"(?:=> )?(/\S+) \(0x", listing.stdout)
    return sorted(set(paths))


def make_initramfs(root, binaries, busybox, objcopy="objcopy"):
    """A newc cpio archive of `root`, made of the guest's init, busybox, the binaries and what
    they load, the expected line and the limits; its path."""
    if os.path.exists(root):
        shutil.rmtree(root)
    for folder in ("bin", "proc", "sys", "dev", "tmp"):
        os.makedirs(os.path.join(root, folder))
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "init"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    for name, path in binaries.items():
        # Without their debug information, a third of their size: less for the guest to unpack.
        subprocess.run([objcopy, "--strip-debug", path, os.path.join(root, "bin", name)], check=True)
        for library in shared_libraries(path):
            inside = os.path.join(root, library.lstrip("/"))
            os.makedirs(os.path.dirname(inside), exist_ok=True)
            shutil.copy(library, inside)
    too_little = max(limit for name, which, limit in MEMORY_LIMITS if which == "RLIMIT_AS")
    with open(os.path.join(root, "leg.env"), "w") as env:
        env.write(f"TOO_LITTLE_KIB={too_little // KIB}\n"
                  f"BESIDE_THE_LAST_RANGE_KIB={promised.BESIDE_THE_LAST_RANGE // KIB}\n"
                  f"STRICT_BELOW_PERCENT={STRICT_BELOW_PERCENT}\nSTRICT_ABOVE_PERCENT={STRICT_ABOVE_PERCENT}\n"
                  f"ORDER='{ORDER}'\n")
    archive = root + ".cpio"
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(archive, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=names, stdout=out, check=True)
    return archive


def boot(kernel, initramfs, mode, flavour):
    kind = FLAVOURS[flavour]
    command = [*kind["qemu"], "-accel", "tcg", "-smp", "1", "-m", GUEST_MEMORY,
               "-kernel", kernel, "-initrd", initramfs, "-nographic", "-monitor", "none", "-no-reboot",
               "-append", f"console={kind['console']} panic=-1 quiet transparent_hugepage={mode}"]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=BOOT_TIMEOUT)
    except subprocess.TimeoutExpired as stuck:
        return (stuck.stdout or b"").decode(errors="replace"), f"the guest did not end within {BOOT_TIMEOUT} s"
    if result.returncode != 0:
        return result.stdout.decode(errors="replace"), f"qemu exited {result.returncode}: {result.stderr.decode()}"
    return result.stdout.decode(errors="replace"), None


def parse(console):
    """The guest's "@@" lines: runs and counters by name, and the other facts by their word."""
    facts, runs, counters = {}, {}, {}
    for line in console.replace("\r", "").splitlines():
        if not line.startswith("@@ "):
            continue
        word, _, rest = line[3:].partition(" ")
        if word in ("run", "counters"):
            name, _, fields = rest.partition(" ")
            values = dict(field.split("=", 1) for field in fields.split())
            (runs if word == "run" else counters)[name] = values
        else:
            facts[word] = rest
    return facts, runs, counters


def judge(series, mode, facts, runs, counters):
    """What the guest's report fails of what is promised, one line each."""
    failures = []

    def need(condition, what):
        if not condition:
            failures.append(what)

    need("end" in facts, "the guest did not report to the end")
    try:
        geometry = promised.parse_geometry(facts.get("geometry", "").replace(" ", "\n"))
    except ValueError as unknown:
        return failures + [f"the guest's page geometry: {unknown}"]
    need(facts.get("kernel", "").startswith(series + "."), f"booted kernel {facts.get('kernel')}, not {series}")
    need(f"[{mode}]" in facts.get("thp", ""), f"transparent huge pages {facts.get('thp')}, not [{mode}]")
    need(facts.get("unit") == "status=0", f"the unit tests: {facts.get('unit')}")
    expected_sha = hashlib.sha256(EXPECTED).hexdigest()

    def stream(run, name):
        return base64.b64decode(run.get(name, "")).decode(errors="replace")

    normal = [f"personlist.{size}.{n}" for size in SIZES for n in range(1, RUNS + 1)]
    for name in normal + ["enough_address_space", "enough_data", "strict_overcommit_above"]:
        run = runs.get(name, {})
        need(run.get("status") == "0", f"{name}: exit status {run.get('status')}, not 0")
        need(run.get("out_sha256") == expected_sha and run.get("out_bytes") == str(len(EXPECTED)),
             f"{name}: {run.get('out_bytes')} bytes on standard output, not the 892 expected")
        need(stream(run, "err") == "", f"{name}: standard error {stream(run, 'err')!r}")
    closed = runs.get("stdout_closed", {})
    need(closed.get("status") == "0", f"standard output closed: exit status {closed.get('status')}, not 0")
    need(stream(closed, "err") == "", f"standard output closed: standard error {stream(closed, 'err')!r}")
    for name in ("too_little_address_space", "too_little_data", "strict_overcommit_below"):
        short = runs.get(name, {})
        need(short.get("status") == str(EXIT_OUT_OF_MEMORY),
             f"{name}: exit status {short.get('status')}, not {EXIT_OUT_OF_MEMORY}")
        need(short.get("out_bytes") == "0", f"{name}: {short.get('out_bytes')} bytes on standard output")
        need(OUT_OF_MEMORY_LINE.fullmatch(stream(short, "err")) is not None,
             f"{name}: standard error {stream(short, 'err')!r}, not the diagnostic")

    for size in SIZES:
        ours = [counters.get(f"personlist.{size}.{n}") for n in range(1, RUNS + 1)]
        floor = [counters.get(f"floor.{size}.{n}") for n in range(1, RUNS + 1)]
        if not all(ours) or not all(floor):
            need(False, f"no counters from the guest at size {size}")
            continue

        def median(runs_of, field):
            return statistics.median(int(run.get(field, 0)) for run in runs_of)

        faults, floor_faults = median(ours, "minor_faults"), median(floor, "minor_faults")
        over = FAULTS_OVER_FLOOR + (geometry["batch_pages"] if mode == "never" or geometry["base"] > 4 * KIB else 0)
        need(faults <= floor_faults + over,
             f"{size}: personlist took {faults:.0f} minor faults, the floor {floor_faults:.0f} (at most {over} more)")
        taken, floor_taken = median(ours, "thp_fault_alloc"), median(floor, "thp_fault_alloc")
        if mode == "never":
            need(taken == 0 and floor_taken == 0, f"{size}: huge pages taken where none are offered: {taken}")
        else:
            # A growth moves whole, aligned huge pages, so none is ever split, and the list is in
            # huge pages wherever the floor is.
            need(taken == floor_taken and taken > 0,
                 f"{size}: personlist took {taken:.0f} huge pages, the floor {floor_taken:.0f}")
        splits = sum(int(run.get("thp_split_pmd", 0)) + int(run.get("thp_split_page", 0)) for run in ours)
        need(splits == 0, f"{size}: personlist split {splits} huge pages")
    return failures


def table(series, mode, facts, counters):
    columns = ("minor_faults", "thp_fault_alloc", "thp_fault_fallback", "thp_split_pmd", "thp_split_page")
    floor = "floor, batched" if mode == "never" else "floor, huge pages"
    lines = [f"kernel {facts.get('kernel')} ({series}), transparent_hugepage={mode}; guest uptime at the unit tests "
             f"{facts.get('at_unit')} s, at the program's runs {facts.get('at_runs')} s, at the end {facts.get('at_end')} s",
             f"  page geometry: {facts.get('geometry', 'not reported')}",
             f"  {'run':<24}" + "".join(f"{column:>20}" for column in columns)]
    for size in SIZES:
        for who, label in (("personlist", "personlist"), ("floor", floor)):
            for n in range(1, RUNS + 1):
                values = counters.get(f"{who}.{size}.{n}", {})
                name = f"{label}, {'10^7' if size == 'full' else '10^3'} #{n}"
                lines.append(f"  {name:<24}" + "".join(f"{values.get(column, '-'):>20}" for column in columns))
    for word in ("strict_below", "strict_above"):
        if word in facts:
            lines.append(f"  strict overcommit, {word.split('_')[1]} the last block: {facts[word]}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("series")
    parser.add_argument("mode", choices=("always", "madvise", "never"))
    parser.add_argument("--work", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--program-at-1000", required=True)
    parser.add_argument("--unit-tests", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--floor-batched", required=True)
    parser.add_argument("--page-geometry", required=True, help="tools/page_geometry, built for the guest")
    parser.add_argument("--flavour", choices=sorted(FLAVOURS), default="cloud-amd64")
    parser.add_argument("--objcopy", default="objcopy")
    args = parser.parse_args()
    kind = FLAVOURS[args.flavour]

    if not shutil.which(kind["qemu"][0]):
        skip(f"{kind['qemu'][0]} is not installed (Debian: {kind['qemu_package']})")
    if not shutil.which("cpio"):
        skip("cpio is not installed")
    busybox = fetch_busybox(args.work, kind["arch"])

    kernel = fetch_kernel(args.series, args.work, args.flavour)
    initramfs = make_initramfs(os.path.join(args.work, f"initramfs-{args.flavour}-{args.series}-{args.mode}"),
                               {"personlist": args.program, "personlist_at_1000": args.program_at_1000,
                                "personlist_tests": args.unit_tests, "page_geometry": args.page_geometry,
                                "floor": args.floor_batched if args.mode == "never" else args.floor}, busybox,
                               args.objcopy)
    console, trouble = boot(kernel, initramfs, args.mode, args.flavour)
    facts, runs, counters = parse(console)
    failures = ([trouble] if trouble else []) + judge(args.series, args.mode, facts, runs, counters)
    print(table(args.series, args.mode, facts, counters))
    if failures or os.environ.get("SHOW_CONSOLE"):
        print("\nThe guest's console:\n" + console.replace("\r", ""))
        sys.exit("FAILED:\n  " + "\n  ".join(failures))
    print("all passed")


if __name__ == "__main__":
    main()
