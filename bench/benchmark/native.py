"""The native programs the legs run, by key, at any number of records: personlist (the program as
it ships at its own count, elsewhere built for the size, bench/CMakeLists.txt), the floors, and
the peers: the standard containers under each allocator, with and without its huge-page switch.
A peer that was not built (its library is not installed) is left out, and said so."""
import sys
from pathlib import Path

from . import measure

# The peers a smoke run keeps: the vector group's own, and one tuned peer for the tuned lead.
SMOKE_PEERS = ("vector", "vector_hugetlb")
HUGETLB = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}
# tcmalloc has no huge-page switch of its own to try.
ALLOCATORS = (("jemalloc", {"MALLOC_CONF": "thp:always"}), ("mimalloc", {"MIMALLOC_LARGE_OS_PAGES": "1"}),
              ("tcmalloc", None))

NOTED = set()


def programs(b, records):
    bench = b.native / "bench"
    refuse = [str(b.native / "tools" / "without_huge_pages")]
    own = [str(b.native / "personlist" if records == b.records else bench / f"personlist_at_{records}")]

    def program(key, name, executable, kind="peer", growth="copies", env=None, tuned=False, refused=False):
        command = (refuse if refused else []) + [str(bench / executable), str(records)]
        smoke = kind != "peer" or key in SMOKE_PEERS
        return measure.Program(key, name, command, kind, records, growth, env, tuned, smoke)

    found = [
        measure.Program("personlist", "personlist", own, "personlist", records),
        measure.Program("personlist_refused", "personlist, huge pages refused", refuse + own, "personlist", records),
        program("floor_huge", "floor, huge pages", "floor_huge_pages", "floor", "moves"),
        program("floor_process", "process floor: huge pages, static, nothing else", "floor_process", "floor", "moves"),
        program("floor_batched", "floor, 4 KiB pages, batched residency", "floor_small_pages_batched", "floor",
                "moves", refused=True),
        program("floor_first_touch", "floor, 4 KiB pages, first touch", "floor_small_pages", "floor", "moves",
                refused=True),
        program("vector", "std::vector, reserve(512), push_back", "peer_vector"),
        program("realloc", "std::realloc doubling", "peer_realloc", growth="moves"),
        program("boost_vector", "boost::container::vector", "peer_boost_vector"),
        program("vector_hugetlb", "std::vector, glibc.malloc.hugetlb=1", "peer_vector", env=HUGETLB, tuned=True),
        program("realloc_hugetlb", "std::realloc, glibc.malloc.hugetlb=1", "peer_realloc", env=HUGETLB, tuned=True),
    ]
    for allocator, switch in ALLOCATORS:
        for peer, what in (("vector", "std::vector"), ("realloc", "std::realloc")):
            found.append(program(f"{peer}_{allocator}", f"{what} under {allocator}", f"peer_{peer}_{allocator}"))
            if switch:
                setting = ", ".join(f"{k}={v}" for k, v in switch.items())
                found.append(program(f"{peer}_{allocator}_tuned", f"{what} under {allocator}, {setting}",
                                     f"peer_{peer}_{allocator}", env=switch, tuned=True))
    present = []
    for p in found:
        executable = next(c for c in p.command if c != refuse[0])
        if Path(executable).exists():
            present.append(p)
        elif p.kind != "peer":
            raise FileNotFoundError(f"{executable} was not built: the benchmark needs it")
        elif p.key not in NOTED:
            NOTED.add(p.key)
            print(f"note: {p.name} is left out: {executable} was not built", file=sys.stderr)
    return present
