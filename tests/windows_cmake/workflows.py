"""The hosted workflows (.github/workflows/*.yml) as data, and each step of each job as it runs for
each entry of the job's matrix: its shell, and its command with the workflow's expressions put in.
YAML as these files write it (block mappings and sequences, plain and quoted scalars, `|` blocks,
flow sequences of scalars, comments), read by hand: the Python that runs the tests has no YAML
library of its own, and a file this reader cannot read stops it, naming the line.
"""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDER = os.path.join(ROOT, ".github", "workflows")


class Unreadable(Exception):
    pass


def _strip_comment(line):
    quote = None
    for at, char in enumerate(line):
        if quote:
            if char == quote:
                quote = None
        elif char in "\"'":
            quote = char
        elif char == "#" and (at == 0 or line[at - 1] == " "):
            return line[:at].rstrip()
    return line.rstrip()


def _scalar(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "\"'":
        return text[1:-1]
    if text.startswith("[") and text.endswith("]"):
        return [_scalar(item) for item in text[1:-1].split(",") if item.strip()]
    return text


def parse(text, name="<text>"):
    raw = text.splitlines()
    position = [0]

    def significant():
        while position[0] < len(raw):
            line = _strip_comment(raw[position[0]])
            if line.strip():
                return len(line) - len(line.lstrip()), line.strip()
            position[0] += 1
        return None

    def block(indent):
        """A `|` block: the lines deeper than `indent`, dedented, each ending in a line feed."""
        lines = []
        depth = None
        while position[0] < len(raw):
            line = raw[position[0]]
            if line.strip():
                here = len(line) - len(line.lstrip())
                if here <= indent:
                    break
                depth = here if depth is None else depth
                lines.append(line[depth:])
            else:
                lines.append("")
            position[0] += 1
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines) + "\n"

    def value_after(indent, rest):
        if rest in ("|", "|-"):
            return block(indent)
        if rest == "":
            found = significant()
            if found is None or found[0] <= indent and not (found[0] == indent and found[1].startswith("- ")):
                return None
            return node(found[0])
        return _scalar(rest)

    def node(indent):
        found = significant()
        if found is None:
            return None
        here, content = found
        if content.startswith("- ") or content == "-":
            items = []
            while True:
                found = significant()
                if found is None or found[0] != indent or not (found[1].startswith("- ") or found[1] == "-"):
                    return items
                position[0] += 1
                rest = found[1][2:].strip()
                if re.match(r"^[\w.-]+:( |$)", rest):
                    # A mapping begun on the item's own line, its keys two deeper than the dash.
                    raw[position[0] - 1] = " " * (indent + 2) + rest
                    position[0] -= 1
                    items.append(node(indent + 2))
                else:
                    items.append(value_after(indent, rest))
        mapping = {}
        while True:
            found = significant()
            if found is None or found[0] != indent:
                return mapping
            key, colon, rest = found[1].partition(":")
            if not colon or (rest and not rest.startswith(" ")):
                raise Unreadable(f"{name}:{position[0] + 1}: not a key and its value: {found[1]!r}")
            position[0] += 1
            mapping[_scalar(key)] = value_after(indent, rest.strip())

    return node(0)


def load():
    """{file name: workflow} of every workflow."""
    out = {}
    for name in sorted(os.listdir(FOLDER)):
        if name.endswith((".yml", ".yaml")):
            with open(os.path.join(FOLDER, name), encoding="utf-8") as file:
                out[name] = parse(file.read(), name)
    return out


def expressions(text, context):
    """`text` with each ${{ ... }} put in from `context` (matrix.X, github.X, env.X); one it cannot
    put in stops the reading, naming it."""
    def put(match):
        words = match.group(1).strip()
        if words not in context:
            raise Unreadable(f"no value here for the expression ${{{{ {words} }}}}")
        return str(context[words])
    return re.sub(r"\$\{\{(.*?)\}\}", put, text)


def steps(workflows, context):
    """Each step of each job for each entry of its matrix: a dict of the workflow, the job, the
    matrix entry, whether the job runs on Windows, the step's shell, name and its command (None for
    an action), and the job's environment. `context` gives the github.X values."""
    for workflow_name, workflow in workflows.items():
        for job_name, job in (workflow.get("jobs") or {}).items():
            matrix = ((job.get("strategy") or {}).get("matrix") or {})
            entries = matrix.get("include") or [{}]
            for entry in entries:
                values = dict(context, **{f"matrix.{k}": v for k, v in entry.items()})
                runs_on = expressions(str(job.get("runs-on", "")), values)
                on_windows = runs_on.startswith("windows")
                env = {k: expressions(str(v), values) for k, v in (job.get("env") or {}).items()}
                for step in job.get("steps") or []:
                    shell = step.get("shell") or ("pwsh" if on_windows else "bash")
                    command = step.get("run")
                    yield {"workflow": workflow_name, "job": job_name, "matrix": entry, "on_windows": on_windows,
                           "shell": shell, "name": step.get("name") or step.get("uses"), "uses": step.get("uses"),
                           "run": None if command is None else expressions(command, values), "env": env}


def commands(run, shell):
    """The commands of a step's text, one a line, its continuations joined (a backtick in pwsh, a
    backslash in bash, at the line's end)."""
    mark = "`" if shell == "pwsh" else "\\"
    out, pending = [], ""
    for line in run.splitlines():
        stripped = line.rstrip()
        if stripped.endswith(mark):
            pending += stripped[:-1].strip() + " "
            continue
        whole = (pending + stripped.strip()).strip()
        pending = ""
        if whole:
            out.append(whole)
    return out


def words(command, shell, env):
    """A command split into its words as its shell would split it, with $env:NAME (pwsh) or $NAME
    (bash) and $PWD put in from `env`. (Single quotes, which put nothing in, are not used.)"""
    out, word, quote, at, had = [], "", None, 0, False
    variable = r"\$env:(\w+)|\$(PWD)\b" if shell == "pwsh" else r"\$\{?(\w+)\}?"

    def expand(text):
        def put(match):
            name = next(group for group in match.groups() if group)
            if name not in env:
                raise Unreadable(f"no value here for ${name} in {command!r}")
            return env[name]
        return re.sub(variable, put, text)

    while at < len(command):
        char = command[at]
        if quote:
            if char == quote:
                quote = None
            else:
                word += char
        elif char in "\"'":
            quote, had = char, True
        elif char == " ":
            if word or had:
                out.append(word)
            word, had = "", False
        else:
            word += char
        at += 1
    if word or had:
        out.append(word)
    if quote:
        raise Unreadable(f"a quote left open in {command!r}")
    return [expand(w) for w in out]
