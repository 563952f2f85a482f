#!/usr/bin/env python3
"""Makes, from tests/inventory.json alone, the documents' lists of tests: docs/tests.md (every
test, what it runs, what it needs and uses, and which preset registers it), the table of presets
in README.md, the table of docs/windows.md of what a Windows machine registers, and the quick
presets' names in CMakePresets.json, which say the quick tier's rule. With --check
it writes nothing, and fails, naming each document, where one differs from what it would make.

Usage: documents.py [--check]
"""
import argparse
import json
import os
import re
import sys

import inventory

ROOT = inventory.ROOT
TESTS_PAGE = os.path.join(ROOT, "docs", "tests.md")
README = os.path.join(ROOT, "README.md")
WINDOWS_PAGE = os.path.join(ROOT, "docs", "windows.md")
MADE = "made by tests/inventory/documents.py from tests/inventory.json"


def shown(name):
    return f"`{name}`"


def registrations(every):
    """{context: {name: labels}} for every context the inventory describes."""
    return {c["name"]: inventory.registered(every, set(c["features"])) for c in every["contexts"]}


def cell(name, entry, found, posixless=False, features=()):
    """Whether a context (of these features) registers the test `name`: each GoogleTest case, as
    one test, under its name (behind the build's emulator), or not."""
    if posixless:
        return "yes" if "without_posix." + name in found else "—"
    if "gtest" in entry["runs"]:
        if entry["runs"]["gtest"] + "/*" in found:
            return "each case"
        return f"as `{name}`" if name in found else "—"
    if name not in found:
        return "—"
    if "emulator" in entry.get("uses", []):
        return "yes, under Wine" if "wine" in features else "yes, under qemu" if "qemu_user" in features else "yes"
    return "yes"


def uses_text(every, entry):
    uses = [use for use in entry.get("uses", []) if use != "emulator"]
    if inventory.runs_by_python(entry):
        uses.insert(0, "python")
    if "emulator" in entry.get("uses", []):
        uses.append("the build's emulator (wine, qemu)")
    return ", ".join(uses) or "—"


def needs_text(entry):
    needs = entry.get("needs")
    plain = "never as itself" if needs is None else ", ".join(shown(n) for n in needs) or "nothing"
    if "posixless" in entry:
        twin = ", ".join(shown(n) for n in ["posixless", *entry["posixless"]])
        return f"{plain}; as `without_posix.NAME`: {twin}"
    return plain


def tests_page(every):
    found = registrations(every)
    contexts = every["contexts"]
    quick = every["quick"]
    lines = [f"# The tests", "", f"<!-- {MADE}; write it anew with tests/inventory/documents.py -->", "",
             "Every test of the project, as `tests/inventory.json` states it, which `tests/CMakeLists.txt` registers "
             "them from. A test is registered where the configure has every feature it needs; it carries its kind "
             "and what it uses as its labels (`ctest -L`, `-LE`), and `quick` where it is in the quick tier "
             "(`ctest --preset test-quick`, and each test preset's `-quick`) holds " + quick["rule"] + "; "
             + quick["budget"]
             + ". A test whose tool is missing at run time skips and says why.", "",
             "## Kinds", ""]
    lines += [f"- {shown(kind)}: {text}" for kind, text in every["kinds"].items()]
    lines += ["", "## What a test uses besides the build", ""]
    lines += [f"- {shown(use)}: {text}" for use, text in every["uses"].items()]
    lines += ["", "A test that runs the build's executables behind its emulator is labelled `wine` or `qemu` where "
              "the build has one.", "", "## Features a test may need", "",
              "Each probed once, at configure time, in `tests/CMakeLists.txt`; `!name` in a test's needs is the "
              "feature's absence.", ""]
    lines += [f"- {shown(name)}: {text}" for name, text in every["features"].items()]
    lines += ["", "## Where each test is registered", "",
              "The contexts are the presets' configures, each with the features the inventory gives it "
              "(`inventory.registrations` holds each preset's configure to them; `inventory.windows_host` holds a "
              "Windows machine's); a configure of your own registers what its features give.", ""]
    lines += [f"- {c['title']}: " + ", ".join(shown(f) for f in c["features"]) for c in contexts]
    header = "| test | kind | needs | uses | " + " | ".join(c["title"] for c in contexts) + " | POSIX-less Python |"
    lines += ["", header, "|" + "---|" * (5 + len(contexts))]
    for name, entry, _ in inventory.expanded(every):
        cells = [cell(name, entry, found[c["name"]], features=c["features"]) for c in contexts]
        twin = "yes" if any(cell(name, entry, found[c["name"]], True) == "yes" for c in contexts) else "—"
        extra = f", {entry['cores']} cores, alone" if entry.get("cores") else ""
        lines.append(f"| {shown(name)} | {entry['kind']}{extra} | {needs_text(entry)} | {uses_text(every, entry)} | "
                     + " | ".join(cells) + f" | {twin} |")
    lines += ["", "## What each test is", ""]
    for entry in every["tests"]:
        items = entry.get("each")
        name = entry["name"]
        if items:
            name = ", ".join(shown(entry["name"].replace("{each}", i).replace("{stem}", inventory.stem(i)))
                             for i in items)
        else:
            name = shown(name)
        lines.append(f"- {name}: {entry['about']}.")
    return "\n".join(lines) + "\n"


