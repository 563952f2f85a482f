"""The benchmark's picture, an SVG drawn with the standard library alone: the median wall time (log
scale) and peak resident memory of every program, slowest at the top, personlist in bold."""
import math
from xml.sax.saxutils import escape

COLOURS = {"personlist": "#d62728", "floor": "#7f7f7f", "peer": "#1f77b4"}
ROW, TOP, LABELS, TIME_WIDTH, PEAK_WIDTH, GAP = 20, 44, 400, 440, 280, 40


def of_results(results):
    """The picture of a run of bench/run.py: the native programs and the Windows executables."""
    rows = list(results["main"]["rows"]) if "main" in results else []
    rows += [dict(r, name=f"{r['name']} (Wine)") for r in results.get("wine", {}).get("rows", [])]
    return svg(rows, f"Ten million appends and the 892-byte line ({results['machine']['date']})") if rows else None


def ticks(low, high):
    """1, 2 and 5 times each power of ten from `low` to `high`."""
    decades = range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
    return [m * 10.0**d for d in decades for m in (1, 2, 5) if low <= m * 10.0**d <= high]


def svg(rows, title):
    rows = sorted(rows, key=lambda r: r["median_s"], reverse=True)
    low = 10 ** math.floor(math.log10(min(r["median_s"] for r in rows)))
    high = 10 ** math.ceil(math.log10(max(r["median_s"] for r in rows)))
    step = int(next(s for s in ticks(1, 1e6) if max(r["peak_mib"] for r in rows) / s <= 6))
    peak = step * math.ceil(max(r["peak_mib"] for r in rows) / step)
    peak_left, bottom = LABELS + TIME_WIDTH + GAP, TOP + ROW * len(rows)

    def time_x(seconds):
        return LABELS + TIME_WIDTH * math.log(seconds / low) / math.log(high / low)

    def peak_x(mib):
        return peak_left + PEAK_WIDTH * mib / peak

    def text(x, y, words, anchor="middle", extra=""):
        return f'<text x="{x:.1f}" y="{y}" text-anchor="{anchor}"{extra}>{escape(words)}</text>'

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{peak_left + PEAK_WIDTH + 20}" height="{bottom + 64}" '
           'font-family="sans-serif" font-size="12">', '<rect width="100%" height="100%" fill="white"/>',
           text((peak_left + PEAK_WIDTH) / 2, 20, title, extra=' font-size="15"')]
    grid = [(time_x(t), f"{t:g}") for t in ticks(low, high)] + [(peak_x(m), f"{m:g}") for m in range(0, peak + 1, step)]
    for x, label in grid:
        out += [f'<line x1="{x:.1f}" y1="{TOP - 4}" x2="{x:.1f}" y2="{bottom}" stroke="#ddd"/>',
                text(x, bottom + 14, label)]
    for i, r in enumerate(rows):
        y, bold = TOP + ROW * i, ' font-weight="bold"' if r["kind"] == "personlist" else ""
        out += [text(LABELS - 8, y + 14, r["name"], "end", bold),
                f'<rect x="{LABELS}" y="{y + 3}" width="{time_x(r["median_s"]) - LABELS:.1f}" height="{ROW - 6}" '
                f'fill="{COLOURS[r["kind"]]}"/>',
                f'<rect x="{peak_left}" y="{y + 3}" width="{peak_x(r["peak_mib"]) - peak_left:.1f}" '
                f'height="{ROW - 6}" fill="{COLOURS[r["kind"]]}"/>']
    out += [text(LABELS + TIME_WIDTH / 2, bottom + 32, "median wall time (s), log scale"),
            text(peak_left + PEAK_WIDTH / 2, bottom + 32, "peak resident memory (MiB)")]
    for i, (kind, words) in enumerate((("personlist", "personlist"), ("floor", "floor"), ("peer", "other programs"))):
        out += [f'<rect x="{LABELS + 130 * i}" y="{bottom + 44}" width="12" height="12" fill="{COLOURS[kind]}"/>',
                text(LABELS + 130 * i + 18, bottom + 54, words, "start")]
    return "\n".join(out + ["</svg>"]) + "\n"
