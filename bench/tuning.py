"""The tuning leg: the figures the page layer's tuned constants (src/platform/tuning.hpp) and
the program's linking are chosen by. Each constant is varied alone: personlist's list, built
with each value (bench/CMakeLists.txt), runs in shuffled rounds with the default and with the
floor it is meant to approach, each run after a priming run. Each value gets its paired ratio
to the default and to the floor; whether it is better or worse than the default beyond the
noise is the sign test of its ratios against 1, with 5% shared out over every comparison of
the leg by Holm's method, so that about one value in twenty is not called better or worse by
noise alone. Under Wine, the Windows floor with other batches against first touch.

Used by run.py --tuning.
"""
import json
import statistics

import measure
import stats
import windows_rounds
from expected import expected_head
from scale import VALUES

KIB = 1024
# The values each knob is built with (bench/values.json): {macro: (name of its builds, KiB)}.
KNOBS = {knob["macro"]: (knob["name"], knob["kib"]) for knob in VALUES["tuning"]}


def size_label(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 else f"{kib} KiB"


def judge_against_defaults(parts):
    """better, worse or level for every value that is not the default, over the whole leg."""
    entries = [v for part in parts for v in part["variants"] if "x_default" in v]
    beyond = stats.holm([v["p_default"] for v in entries])
    for entry, real in zip(entries, beyond):
        entry["against_default"] = ("better" if entry["x_default"]["value"] < 1 else "worse") if real else "level"
    return len(entries)


def part(sched, title, about, floor, variants, rounds, floor_name):
    """One knob: `rounds` rounds of the floor and every variant (program, label, is the default),
    and each variant's ratio to the default and to the floor."""
    done = sched.rounds(f"tuning: {title}", [floor] + [v for v, _, _ in variants], rounds)
    default = next(program for program, _, is_default in variants if is_default)
    out = []
    for program, label, is_default in variants:
        faults = statistics.median(r[program.key]["minflt"] for r in done)
        entry = {"label": label, "default": is_default, "minor_faults": int(faults),
                 "ratio": dict(stats.finding(stats.per_round(done, stats.ratio(program.key, floor.key))),
                               of="pairs")}
        if not is_default:
            ratios = stats.per_round(done, stats.ratio(program.key, default.key))
            entry["x_default"] = dict(stats.finding(ratios), of="pairs")
            entry["p_default"] = stats.sign_test(ratios, 1.0)
        out.append(entry)
    return {"title": title, "about": about, "floor": floor_name, "variants": out, "samples": done}


def run_leg(native, windows, wine_env, primer, rng, progress, rounds=None):
    """The leg; `rounds`, for a smoke run, in place of each part's own count."""
    bench = native / "bench"
    # The defaults as CMake read them from src/platform/tuning.hpp, where alone they are written.
    defaults = json.loads((bench / "tuning_defaults.json").read_text(encoding="utf-8"))

    def program(key, name, executable, records, refuse=False, kind="personlist"):
        command = ([str(bench / "without_huge_pages")] if refuse else []) + [str(bench / executable), str(records)]
        return measure_program(key, name, command, records, kind)

    def measure_program(key, name, command, records, kind):
        return measure.Program(key, name, command, None, kind, False, records, "moves")

    def variants(macro, records, refuse=False):
        prefix, values_kib = KNOBS[macro]
        return [(program(f"{prefix}_{k}k", size_label(k), f"personlist_scale_{prefix}_{k}k", records, refuse),
                 size_label(k), k * KIB == defaults[macro]) for k in values_kib]

    records = 10_000_000
    backend = measure.Processes(lambda p: expected_head(p.records), primer)
    sched = measure.Scheduler(backend, rng, progress)

    def count(own):
        return rounds or own

    parts = []
    floor_first_touch = program("floor_first_touch", "floor, 4 KiB pages, first touch", "floor_small_pages", records,
                                refuse=True, kind="floor")
    parts.append(part(sched, "Resident batch, 4 KiB pages (huge pages refused)",
                      "PERSONLIST_RESIDENT_BATCH: how much of a block in 4 KiB pages one call makes resident ahead "
                      "of the writes, at ten million records with huge pages refused, against the floor that faults "
                      "each page on first touch.", floor_first_touch,
                      variants("PERSONLIST_RESIDENT_BATCH", records, refuse=True),
                      count(21), "first-touch 4 KiB floor"))
    floor_huge = program("floor_huge", "floor, huge pages", "floor_huge_pages", records, kind="floor")
    parts.append(part(sched, "Resident batch, huge pages",
                      "PERSONLIST_HUGE_RESIDENT_BATCH: the same in a block of transparent huge pages, at ten million "
                      "records, against the huge-page floor.", floor_huge,
                      variants("PERSONLIST_HUGE_RESIDENT_BATCH", records),
                      count(31), "huge-page floor"))
    million = 1_000_000
    floor_million = program("floor_huge_million", "floor, huge pages", "floor_huge_pages", million, kind="floor")
    parts.append(part(sched, "Size from which a block is huge pages",
                      "PERSONLIST_HUGE_FROM: below it a list grows in 4 KiB pages, from it in whole huge pages; at a "
                      "million records, where the small phase weighs most, against the huge-page floor.",
                      floor_million, variants("PERSONLIST_HUGE_FROM", million),
                      count(41), "huge-page floor"))
    with_room = defaults["PERSONLIST_PLACE_WITH_ROOM"] == 1
    parts.append(part(sched, "Placement",
                      "PERSONLIST_PLACE_WITH_ROOM: a list's first block placed with free address space above it, so "
                      "that it grows where it lies, or where the kernel puts it, hard below another mapping, so that "
                      "each growth moves its page tables; at ten million records, against the huge-page floor.",
                      floor_huge,
                      [(program("placed_with_room", "with room to grow", "personlist_scale_placed_with_room", records),
                        "with room to grow", with_room),
                       (program("placed_by_kernel", "where the kernel puts it", "personlist_scale_placed_by_kernel",
                                records), "where the kernel puts it", not with_room)],
                      count(31), "huge-page floor"))
    linked = [("C++ runtime static, C library shared", str(native / "personlist"), True),
              ("all shared", str(bench / "personlist_shared_runtime"), False),
              ("all static", str(bench / "personlist_all_static"), False)]
    parts.append(part(sched, "Linking",
                      "How the program itself is linked (CMakeLists.txt): the whole program at ten million records, "
                      "against the huge-page floor.", floor_huge,
                      [(measure_program(f"linked_{i}", label, [path], records, "personlist"), label, default)
                       for i, (label, path, default) in enumerate(linked)], count(31), "huge-page floor"))
    if windows is not None:
        parts.append(wine_part(windows, wine_env, primer, rng, progress, defaults, rounds))
    return {"parts": parts, "comparisons": judge_against_defaults(parts)}


def wine_part(windows, env, primer, rng, progress, defaults, rounds=None):
    def program(key, label, executable):
        return measure.Program(key, label, ["wine", str(windows / "bench" / executable)], None, "floor", False,
                               10_000_000, "moves")

    backend = measure.Processes(lambda p: expected_head(p.records), primer, env)
    sched = measure.Scheduler(backend, rng, progress)
    with windows_rounds.wine_server(env, windows / "wineprefix"):
        default_kib = defaults["PERSONLIST_RESIDENT_BATCH"] // KIB
        variants = [(program(f"wine_batch_{k}k", size_label(k),
                             "floor_batched.exe" if k == default_kib else f"floor_batched_{k}k.exe"),
                     size_label(k), k == default_kib) for k in VALUES["wine_batch_kib"]]
        first_touch = program("wine_first_touch", "first touch", "floor_first_touch.exe")
        sched.warm_up([first_touch] + [v for v, _, _ in variants])
        return part(sched, "Resident batch under Wine",
                    "The Windows page layer's batch (the same PERSONLIST_RESIDENT_BATCH), from the Windows floor "
                    "executable built with each batch, locked into the working set a batch at a time, against the "
                    "same floor faulting each page on first touch. Wine's figures, not Windows's.", first_touch,
                    variants, rounds or 9, "first-touch Windows floor")
