"""The figures and tables that the report's sections share: a finding with its interval, the
programs' table and the least limits' table."""


def number(value, unit):
    if value is None:
        return "none"
    if unit == "×":
        return f"{value:.3f}×"
    if unit == "MiB":
        return f"{value:.1f} MiB" if isinstance(value, float) else f"{value} MiB"
    if unit == "ms":
        return f"{value:+.2f} ms"
    return f"{value:.0f}" if isinstance(value, float) else str(value)


def figure_text(found, unit):
    """"1.020× (0.981–1.062, 31 pairs)", or the value alone for one measurement."""
    text = number(found["value"], unit)
    if found["n"] > 1:
        what = found.get("of", "pairs")
        if found["low"] is not None:
            low, high = (number(found[end], unit).rstrip("×").removesuffix(" MiB").removesuffix(" ms")
                         for end in ("low", "high"))
            text += f" ({low}–{high}, {found['n']} {what})"
        else:
            text += f" ({found['n']} {what}, too few for an interval)"
    if found.get("detail"):
        text += f"; {found['detail']}"
    return text


def program_table(rows):
    """The programs, fastest first, personlist in bold; their time over the floor's where a row
    has one."""
    with_floor = rows[0]["x_floor"] is not None
    floor = " × huge-page floor |" if with_floor else ""
    lines = [f"| program | median wall (s) | × personlist |{floor} peak resident (MiB) | minor faults | runs |",
             "|---|---|---|" + ("---|" if with_floor else "") + "---|---|---|"]
    for r in sorted(rows, key=lambda r: r["median_s"]):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        floor = f" {r['x_floor']:.2f} |" if with_floor else ""
        lines.append(f"| {name} | {r['median_s']:.4f} | {r['x_personlist']:.2f} |{floor} {r['peak_mib']:.1f} | "
                     f"{r['minor_faults']} | {r['runs']} |")
    return lines


def limits_table(rows, kinds, lowest, highest):
    def mib(value):
        return f"> {highest}" if value is None else str(value)

    lines = ["| program | " + " | ".join(kinds) + " |", "|---|" + "---|" * len(kinds)]
    rows = [r for r in rows if "least_limits_mib" in r]  # a smoke run bisects personlist's alone
    for r in sorted(rows, key=lambda r: r["least_limits_mib"][kinds[0]] or 1e9):
        name = f"**{r['name']}**" if r["kind"] == "personlist" else r["name"]
        lines.append(f"| {name} | " + " | ".join(mib(r["least_limits_mib"][k]) for k in kinds) + " |")
    return lines
