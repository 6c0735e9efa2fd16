#!/usr/bin/env python3
"""Draws the benchmark's memory figure: peak resident memory against the table's size, for
the program and the floor.

Reads one or more OUT.json as bench/run.py writes them (a narrow run and a shop run, say)
and draws one PNG with two panels: peak memory against the size of the SELECT's answer, and
against the number of rows. Each point is the median of its runs, with a bar from the lowest
to the highest run; a table of no rows is drawn as a dashed line (the start-up size). Needs
matplotlib (Debian: python3-matplotlib, for the system's /usr/bin/python3).

Usage: /usr/bin/python3 bench/plot.py [--out docs/benchmark.png] docs/benchmark [docs/benchmark-shop ...]
"""

import argparse
import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {"floor": "floor (stored result)", "fill": "program, its libraries",
          "program": "codbarras --run", "window": "a press in the window"}
COLOURS = {"floor": "tab:red", "fill": "tab:green", "program": "tab:blue", "window": "tab:purple"}
MARKERS = {"narrow": "o", "shop": "*"}
SHAPES = {"narrow": "narrow rows", "shop": "shop's catalogue"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="OUT of bench/run.py (without .json)")
    parser.add_argument("--out", default="docs/benchmark.png")
    arguments = parser.parse_args()

    figure, axes = plt.subplots(1, 2, figsize=(14, 6.5))
    panels = [(axes[0], "answer MiB", "size of the SELECT's answer (MiB)"),
              (axes[1], "rows", "rows in produto")]
    drawn_fixed = set()
    for name in arguments.results:
        data = json.loads(Path(name).with_suffix(".json").read_text())
        shape = data.get("shape", "narrow")
        tables = data.get("tables", {})
        results = {int(rows): variants for rows, variants in data["results"].items()}
        for variant, label in LABELS.items():
            sizes = [rows for rows in sorted(results) if variant in results[rows]]
            if not sizes:
                continue
            for axis, key, _ in panels:
                points = [rows for rows in sizes if rows > 0]
                if points:
                    xs = [rows if key == "rows" else tables[str(rows)]["answer MiB"]
                          for rows in points]
                    ys = [results[rows][variant]["rss"] for rows in points]
                    low = [results[rows][variant].get("rss min", y) for rows, y in zip(points, ys)]
                    high = [results[rows][variant].get("rss max", y) for rows, y in zip(points, ys)]
                    axis.errorbar(xs, ys, yerr=[[y - lo for y, lo in zip(ys, low)],
                                                [hi - y for y, hi in zip(ys, high)]],
                                  color=COLOURS[variant], marker=MARKERS[shape],
                                  markersize=12 if shape == "shop" else 6, capsize=3,
                                  linestyle="-" if shape == "narrow" else "none",
                                  label=f"{label}, {SHAPES[shape]}")
                if 0 in results and variant in results[0] and (axis, variant) not in drawn_fixed:
                    drawn_fixed.add((axis, variant))
                    axis.axhline(results[0][variant]["rss"], color=COLOURS[variant],
                                 linestyle="--", linewidth=1, alpha=0.6,
                                 label=f"{label}, empty table")
    for axis, _, title in panels:
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel(title)
        axis.set_ylabel("peak resident memory (MiB)")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_title("Peak memory against the data the SELECT sends")
    axes[1].set_title("Peak memory against the rows")
    handles, labels = axes[1].get_legend_handles_labels()
    figure.legend(handles, labels, fontsize=9, loc="lower center", ncol=3)
    figure.suptitle("Fill run: peak resident memory, program against the floor "
                    "(medians; bars: lowest to highest run)")
    figure.tight_layout(rect=(0, 0.13, 1, 1))
    figure.savefig(arguments.out, dpi=100)
    print("wrote", arguments.out)


if __name__ == "__main__":
    main()