def counted(every, found):
    """The tests a context registers, by kind: "unit (the cases of personlist_tests, and 1 more), 12 e2e"."""
    kinds = {}
    for name, entry, _ in inventory.expanded(every):
        tally = kinds.setdefault(entry["kind"], {"tests": 0, "binaries": []})
        if "gtest" in entry["runs"] and entry["runs"]["gtest"] + "/*" in found:
            tally["binaries"].append(entry["runs"]["gtest"])
        else:
            tally["tests"] += sum(n in found for n in (name, "without_posix." + name))
    parts = []
    for kind, tally in ((k, kinds[k]) for k in every["kinds"] if k in kinds):
        if tally["binaries"]:
            cases = " and ".join(f"`{b}`" for b in tally["binaries"])
            more = f", and {tally['tests']} more" if tally["tests"] else ""
            parts.append(f"{kind} (the cases of {cases}{more})")
        elif tally["tests"]:
            parts.append(f"{tally['tests']} {kind}")
    return ", ".join(parts)


def presets_table(every):
    found = registrations(every)
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as file:
        presets = {p["name"]: p for p in json.load(file)["configurePresets"]}
    lines = [f"<!-- the presets' tests: {MADE} -->",
             "| preset | what it builds | what it registers, by kind ([each test](docs/tests.md)) |",
             "|---|---|---|"]
    for c in every["contexts"]:
        built = presets[c["presets"][0]]["displayName"]
        names = ", ".join(shown(p) for p in c["presets"])
        lines.append(f"| {names} | {built} | {counted(every, found[c['name']])} |")
    return "\n".join(lines) + "\n<!-- end of the presets' tests -->"


def windows_table(every):
    found = registrations(every)
    host = found["windows_host"]
    cross = inventory.context(every, "windows")["features"]
    lines = [f"<!-- the table of where each test runs: {MADE} -->",
             "| test a Windows machine registers | its labels there | Linux (`test`) | cross build (`windows`) "
             "| POSIX-less Python (`windows`) |", "|---|---|---|---|---|"]
    for name, entry, _ in inventory.expanded(every):
        if "gtest" in entry["runs"] and entry["runs"]["gtest"] + "/*" in host:
            binary = entry["runs"]["gtest"]
            lines.append(f"| `{binary}`, its GoogleTest cases | {', '.join(host[binary + '/*'])}, each case | "
                         f"{cell(name, entry, found['test'])} | "
                         f"{cell(name, entry, found['windows'], features=cross)} | — |")
        elif name in host:
            lines.append(f"| {shown(name)} | {', '.join(host[name])} | {cell(name, entry, found['test'])} | "
                         f"{cell(name, entry, found['windows'], features=cross)} | "
                         f"{cell(name, entry, found['windows'], True)} |")
    return "\n".join(lines) + "\n<!-- end of the table -->"


def quick_presets(every, text):
    """CMakePresets.json's text with each -quick test preset's displayName the quick tier's rule."""
    name = "The quick tier: " + every["quick"]["rule"]
    return re.sub(r'("name": "[\w-]+-quick",\n(?:\s+"inherits": "[\w-]+",\n)?\s+"displayName": )"[^"]*"',
                  lambda m: m.group(1) + json.dumps(name), text)


def replaced(text, made, document):
    """`text` with the block that `made` begins and ends with put in its place."""
    begin, end = made.split("\n", 1)[0], made.rsplit("\n", 1)[1]
    if begin not in text or end not in text:
        sys.exit(f"{document} has no {begin} ... {end} to hold what documents.py makes")
    before, rest = text.split(begin, 1)
    return before + made + rest.split(end, 1)[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    every = inventory.load()
    made = {TESTS_PAGE: tests_page(every)}
    for path, block in ((README, presets_table(every)), (WINDOWS_PAGE, windows_table(every))):
        with open(path, encoding="utf-8") as file:
            made[path] = replaced(file.read(), block, os.path.relpath(path, ROOT))
    presets = os.path.join(ROOT, "CMakePresets.json")
    with open(presets, encoding="utf-8") as file:
        made[presets] = quick_presets(every, file.read())
    stale = []
    for path, text in made.items():
        current = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if current != text:
            stale.append(os.path.relpath(path, ROOT))
            if not args.check:
                with open(path, "w", encoding="utf-8", newline="\n") as file:
                    file.write(text)
    if args.check and stale:
        sys.exit("not what tests/inventory.json makes of them: " + ", ".join(stale)
                 + "; write them anew with tests/inventory/documents.py")
    print(("wrote " + ", ".join(stale)) if stale and not args.check else "the documents are what the inventory makes")


if __name__ == "__main__":
    main()
