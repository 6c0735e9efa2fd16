#!/usr/bin/env python3
"""Draws wall time against the round trip to the server, one panel per table, from the
OUT.json files bench/distance.py writes. Each point is the median of its runs, with a bar from
the lowest to the highest run; the time axis is logarithmic, since the per-row floor grows a
hundred times past the others. Needs matplotlib (Debian: python3-matplotlib).

Usage: /usr/bin/python3 bench/plot-distance.py [--out docs/benchmark-distance.png] OUT [OUT ...]
"""

import argparse
import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {"floor": "per-row floor (one UPDATE a round trip)",
          "batched": "per-row-commit floor (100 autocommitted UPDATEs a request)",
          "transacted": "batched-transaction floor (BEGIN, 100 UPDATEs, COMMIT a request)",
          "program": "codbarras --run", "fill": "program, its libraries",
          "set": "one set-based UPDATE (lower bound, not the program)"}
COLOURS = {"floor": "tab:red", "batched": "tab:orange", "transacted": "tab:purple",
           "program": "tab:blue", "fill": "tab:green", "set": "tab:grey"}
SHAPES = {"narrow": "narrow table", "shop": "shop's catalogue"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="OUT of bench/distance.py (without .json)")
    parser.add_argument("--out", default="docs/benchmark-distance.png")
    arguments = parser.parse_args()

    panels = []
    for name in arguments.results:
        data = json.loads(Path(name).with_suffix(".json").read_text())
        for rows, by_rtt in data["results"].items():
            panels.append((data, int(rows), by_rtt))
    figure, axes = plt.subplots(1, len(panels), figsize=(5.5 * len(panels), 6), squeeze=False)
    for axis, (data, rows, by_rtt) in zip(axes[0], panels):
        table = data["tables"][str(rows)]
        for variant, label in LABELS.items():
            points = [(float(rtt), figures[variant]) for rtt, figures in by_rtt.items()
                      if "wall" in figures.get(variant, {})]
            if not points:
                continue
            xs = [rtt for rtt, _ in points]
            ys = [figures["wall"] for _, figures in points]
            low = [y - figures["wall min"] for y, (_, figures) in zip(ys, points)]
            high = [figures["wall max"] - y for y, (_, figures) in zip(ys, points)]
            axis.errorbar(xs, ys, yerr=[low, high], color=COLOURS[variant], marker="o",
                          capsize=3, label=label)
        axis.set_yscale("log")
        axis.set_xlabel("round trip to the server (ms)")
        axis.set_ylabel("wall time (s)")
        axis.set_title(f"{SHAPES[data['shape']]}: {table['waiting']:,} waiting of {rows:,} rows\n"
                       f"({data['commit']} commits)")
        axis.grid(True, which="both", alpha=0.3)
    handles, labels = axes[0][0].get_legend_handles_labels()
    figure.legend(handles, labels, fontsize=9, loc="lower center", ncol=3)
    figure.suptitle("Fill run against the round trip (medians; bars: lowest to highest run)")
    figure.tight_layout(rect=(0, 0.1, 1, 1))
    figure.savefig(arguments.out, dpi=100)
    print("wrote", arguments.out)


if __name__ == "__main__":
    main()
