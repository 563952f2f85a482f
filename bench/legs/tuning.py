"""The tuning leg: the figures the page layer's tuned constants (src/platform/tuning.hpp) and the
program's linking are chosen by, each value built (bench/CMakeLists.txt) and run in shuffled
rounds with the default and the floor it is meant to approach; the section says how each is judged.
"""
import json
import statistics

import legs
import measure
import report
import stats

ORDER = 4
TITLE = "Tuning"
BY_DEFAULT = False
PREFIX = "tuning: "
PRESETS = ("bench",)
KIB = 1024
# The values each knob is built with (bench/values.json): {macro: (name of its builds, KiB)}.
KNOBS = {knob["macro"]: (knob["name"], knob["kib"]) for knob in legs.VALUES["tuning"]}


def size_label(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 else f"{kib} KiB"


def part(sched, title, about, floor, floor_name, variants, rounds):
    """One knob: rounds of the floor and every variant ((label, program, is the default)), and
    each variant's ratio to the default and to the floor, with the sign test's p-value."""
    done = sched.rounds(f"tuning: {title}", [floor] + [v for _, v, _ in variants], rounds)
    default = next(program for _, program, is_default in variants if is_default)
    out = []
    for label, program, is_default in variants:
        to_floor = stats.per_round(done, stats.ratio(program.key, floor.key))
        entry = {"label": label, "default": is_default, "ratio": dict(stats.finding(to_floor), of="pairs"),
                 "minor_faults": int(statistics.median(r[program.key]["minflt"] for r in done))}
        if not is_default:
            ratios = stats.per_round(done, stats.ratio(program.key, default.key))
            entry.update(x_default=dict(stats.finding(ratios), of="pairs"), p_default=stats.sign_test(ratios, 1.0))
        out.append(entry)
    return {"title": title, "about": about, "floor": floor_name, "variants": out, "samples": done}


def run(b):
    bench = b.native / "bench"
    # The defaults as CMake read them from src/platform/tuning.hpp, where alone they are written.
    defaults = json.loads((bench / "tuning_defaults.json").read_text(encoding="utf-8"))

    def program(key, command, records=b.records, kind="personlist", refuse=False):
        refusing = [str(bench / "without_huge_pages")] if refuse else []
        return measure.Program(key, key, refusing + command, kind, records)

    def knob(macro, refuse=False):
        name, kibs = KNOBS[macro]
        return [(size_label(k), program(f"{name}_{k}k", [str(bench / f"personlist_scale_{name}_{k}k"), str(b.records)],
                                        refuse=refuse), k * KIB == defaults[macro]) for k in kibs]

    def floor(key, executable, records=b.records, refuse=False):
        return program(key, [str(bench / executable), str(records)], records, "floor", refuse)

    huge = (floor("floor_huge", "floor_huge_pages"), "huge-page floor")
    placed = [("with room to grow", "placed_with_room", defaults["PERSONLIST_PLACE_WITH_ROOM"] == 1),
              ("where the kernel puts it", "placed_by_kernel", defaults["PERSONLIST_PLACE_WITH_ROOM"] == 0)]
    linked = [("C++ runtime static, C library shared", b.native / "personlist", True),
              ("all shared", bench / "personlist_shared_runtime", False),
              ("all static", bench / "personlist_all_static", False)]
    parts = [
        ("Resident batch, 4 KiB pages (huge pages refused)", "PERSONLIST_RESIDENT_BATCH: how much of a block in 4 KiB "
         "pages one call makes resident ahead of the writes, at ten million records with huge pages refused, against "
         "the floor that faults each page on first touch.",
         (floor("floor_first_touch", "floor_small_pages", refuse=True), "first-touch 4 KiB floor"),
         knob("PERSONLIST_RESIDENT_BATCH", refuse=True), 21),
        ("Huge pages made resident ahead", "Whether the page layer makes each next huge page resident with one "
         "call before the writes reach it, as it does 4 KiB pages, or lets the first write fault it in: the huge-page "
         "floor built both ways, at ten million records, against personlist.",
         (program("personlist", [str(b.native / "personlist")]), "personlist"),
         [("faulted in on first touch", huge[0], True),
          ("made resident ahead, 2 MiB a call", floor("floor_huge_ahead", "floor_huge_pages_ahead"), False)], 121),
        ("Placement", "PERSONLIST_PLACE_WITH_ROOM: a list's first block placed with free address space above it, so "
         "that it grows where it lies, or where the kernel puts it, hard below another mapping, so that each growth "
         "moves its page-table entries; at ten million records, against the huge-page floor.", huge,
         [(label, program(key, [str(bench / f"personlist_scale_{key}"), str(b.records)]), default)
          for label, key, default in placed], 201),  # a few percent at most: more pairs than the others
        ("Linking", "How the program itself is linked (CMakeLists.txt): the whole program at ten million records, "
         "against the huge-page floor.", huge,
         [(label, program(f"linked_{i}", [str(path)]), default) for i, (label, path, default) in enumerate(linked)],
         31),
    ]
    backend = b.processes()
    sched = measure.Scheduler(backend, b.rng("tuning"), b.progress)
    done = [part(sched, title, about, *against, variants, b.rounds(rounds))
            for title, about, against, variants, rounds in parts]
    entries = [v for p in done for v in p["variants"] if "x_default" in v]
    for entry, real in zip(entries, stats.holm([v["p_default"] for v in entries])):
        entry["against_default"] = ("better" if entry["x_default"]["value"] < 1 else "worse") if real else "level"
    return {"parts": done, "samples": {p["title"]: p.pop("samples") for p in done}, "findings": {},
            "reruns": backend.reruns, "comparisons": len(entries)}


def section(leg):
    lines = ["Each of the page layer's tuned constants (src/platform/tuning.hpp), and the way the program is linked, "
             "varied one at a time: personlist's list built with each value, the default among them, run in shuffled "
             "rounds with its floor, each run after a priming run. Each value's time over the default's, paired, "
             "says whether it is **better** or **worse** beyond the noise or **level** with it: the sign test of its "
             f"paired ratios against 1, with 5% shared out over the leg's {leg['comparisons']} comparisons by Holm's "
             "method (so that noise alone calls no value better or worse in about 19 runs of 20); its time over the "
             "floor's is beside it. The default is in bold.", ""]
    for part in leg["parts"]:
        lines += [f"### {part['title']}", "", part["about"], "",
                  "| value | time ÷ default | against the default | time ÷ " + part["floor"] + " | minor faults |",
                  "|---|---|---|---|---|"]
        for v in part["variants"]:
            label = f"**{v['label']}**" if v.get("default") else v["label"]
            against = report.figure_text(v["x_default"], "×") if "x_default" in v else "the default"
            lines.append(f"| {label} | {against} | {v.get('against_default', '')} | "
                         f"{report.figure_text(v['ratio'], '×')} | {v['minor_faults']} |")
        lines.append("")
    return lines
