#!/usr/bin/env python3
"""Draws the press against the floors of both ways to commit: one row of panels per OUT.json
of bench/distance.py (durable commits, lazy commits), one panel per table size, and in each
panel the median wall time of every variant at every round trip, with a bar from the lowest
to the highest run. The time axis is logarithmic, since the set-based UPDATE is a hundred
times below the floors. Needs matplotlib (Debian: python3-matplotlib).

Usage: /usr/bin/python3 bench/plot-commits.py [--out docs/benchmark-commits.png] OUT [OUT ...]
"""

import argparse
import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {"floor": "per-row floor, one UPDATE a request",
          "batched": "per-row floor: 100 autocommitted UPDATEs a request",
          "transacted": "batched-transaction floor: BEGIN, 100 UPDATEs, COMMIT a request",
          "program": "codbarras --run",
          "set": "one set-based UPDATE (lower bound, not the program)"}
COLOURS = {"floor": "tab:red", "batched": "tab:orange", "transacted": "tab:purple",
           "program": "tab:blue", "set": "tab:grey"}
COMMITS = {"durable": "durable commits (innodb_flush_log_at_trx_commit=1)",
           "lazy": "lazy commits (innodb_flush_log_at_trx_commit=2)"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="OUT of bench/distance.py (without .json)")
    parser.add_argument("--out", default="docs/benchmark-commits.png")
    arguments = parser.parse_args()

    series = [json.loads(Path(name).with_suffix(".json").read_text())
              for name in arguments.results]
    columns = max(len(data["results"]) for data in series)
    figure, axes = plt.subplots(len(series), columns, figsize=(6.5 * columns, 4.6 * len(series)),
                                squeeze=False)
    for row, data in enumerate(series):
        for column, (rows, by_rtt) in enumerate(data["results"].items()):
            axis = axes[row][column]
            rtts = list(by_rtt)
            variants = [name for name in LABELS
                        if any("wall" in by_rtt[rtt].get(name, {}) for rtt in rtts)]
            width = 0.8 / len(variants)
            for index, name in enumerate(variants):
                xs, ys, low, high = [], [], [], []
                for position, rtt in enumerate(rtts):
                    figures = by_rtt[rtt].get(name, {})
                    if "wall" not in figures:
                        continue
                    xs.append(position + (index - (len(variants) - 1) / 2) * width)
                    ys.append(figures["wall"])
                    low.append(figures["wall"] - figures["wall min"])
                    high.append(figures["wall max"] - figures["wall"])
                axis.bar(xs, ys, width, yerr=[low, high], capsize=3, color=COLOURS[name],
                         label=LABELS[name])
                for x, y, top in zip(xs, ys, high):
                    axis.annotate(f"{y:.2f}", (x, y + top), textcoords="offset points",
                                  xytext=(0, 3), ha="center", fontsize=7)
            axis.set_yscale("log")
            axis.set_xticks(range(len(rtts)))
            axis.set_xticklabels(["loopback" if float(rtt) == 0 else f"{rtt} ms relay"
                                  for rtt in rtts])
            axis.set_ylabel("wall time (s)")
            axis.set_title(f"{int(rows):,} products, {COMMITS[data['commit']]}", fontsize=10)
            axis.grid(True, axis="y", which="both", alpha=0.3)
    handles, labels = {}, {}
    for axis in axes.flat:
        for handle, label in zip(*axis.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    figure.legend(list(handles.values()), list(handles), fontsize=9, loc="lower center",
                  ncol=2)
    figure.suptitle("The press against the floors (medians of alternating runs; "
                    "bars: lowest to highest run)")
    figure.tight_layout(rect=(0, 0.09, 1, 1))
    figure.savefig(arguments.out, dpi=100)
    print("wrote", arguments.out)


if __name__ == "__main__":
    main()
