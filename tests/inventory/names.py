#!/usr/bin/env python3
"""Every name the documents quote exists: each test name, label, preset, PERSONLIST_ option and
repository path that README.md, docs/*.md and bench/README.md put in back-quotes (inline, or in a
fenced block) is held by the inventory (tests/inventory.json, with the GoogleTest cases the unit
sources declare), CMakePresets.json, the project's own files, or the tree (git ls-files). And the
packages README.md's prerequisites install are the ones .ci/run installs. A name that nothing
holds fails the test, naming the document and its line.

What counts as which, by its shape: a path has a "/" or a file's extension and starts at the tree's
root or the document's folder (not "/", "build/", a variable or a placeholder); a test name starts
with the first word of a test's name or a GoogleTest suite and a dot; a preset follows --preset or
ends in -quick; a label follows -L or -LE; an option is PERSONLIST_ and capitals.

Usage: names.py
"""
import fnmatch
import os
import re
import subprocess
import sys

import inventory

ROOT = inventory.ROOT
DOCUMENTS = ["README.md", "bench/README.md"]
EXTENSIONS = (".py", ".cpp", ".hpp", ".h", ".md", ".json", ".cmake", ".yml", ".yaml", ".txt", ".svg", ".sh")
SPAN = re.compile(r"`([^`\n]+)`")


def tree():
    # What is committed and what is new beside it, but not what git ignores.
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            capture_output=True, text=True, check=True).stdout
    files = set(listed.split())
    folders = set()
    for name in files:
        while "/" in name:
            name = name.rsplit("/", 1)[0]
            folders.add(name)
    return files, folders


def gtest_cases():
    cases = set()
    for folder, _, names in os.walk(os.path.join(ROOT, "tests")):
        for name in names:
            if name.endswith(".cpp"):
                with open(os.path.join(folder, name), encoding="utf-8") as file:
                    for suite, case in re.findall(r"^(?:TYPED_)?TEST(?:_F|_P)?\((\w+), (\w+)\)", file.read(), re.M):
                        cases.add(f"{suite}.{case}")
    return cases


def presets():
    import json
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as file:
        every = json.load(file)
    return {p["name"] for kind in ("configurePresets", "buildPresets", "testPresets") for p in every.get(kind, [])}


def project_words(files):
    """Every PERSONLIST_ word the project's own files (not the documents) hold."""
    words = set()
    for name in files:
        if name.endswith(".md") or not os.path.isfile(os.path.join(ROOT, name)):
            continue
        try:
            with open(os.path.join(ROOT, name), encoding="utf-8") as file:
                words |= set(re.findall(r"PERSONLIST_[A-Z0-9_]+", file.read()))
        except UnicodeDecodeError:
            pass
    return words


