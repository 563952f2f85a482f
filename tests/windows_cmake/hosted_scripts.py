#!/usr/bin/env python3
"""Every CMake script a hosted job runs with -P, read from .github/workflows/*.yml and run here as
the workflow writes it, for every entry of its job's matrix: the step's own words, relative paths,
quotes and pwsh's backticks, with $PWD, $env:RUNNER_TEMP and the job's environment stood in for
(Windows paths, with backslashes), in a copy of the tree, under Windows's own cmake.exe (under
Wine) for a Windows job. Where a script would start Visual Studio, Git for Windows or CPack, the
call is logged instead (as_hosted.cmake), and what the steps before it made that cannot be made here
(the preset's build) is stood in for. Every other step is named as left out, with why, in one list
(LEFT_OUT); a step that is neither fails the test, so that a new step is run, or said to be left
out, without a change elsewhere.

Then what each script decides and writes is checked: the tag against the project's version; the
ZIP built twice, configured as the job's preset is, in Release alone, and the first kept; the kept
ZIP holding the tested executable; its SHA-256 as one line ending in a line feed, which
`sha256sum -c` accepts; the release's two notes. And each wrong input stops with words that name
it: a tag that names another version, a folder with no ZIP, a package whose executable is not the
tested one.

Usage: hosted_scripts.py --cmake-exe CMAKE.EXE --work DIR -- EMULATOR...

Skips, with the skip code, where Windows's cmake.exe is not installed (.ci/run installs it).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import workflows
from windows_cmake import skip_unless_installed, windows_path

ROOT = workflows.ROOT
AS_HOSTED = os.path.join(ROOT, "tests", "windows_cmake", "as_hosted.cmake")
REPOSITORY = "owner/personlist"

# The steps no run here can take, by what their command begins with, and why; an action (uses:) is
# GitHub's to run, and left out for that.
LEFT_OUT = [
    (r"cmake --preset vs20\d\d$", "MSVC's configure: inventory.windows_host configures as the Visual Studio "
                                 "presets do, under Windows's CMake"),
    (r"cmake --build --preset vs20\d\d$", "MSVC's build, which only a Windows machine runs; its executable is stood in "
                                         "for here"),
    (r"ctest --preset vs20\d\d ", "the tests on Windows itself, which only a Windows machine runs"),
    (r"python bench/windows\.py ", "the benchmark on Windows itself: bench.windows_smoke runs it under Wine"),
    (r"bash \.ci/run$", "CI here, which is .ci/run"),
    (r"apt-get ", "a Linux container's own packages"),
    (r"cmake --preset (release|test) ", "the README's commands, which .ci/run runs here"),
    (r"sha256sum -c ", "the publish job's check of the checksum: run here on the checksum the build job's step wrote"),
    (r"zip=\$\(ls ", "the release's upload to GitHub (gh release create)"),
]

failures = []


def check(label, condition, detail=""):
    print(("ok    " if condition else "FAIL  ") + label + (f": {detail}" if detail and not condition else ""))
    if not condition:
        failures.append(label)


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"project\(personlist VERSION ([0-9.]+)", file.read()).group(1)


def stand_in_executable():
    """What as_hosted.cmake writes as MSVC's personlist.exe, stated there alone."""
    with open(AS_HOSTED, encoding="utf-8") as file:
        found = re.search(r'set\(STAND_IN_EXECUTABLE "(.*)"\)', file.read())
    return found.group(1).encode()


def copy_of_tree(folder):
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            capture_output=True, text=True, check=True).stdout.split()
    shutil.rmtree(folder, ignore_errors=True)
    for name in listed:
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(folder, name))


def left_out_why(step):
    if step["run"] is None:
        return "an action, GitHub's to run"
    first = workflows.commands(step["run"], step["shell"])[0]
    return next((why for pattern, why in LEFT_OUT if re.match(pattern, first)), None)


