#!/usr/bin/env python3
"""Draws the benchmark's figures: wall time and peak memory against the table size.

Reads OUT.json as bench/run.py writes it and draws OUT.png. Needs matplotlib (Debian:
python3-matplotlib, for the system's /usr/bin/python3).

Usage: /usr/bin/python3 bench/plot.py [docs/benchmark]
"""

import json
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LABELS = {"floor": "floor (C API only)", "fill": "program, its libraries", "program": "codbarras --run",
          "window": "a press in the window"}
FIGURES = [("wall", "wall time (s)"), ("cpu", "client CPU time (s)"), ("rss", "peak resident memory (MiB)")]


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "docs/benchmark")
    data = json.loads(out.with_suffix(".json").read_text())
    results = {int(rows): variants for rows, variants in data["results"].items()}
    sizes = sorted(results)
    figure, axes = plt.subplots(1, len(FIGURES), figsize=(15, 4.5))
    for axis, (key, title) in zip(axes, FIGURES):
        for variant, label in LABELS.items():
            if variant not in results[sizes[0]]:
                continue
            axis.plot(sizes, [results[rows][variant][key] for rows in sizes], marker="o", label=label)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel("rows in produto (all with the placeholder)")
        axis.set_title(title)
        axis.grid(True, which="both", alpha=0.3)
    axes[0].legend()
    rounds = data["machine"]["rounds"]
    if isinstance(rounds, dict):
        rounds = ", ".join(f"{int(rows):,} rows: {count}" for rows, count in rounds.items())
    figure.suptitle(f"Fill run against the protocol's floor (medians; rounds: {rounds})")
    figure.tight_layout()
    figure.savefig(out.with_suffix(".png"), dpi=100)
    print("wrote", out.with_suffix(".png"))


if __name__ == "__main__":
    main()
