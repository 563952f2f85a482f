"""bench/results/results.json's form: nested objects one field a line, and each sample, row or other
object of plain values on a line of its own, so that a person can diff two runs' files."""
import json


def members(value):
    return value.values() if isinstance(value, dict) else value if isinstance(value, list) else ()


def flat(value):
    """Plain values, or a container of them (a sample, a program's command and environment)."""
    return all(not any(isinstance(m, (dict, list)) for m in members(v)) for v in members(value))


def dumps(value, indent=""):
    if not isinstance(value, (dict, list)) or flat(value):
        return json.dumps(value, ensure_ascii=False)
    inner = indent + " "
    if isinstance(value, dict):
        items = [f"{inner}{json.dumps(k, ensure_ascii=False)}: {dumps(v, inner)}" for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + indent + "}"
    return "[\n" + ",\n".join(inner + dumps(v, inner) for v in value) + "\n" + indent + "]"


def write(path, results):
    path.write_text(dumps(results) + "\n", encoding="utf-8")
