"""The page layer's tuned defaults, read from src/platform/tuning.hpp, where alone they are
written: the tuning leg marks them and judges every other value against them."""
import re
from pathlib import Path

HEADER = Path(__file__).resolve().parent.parent / "src" / "platform" / "tuning.hpp"
DEFINE = re.compile(r"^#define (PERSONLIST_\w+) (?:\(std::size_t\{(\d+)\} << (\d+)\)|(\d+))$", re.MULTILINE)


def defaults(header=HEADER):
    """{macro: value}: sizes in bytes, switches as 0 or 1."""
    out = {}
    for name, number, shift, plain in DEFINE.findall(header.read_text(encoding="utf-8")):
        out[name] = int(number) << int(shift) if number else int(plain)
    return out
