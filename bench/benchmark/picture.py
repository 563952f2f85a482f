"""The benchmark's pictures, SVG drawn with the standard library alone: bars of the median wall
time (log scale) and peak resident memory of every program, slowest at the top, personlist in
bold; and lines of a figure against the number of records, both on logarithmic axes."""
import math
from xml.sax.saxutils import escape

COLOURS = {"personlist": "#d62728", "floor": "#7f7f7f", "peer": "#1f77b4"}
ROW, TOP, LABELS, TIME_WIDTH, PEAK_WIDTH, GAP = 20, 44, 400, 440, 280, 40
# The lines' plot, and a colour for each line in turn.
PLOT_LEFT, PLOT_WIDTH, PLOT_HEIGHT = 70, 560, 360
LINE_COLOURS = ("#d62728", "#7f7f7f", "#1f77b4", "#2ca02c", "#9467bd")


def ticks(low, high):
    """1, 2 and 5 times each power of ten from `low` to `high`."""
    decades = range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
    return [m * 10.0**d for d in decades for m in (1, 2, 5) if low <= m * 10.0**d <= high]


def bars(rows, title):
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


def lines(series, title, x_label, y_label):
    """{name: [(x, y), ...]} as a line each, the first in bold, both axes logarithmic."""
    xs = [x for points in series.values() for x, _ in points]
    ys = [y for points in series.values() for _, y in points]
    decade = (10 ** math.floor(math.log10(min(xs))), 10 ** math.ceil(math.log10(max(xs))))
    low, high = 10 ** math.floor(math.log10(min(ys))), 10 ** math.ceil(math.log10(max(ys)))
    bottom = TOP + PLOT_HEIGHT

    def at(x, y):
        return (PLOT_LEFT + PLOT_WIDTH * math.log(x / decade[0]) / math.log(decade[1] / decade[0]),
                bottom - PLOT_HEIGHT * math.log(y / low) / math.log(high / low))

    def text(x, y, words, anchor="middle", extra=""):
        return f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}"{extra}>{escape(words)}</text>'

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{PLOT_LEFT + PLOT_WIDTH + 260}" '
           f'height="{bottom + 60}" font-family="sans-serif" font-size="12">',
           '<rect width="100%" height="100%" fill="white"/>', text(PLOT_LEFT + PLOT_WIDTH / 2, 20, title,
                                                                     extra=' font-size="15"')]
    for x in [10.0**d for d in range(round(math.log10(decade[0])), round(math.log10(decade[1])) + 1)]:
        left, _ = at(x, low)
        out += [f'<line x1="{left:.1f}" y1="{TOP}" x2="{left:.1f}" y2="{bottom}" stroke="#ddd"/>',
                text(left, bottom + 16, f"10^{round(math.log10(x))}")]
    for y in ticks(low, high):
        _, top = at(decade[0], y)
        out += [f'<line x1="{PLOT_LEFT}" y1="{top:.1f}" x2="{PLOT_LEFT + PLOT_WIDTH}" y2="{top:.1f}" stroke="#ddd"/>',
                text(PLOT_LEFT - 6, top + 4, f"{y:g}", "end")]
    for i, (name, points) in reversed(list(enumerate(series.items()))):  # the first drawn last, on top
        colour, width = LINE_COLOURS[i % len(LINE_COLOURS)], 3 if i == 0 else 1.5
        placed = [at(*point) for point in points]
        out += [f'<polyline points="{" ".join(f"{x:.1f},{y:.1f}" for x, y in placed)}" fill="none" '
                f'stroke="{colour}" stroke-width="{width}"/>']
        out += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{width + 1}" fill="{colour}"/>' for x, y in placed]
        out += [f'<rect x="{PLOT_LEFT + PLOT_WIDTH + 20}" y="{TOP + 20 * i}" width="12" height="12" fill="{colour}"/>',
                text(PLOT_LEFT + PLOT_WIDTH + 38, TOP + 20 * i + 10, name, "start",
                     ' font-weight="bold"' if i == 0 else "")]
    out += [text(PLOT_LEFT + PLOT_WIDTH / 2, bottom + 36, x_label + ", log scale"),
            text(16, TOP + PLOT_HEIGHT / 2, y_label + ", log scale", extra=f' transform="rotate(-90 16 '
                                                                          f'{TOP + PLOT_HEIGHT / 2})"')]
    return "\n".join(out + ["</svg>"]) + "\n"
