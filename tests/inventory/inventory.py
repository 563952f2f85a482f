"""tests/inventory.json read as tests/CMakeLists.txt reads it: each test expanded over its items,
and what a configure with a given set of features registers of it, under which names and with
which labels. The registrations test holds this against what a build's CTest lists, so the two
readings cannot drift apart unseen.
"""
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PATH = os.path.join(ROOT, "tests", "inventory.json")


def load(path=PATH):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def stem(item):
    return os.path.splitext(os.path.basename(item))[0]


def expanded(inventory):
    """Every test of the inventory, one for each of its items: (name, entry, item)."""
    for entry in inventory["tests"]:
        for item in entry.get("each", [""]):
            yield entry["name"].replace("{each}", item).replace("{stem}", stem(item)), entry, item


def holds(needs, features):
    """Whether every need holds: "name" among the features, "!name" not; None never holds."""
    if needs is None:
        return False
    return all((need[1:] not in features) if need.startswith("!") else (need in features) for need in needs)


def runs_by_python(entry):
    """Whether Python runs the test: a script, a case of the end-to-end driver, or a command that
    tests/CMakeLists.txt makes of a script ("by_python")."""
    return bool({"python", "driver"} & set(entry["runs"])) or bool(entry["runs"].get("by_python"))


def labels(inventory, entry, features):
    """The labels a test of `entry` carries where these features hold (its twin adds without_posix)."""
    out = [entry["kind"]]
    if runs_by_python(entry):
        out.append("python")
    for use in entry.get("uses", []):
        if use == "emulator":
            out += ["wine"] if "wine" in features else ["qemu"] if "qemu_user" in features else []
        else:
            out.append(use)
    if entry["kind"] not in inventory["quick"]["leaves_out"]:
        out.append("quick")
    return out


def discovered(entry, features):
    """Whether a GoogleTest binary's cases are each a test of their own here (no emulator)."""
    return "gtest" in entry["runs"] and "wine" not in features and "qemu_user" not in features


def registered(inventory, features):
    """What a configure with these features registers: {name: sorted labels}, a discovered
    binary's cases under "<binary>/*"."""
    out = {}
    for name, entry, _ in expanded(inventory):
        plain = holds(entry.get("needs"), features)
        twin = "posixless" in entry and "posixless" in features and holds(entry["posixless"], features)
        if not plain and not twin:
            continue
        tags = labels(inventory, entry, features)
        if discovered(entry, features):
            out[entry["runs"]["gtest"] + "/*"] = sorted(set(tags))
            continue
        if plain:
            out[name] = sorted(set(tags))
        if twin:
            out["without_posix." + name] = sorted(set(tags + ["without_posix"]))
    return out


def context(inventory, name):
    return next(c for c in inventory["contexts"] if c["name"] == name)
