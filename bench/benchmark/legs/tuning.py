"""The tuning leg: the figures the page layer's tuned constants (src/platform/tuning.hpp) and the
program's linking are chosen by, each value built (bench/CMakeLists.txt) and run in shuffled
rounds with the default and the floor it is meant to approach; the section says how each is judged.
"""
import statistics

from .. import legs, measure, stats, tables
from ..measure import Group

ORDER = 4
TITLE = "Tuning"
BY_DEFAULT = False
PREFIX = "tuning: "
PRESETS = ("bench",)
KIB = 1024
# The values each knob is built with (bench/values.json): {macro: (name of its builds, KiB)}.
KNOBS = {knob["macro"]: (knob["name"], knob["kib"]) for knob in legs.VALUES["tuning"]}
BATCH_NAME, BATCHES = KNOBS["PERSONLIST_RESIDENT_BATCH"]
LINKED = (("linked_static_runtime", "C++ runtime static, C library shared", "personlist"),
          ("linked_shared", "all shared", "bench/personlist_shared_runtime"),
          ("linked_static", "all static", "bench/personlist_all_static"))

# Each group sets its floor (the first) against the values it varies, with the words its section
# opens with; placement differs by a few percent at most, so it runs more pairs than the others.
PARTS = (
    (Group("Resident batch, 4 KiB pages (huge pages refused)",
           ("floor_first_touch", *(f"{BATCH_NAME}_{k}k" for k in BATCHES)), 21),
     "PERSONLIST_RESIDENT_BATCH: how much of a block in 4 KiB pages one call makes resident ahead of the writes, "
     "with huge pages refused, against the floor that faults each page on first touch."),
    (Group("Huge pages made resident ahead", ("personlist", "floor_huge", "floor_huge_ahead"), 121),
     "Whether the page layer makes each next huge page resident with one call before the writes reach it, as it "
     "does 4 KiB pages, or lets the first write fault it in: the huge-page floor built both ways, against "
     "personlist."),
    (Group("Placement", ("floor_huge", "placed_with_room", "placed_by_kernel"), 201),
     "PERSONLIST_PLACE_WITH_ROOM: a list's first block placed with free address space above it, so that it grows "
     "where it lies, or where the kernel puts it, hard below another mapping, so that each growth moves its "
     "page-table entries; against the huge-page floor."),
    (Group("Linking", ("floor_huge", *(key for key, _, _ in LINKED)), 31),
     "How the program itself is linked (CMakeLists.txt): the whole program, against the huge-page floor."),
)
GROUPS = tuple(group for group, _ in PARTS)
ABOUT = {group.name: about for group, about in PARTS}


def size_label(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 else f"{kib} KiB"


def programs(b, records):
    bench = b.native / "bench"
    refuse = [str(b.native / "tools" / "without_huge_pages")]

    def program(key, name, command, kind="personlist"):
        return measure.Program(key, name, command, kind, records)

    def built(key, name, executable, kind="personlist", prefix=()):
        return program(key, name, [*prefix, str(bench / executable), str(records)], kind)

    return [built("floor_first_touch", "first-touch 4 KiB floor", "floor_small_pages", "floor", refuse),
            *(built(f"{BATCH_NAME}_{k}k", size_label(k), f"personlist_scale_{BATCH_NAME}_{k}k", prefix=refuse)
              for k in BATCHES),
            program("personlist", "personlist", [str(b.native / "personlist")]),
            built("floor_huge", "huge-page floor", "floor_huge_pages", "floor"),
            built("floor_huge_ahead", "made resident ahead, a huge page a call", "floor_huge_pages_ahead", "floor"),
            built("placed_with_room", "with room to grow", "personlist_scale_placed_with_room"),
            built("placed_by_kernel", "where the kernel puts it", "personlist_scale_placed_by_kernel"),
            *(program(key, name, [str(b.native / path)]) for key, name, path in LINKED)]


def defaults(b):
    """The variants that are the defaults, by key, from the values CMake read in tuning.hpp."""
    tuned = b.tuning_defaults
    return {f"{BATCH_NAME}_{tuned['PERSONLIST_RESIDENT_BATCH'] // KIB}k", "floor_huge", "linked_static_runtime",
            "placed_with_room" if tuned["PERSONLIST_PLACE_WITH_ROOM"] else "placed_by_kernel"}


def run(b, measured):
    """Each variant's ratio to its group's default and floor, with the sign test's p-value, and
    Holm's method over them all."""
    chosen, parts = defaults(b), []
    for name, rounds in measured["samples"].items():
        floor, *variants = measured["groups"][name]["members"]
        default = next(k for k in variants if k in chosen)
        entries = []
        for key in variants:
            to_floor = stats.per_round(rounds, stats.ratio(key, floor))
            entry = {"label": measured["programs"][key].name, "default": key == default,
                     "ratio": dict(stats.finding(to_floor), of="pairs"),
                     "minor_faults": int(statistics.median(r[key]["minflt"] for r in rounds))}
            if key != default:
                ratios = stats.per_round(rounds, stats.ratio(key, default))
                entry.update(x_default=dict(stats.finding(ratios), of="pairs"), p_default=stats.sign_test(ratios, 1.0))
            entries.append(entry)
        parts.append({"title": name, "about": ABOUT[name],
                      "floor": measured["programs"][floor].name, "variants": entries})
    compared = [v for p in parts for v in p["variants"] if "x_default" in v]
    for entry, real in zip(compared, stats.holm([v["p_default"] for v in compared])):
        entry["against_default"] = ("better" if entry["x_default"]["value"] < 1 else "worse") if real else "level"
    return {"parts": parts, "comparisons": len(compared)}


def section(leg):
    lines = ["Each of the page layer's tuned constants (src/platform/tuning.hpp), and the way the program is linked, "
             "varied one at a time at the job's own count: personlist's list built with each value, the default "
             "among them, run in shuffled rounds with its floor, each run after a priming run. Each value's time over "
             "the default's, paired, says whether it is **better** or **worse** beyond the noise or **level** with "
             "it: the sign test of its paired ratios against 1, with 5% shared out over the leg's "
             f"{leg['comparisons']} comparisons by Holm's method (so that noise alone calls no value better or worse "
             "in about 19 runs of 20); its time over the floor's is beside it. The default is in bold.", ""]
    for part in leg["parts"]:
        lines += [f"### {part['title']}", "", part["about"], "",
                  "| value | time ÷ default | against the default | time ÷ " + part["floor"] + " | minor faults |",
                  "|---|---|---|---|---|"]
        for v in part["variants"]:
            label = f"**{v['label']}**" if v.get("default") else v["label"]
            against = tables.figure_text(v["x_default"], "×") if "x_default" in v else "the default"
            lines.append(f"| {label} | {against} | {v.get('against_default', '')} | "
                         f"{tables.figure_text(v['ratio'], '×')} | {v['minor_faults']} |")
        lines.append("")
    return lines