class Job:
    """One job of a workflow for one entry of its matrix, run in a copy of the tree of its own."""

    def __init__(self, work, label, args, on_windows):
        self.folder = os.path.join(work, re.sub(r"\W+", "-", label))
        self.tree = os.path.join(self.folder, "checkout")
        self.temp = os.path.join(self.folder, "runner-temp")
        self.log = os.path.join(self.folder, "calls.log")
        self.args, self.on_windows, self.label = args, on_windows, label
        self.steps = []  # the words of each -P command it ran
        copy_of_tree(self.tree)
        os.makedirs(self.temp)

    def env(self, job_env):
        path = (lambda p: windows_path(p, True)) if self.on_windows else os.path.abspath
        return dict(job_env, PWD=path(self.tree), RUNNER_TEMP=path(self.temp), GITHUB_REPOSITORY=REPOSITORY,
                    NUMBER_OF_PROCESSORS="2")

    def cmake(self, words):
        """Runs a `cmake ... -P script` command as the step gives it, under the job's system's CMake,
        with what would start other programs logged: (status, what it said, the script)."""
        at = words.index("-P")
        script = words[at + 1]
        defines = [*words[1:at], *words[at + 2:]]
        where = windows_path if self.on_windows else os.path.abspath
        cmake = [*self.args.emulator, os.path.abspath(self.args.cmake_exe)] if self.on_windows else ["cmake"]
        done = subprocess.run([*cmake, *defines, f"-DSCRIPT={script}", f"-DLOG={where(self.log)}", "-P",
                               where(AS_HOSTED)], cwd=self.tree, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace"), script

    def calls(self):
        with open(self.log, encoding="utf-8") as file:
            return file.read().splitlines()


def defined(words, name):
    return next((w.split("=", 1)[1] for w in words if w.startswith(f"-D{name}=")), None)


def with_define(words, name, value):
    return [f"-D{name}={value}" if w.startswith(f"-D{name}=") else w for w in words]


def host_path(job, path):
    """Where a path a step names (relative to the checkout, or a Windows one of this machine) lies."""
    if re.match(r"^Z:", path):
        return path[2:].replace("\\", "/")
    return os.path.join(job.tree, path)


def check_build_twice(job, words, said):
    calls = job.calls()
    preset = defined(words, "PRESET")
    configures = [c for c in calls if " | -B | " in c]
    builds = [c for c in calls if " | --build | " in c]
    packs = [c for c in calls if "cpack" in c]
    check(f"{job.label}: build_twice says the build is for Windows", "the build is for Windows" in said, said[-600:])
    check(f"{job.label}: two configures, each as the preset {preset} configures",
          len(configures) == 2 and all(f"--preset | {preset}" in c for c in configures), str(configures))
    check(f"{job.label}: two builds of the program, each in Release alone", len(builds) == 2 and all(
        "--config | Release | --target | personlist" in c for c in builds), str(builds))
    check(f"{job.label}: two ZIPs packed, each in Release",
          len(packs) == 2 and all(c.endswith("-G | ZIP | -C | Release") for c in packs), str(packs))
    keep = host_path(job, defined(words, "KEEP"))
    check(f"{job.label}: the first ZIP is kept where the job packs",
          os.path.exists(os.path.join(keep, f"personlist-{version()}-win64.zip")), keep)


def check_release_files(job, words, said):
    package_dir = defined(words, "PACKAGE_DIR")
    if package_dir is None:
        check(f"{job.label}: the tag that names the version passes", "names the version" in said, said)
        return
    package = f"personlist-{version()}-win64.zip"
    folder = host_path(job, package_dir)
    with open(os.path.join(folder, package + ".sha256"), "rb") as file:
        line = file.read()
    check(f"{job.label}: the checksum is one line that ends in a line feed alone",
          line.count(b"\n") == 1 and line.endswith(b"\n") and b"\r" not in line, repr(line))
    if shutil.which("sha256sum"):
        verified = subprocess.run(["sha256sum", "-c", package + ".sha256"], cwd=folder, capture_output=True)
        check(f"{job.label}: sha256sum -c accepts it, as the publish job runs it", verified.returncode == 0,
              (verified.stdout + verified.stderr).decode())


def check_release_notes(job, words, said):
    folder = host_path(job, defined(words, "PACKAGE_DIR"))
    for name, says in (("notes-with-provenance.md", f"gh attestation verify personlist-{version()}-win64.zip -R "
                                                    f"{REPOSITORY}"),
                       ("notes-without-provenance.md", "carries no build provenance")):
        path = os.path.join(folder, name)
        text = open(path, "rb").read() if os.path.exists(path) else b""
        check(f"{job.label}: {name} says how to check the download, and {says!r}",
              says.encode() in text and b".sha256" in text and b"\r" not in text, repr(text[:300]))


def check_shipped(job, words, said):
    check(f"{job.label}: the package holds the tested executable", "is the one the tests ran" in said, said[-600:])


CHECKS = {"tests/reproducible/build_twice.cmake": check_build_twice, "cmake/release_files.cmake": check_release_files,
          "cmake/release_notes.cmake": check_release_notes, "cmake/shipped_is_tested.cmake": check_shipped}


def wrong_inputs(job, step_words):
    """Each script's wrong input, given as the step gives the rest: it stops, and says what is wrong."""
    for words in step_words:
        script = words[words.index("-P") + 1]
        if script == "cmake/release_files.cmake" and defined(words, "PACKAGE_DIR") is None:
            status, said, _ = job.cmake(with_define(words, "TAG", "v0.0.0"))
            check(f"{job.label}: a tag that names another version stops the release, and says so",
                  status != 0 and "does not name the version" in said and "Nothing was released" in said, said)
        elif script == "cmake/release_files.cmake":
            os.makedirs(os.path.join(job.tree, "no-zip"))
            status, said, _ = job.cmake(with_define(words, "PACKAGE_DIR", "no-zip"))
            check(f"{job.label}: a folder with no ZIP stops the checksum step, and names the ZIP",
                  status != 0 and f"personlist-{version()}-win64.zip" in said, said)
        elif script == "cmake/shipped_is_tested.cmake":
            other = os.path.join(job.tree, "other.exe")
            with open(other, "wb") as file:
                file.write(b"an executable no test ran\n")
            status, said, _ = job.cmake(with_define(words, "TESTED", "other.exe"))
            sums = re.findall(r"SHA-256\s+([0-9a-f]{64})", said)
            check(f"{job.label}: a package whose executable is not the tested one stops the job, naming both hashes",
                  status != 0 and "not the one the tests ran" in said and len(set(sums)) == 2, said)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake-exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    skip_unless_installed(args.cmake_exe)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tag = f"v{version()}"
    context = {"github.ref_name": tag, "github.token": "a stand-in token", "github.event.repository.private": "false"}
    every = list(workflows.steps(workflows.load(), context))

    jobs, left_out, ran = {}, [], 0
    for step in every:
        label = f"{step['workflow']} {step['job']}" + (f" ({step['matrix']['preset']})" if "preset" in step["matrix"]
                                                        else "")
        why = left_out_why(step)
        if why:
            left_out.append(f"{label}: {step['name']}: {why}")
            if step["run"] and re.match(r"cmake --build --preset (vs20\d\d)$", step["run"].strip()):
                # The preset's build, stood in for: its executable, which the tests ran.
                if label not in jobs:
                    jobs[label] = Job(work, label, args, step["on_windows"])
                job = jobs[label]
                preset = step["run"].split()[-1]
                tested = os.path.join(job.tree, "build", preset, "Release", "personlist.exe")
                os.makedirs(os.path.dirname(tested), exist_ok=True)
                with open(tested, "wb") as file:
                    file.write(stand_in_executable())
            continue
        commands = workflows.commands(step["run"], step["shell"])
        if not all(re.match(r"cmake .* -P \S+$", c) for c in commands):
            check(f"{label}: {step['name']}: a step this test neither runs nor says it leaves out", False,
                  step["run"])
            continue
        if label not in jobs:
            jobs[label] = Job(work, label, args, step["on_windows"])
        job = jobs[label]
        for command in commands:
            words = workflows.words(command, step["shell"], job.env(step["env"]))
            status, said, script = job.cmake(words)
            ran += 1
            check(f"{label}: {step['name']}: ends well", status == 0, said[-1500:])
            if status == 0 and script in CHECKS:
                CHECKS[script](job, words, said)
            job.steps.append(words)
    for job in jobs.values():
        wrong_inputs(job, job.steps)

    print(f"      ran {ran} -P steps of the workflows; left out, each with why:")
    for line in left_out:
        print(f"        {line}")
    check("the workflows have -P steps to run", ran > 0)
    if failures:
        sys.exit(f"{len(failures)} failed")
    print("all passed")


if __name__ == "__main__":
    main()