def quoted(text):
    """(line, words) of each back-quoted span and each line of a fenced block."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            yield number, line
        else:
            for span in SPAN.findall(line):
                yield number, span


def ignored(path):
    """Whether git ignores the path: what a build or a run writes, which .gitignore names."""
    return subprocess.run(["git", "check-ignore", "-q", "--no-index", path], cwd=ROOT).returncode == 0


def path_held(token, document, files, folders):
    if ignored(token):
        return True
    for base in ("", os.path.dirname(document)):
        path = os.path.normpath(os.path.join(base, token)).replace(os.sep, "/")
        if path in files or path in folders:
            return True
        if any(c in path for c in "*?[{"):
            pattern = re.sub(r"\{([^}]*)\}", lambda m: "[" + m.group(1).replace(",", "") + "]", path)
            choices = re.findall(r"\{([^}]*)\}", path)
            if choices:
                patterns = [path.replace("{" + choices[0] + "}", option) for option in choices[0].split(",")]
            else:
                patterns = [pattern]
            if all(fnmatch.filter(files, p) or fnmatch.filter(folders, p) for p in patterns):
                return True
    return False


def placeholder(token):
    """A word of capitals stands for what the reader puts there (OLD/results.json, without_posix.NAME)."""
    return any(re.fullmatch(r"[A-Z][A-Z_]+", part) for part in re.split(r"[/.]", token))


def looks_like_path(token, top):
    if re.search(r"://|[<>$%~=\s(),'\"]|^[/\\-]|^[A-Z]:|^build/|^\.\./", token) or placeholder(token):
        return False
    first = token.split("/", 1)[0]
    return ("/" in token and (first in top or token.endswith(EXTENSIONS))) or (token in top and "." in token)


def check_packages():
    """README.md's prerequisites install the packages .ci/run installs, and add the arm64 architecture
    and run npm ci as it does."""
    def installs(text):
        text = text.replace("\\\n", " ")
        found = set()
        for command in re.findall(r"apt-get install ([^&;|>\n]*)", text):
            found |= {word for word in command.split() if not word.startswith("-")}
        return found

    with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as file:
        ci = file.read()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    section = readme.split("## Prerequisites", 1)[1].split("\n## ", 1)[0]
    failures = []
    ours, theirs = installs(section), installs(ci)
    if ours != theirs:
        failures.append(f"README.md's prerequisites install {', '.join(sorted(ours - theirs)) or 'nothing more'} "
                        f"beside .ci/run's, and lack {', '.join(sorted(theirs - ours)) or 'nothing'}")
    for step in ("dpkg --add-architecture arm64", "npm ci --prefix tests/windows_cmake"):
        if (step in ci) != (step in section):
            failures.append(f"README.md's prerequisites and .ci/run differ in `{step}`")
    return failures


def main():
    every = inventory.load()
    files, folders = tree()
    top = {f.split("/", 1)[0] for f in files}
    tests = {name for name, _, _ in inventory.expanded(every)}
    tests |= {"without_posix." + name for name in tests} | gtest_cases()
    tests |= {entry["runs"]["gtest"] for entry in every["tests"] if "gtest" in entry["runs"]}
    prefixes = {name.split(".", 1)[0] for name in tests if "." in name}
    labels = set(every["kinds"]) | set(every["uses"]) | {"quick"}
    known_presets = presets()
    words = project_words(files)
    documents = DOCUMENTS + sorted(f for f in files if f.startswith("docs/") and f.endswith(".md"))
    failures = []
    for document in documents:
        with open(os.path.join(ROOT, document), encoding="utf-8") as file:
            text = file.read()
        for line, span in quoted(text):
            def fail(what, token):
                failures.append(f"{document}:{line}: `{token}` names {what} that nothing holds")

            for preset in re.findall(r"--preset[ =]([\w-]+)", span):
                if preset not in known_presets:
                    fail("a preset", preset)
            for label in re.findall(r"-L(?:E)? ['\"]?\^?([\w|]+)", span):
                for one in label.strip("^$").split("|"):
                    if one and one not in labels:
                        fail("a label", one)
            for option in re.findall(r"\bPERSONLIST_[A-Z0-9_]+", span):
                if option not in words:
                    fail("an option", option)
            for token in span.split():
                token = token.strip("()").rstrip(".,;:")
                token = re.sub(r"#.*$|:\d+$", "", token)
                if re.fullmatch(r"[\w-]+-quick", token) and token not in known_presets:
                    fail("a preset", token)
                elif looks_like_path(token, top):
                    if not path_held(token, document, files, folders):
                        fail("a path", token)
                elif (re.fullmatch(r"[A-Za-z][\w-]*(\.[\w*-]+)+", token) and token.split(".", 1)[0] in prefixes
                      and not token.endswith(EXTENSIONS) and not placeholder(token)):
                    if not fnmatch.filter(tests, token):
                        fail("a test", token)
    failures += check_packages()
    for line in failures:
        print("FAIL  " + line)
    if failures:
        sys.exit(f"{len(failures)} names the documents quote that nothing holds")
    print(f"every name {len(documents)} documents quote is held")


if __name__ == "__main__":
    main()
