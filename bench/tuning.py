"""The tuning leg: the figures the page layer's tuned constants (src/platform/tuning.hpp) and
the program's linking were chosen from. Each constant is varied alone: personlist's own list,
built with each value (bench/CMakeLists.txt), runs in interleaved rounds with the floor it is
meant to approach, each run after a priming run, and each value gets its paired ratio to that
floor. Under Wine, the Windows floor with other batches against first touch.

Used by run.py --tuning.
"""
import statistics

import measure
import scale
import stats
import windows_rounds
from expected import expected_head

KIB = 1024
BATCHES_KIB = [64, 128, 256, 512, 1024, 2048, 8192]
HUGE_FROM_KIB = [16, 32, 64, 128, 256]
WINE_BATCHES_KIB = [64, 256, 1024, 8192]
# Defaults, as tuning.hpp has them; the report marks them.
DEFAULT_BATCH_KIB, DEFAULT_HUGE_BATCH_KIB, DEFAULT_HUGE_FROM_KIB = 256, 2048, 64


def size_label(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 else f"{kib} KiB"


def part(sched, title, about, floor, variants, rounds, floor_name, progress):
    """One knob: rounds of the floor and every variant, and each variant's ratio to the floor."""
    progress(f"tuning: {title}")
    done = sched.rounds(f"tuning: {title}", [floor] + [v for v, _, _ in variants], rounds)
    out = []
    for program, label, default in variants:
        faults = statistics.median(r[program.key]["minflt"] for r in done)
        out.append({"label": label, "default": default, "minor_faults": int(faults),
                    "ratio": dict(stats.finding(stats.per_round(done, stats.ratio(program.key, floor.key))),
                                  of="pairs")})
    return {"title": title, "about": about, "floor": floor_name, "variants": out, "samples": done}


def run_leg(native, windows, wine_env, primer, progress):
    bench = native / "bench"

    def program(key, name, executable, records, refuse=False, kind="personlist"):
        command = ([str(bench / "without_huge_pages")] if refuse else []) + [str(bench / executable), str(records)]
        return measure_program(key, name, command, records, kind)

    def measure_program(key, name, command, records, kind):
        return measure.Program(key, name, command, None, kind, False, records, "moves")

    records = 10_000_000
    sched = measure.Scheduler(lambda p: expected_head(p.records), primer, progress=progress)
    parts = []
    floor_first_touch = program("floor_first_touch", "floor, 4 KiB pages, first touch", "floor_small_pages", records,
                                refuse=True, kind="floor")
    parts.append(part(sched, "Resident batch, 4 KiB pages (huge pages refused)",
                      "PERSONLIST_RESIDENT_BATCH: how much of a block in 4 KiB pages one call makes resident ahead "
                      "of the writes, at ten million records with huge pages refused, against the floor that faults "
                      "each page on first touch.", floor_first_touch,
                      [(program(f"batch_{k}k", size_label(k), f"personlist_scale_batch_{k}k", records, refuse=True),
                        size_label(k), k == DEFAULT_BATCH_KIB) for k in BATCHES_KIB], 11,
                      "first-touch 4 KiB floor", progress))
    floor_huge = program("floor_huge", "floor, huge pages", "floor_huge_pages", records, kind="floor")
    parts.append(part(sched, "Resident batch, huge pages",
                      "PERSONLIST_HUGE_RESIDENT_BATCH: the same in a block of transparent huge pages, at ten million "
                      "records, against the huge-page floor.", floor_huge,
                      [(program(f"huge_batch_{k}k", size_label(k), f"personlist_scale_huge_batch_{k}k", records),
                        size_label(k), k == DEFAULT_HUGE_BATCH_KIB) for k in BATCHES_KIB], 21,
                      "huge-page floor", progress))
    million = 1_000_000
    floor_million = program("floor_huge_million", "floor, huge pages", "floor_huge_pages", million, kind="floor")
    parts.append(part(sched, "Size from which a block is huge pages",
                      "PERSONLIST_HUGE_FROM: below it a list grows in 4 KiB pages, from it in whole huge pages; at a "
                      "million records, where the small phase weighs most, against the huge-page floor.",
                      floor_million,
                      [(program(f"huge_from_{k}k", size_label(k), f"personlist_scale_huge_from_{k}k", million),
                        size_label(k), k == DEFAULT_HUGE_FROM_KIB) for k in HUGE_FROM_KIB], 21,
                      "huge-page floor", progress))
    parts.append(part(sched, "Placement",
                      "PERSONLIST_PLACE_WITH_ROOM: a list's first block placed with free address space above it, so "
                      "that it grows where it lies, or where the kernel puts it, hard below another mapping, so that "
                      "each growth moves its page tables; at ten million records, against the huge-page floor.",
                      floor_huge,
                      [(program("placed_with_room", "with room to grow", "personlist_scale", records),
                        "with room to grow", True),
                       (program("placed_by_kernel", "where the kernel puts it", "personlist_scale_placed_by_kernel",
                                records), "where the kernel puts it", False)], 21, "huge-page floor", progress))
    linked = [("C++ runtime static, C library shared", str(native / "personlist"), True),
              ("all shared", str(bench / "personlist_shared_runtime"), False),
              ("all static", str(bench / "personlist_all_static"), False)]
    parts.append(part(sched, "Linking",
                      "How the program itself is linked (CMakeLists.txt): the whole program at ten million records, "
                      "against the huge-page floor.", floor_huge,
                      [(measure_program(f"linked_{i}", label, [path], records, "personlist"), label, default)
                       for i, (label, path, default) in enumerate(linked)], 21, "huge-page floor", progress))
    if windows is not None:
        parts.append(wine_part(windows, wine_env, primer, progress))
    return {"parts": parts}


def wine_part(windows, env, primer, progress):
    def program(key, label, executable):
        return measure.Program(key, label, ["wine", str(windows / "bench" / executable)], None, "floor", False,
                               10_000_000, "moves")

    sched = measure.Scheduler(lambda p: expected_head(p.records), primer, env, progress)
    with windows_rounds.wine_server(env, windows / "wineprefix"):
        names = {256: "floor_batched.exe"}
        variants = [(program(f"wine_batch_{k}k", size_label(k), names.get(k, f"floor_batched_{k}k.exe")),
                     size_label(k), k == DEFAULT_BATCH_KIB) for k in WINE_BATCHES_KIB]
        first_touch = program("wine_first_touch", "first touch", "floor_first_touch.exe")
        sched.warm_up([first_touch] + [v for v, _, _ in variants])
        return part(sched, "Resident batch under Wine",
                    "The Windows page layer's batch (the same PERSONLIST_RESIDENT_BATCH), from the Windows floor "
                    "executable built with each batch, locked into the working set a batch at a time, against the "
                    "same floor faulting each page on first touch. Wine's figures, not Windows's.", first_touch,
                    variants, 9, "first-touch Windows floor", progress)
