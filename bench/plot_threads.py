#!/usr/bin/python3
"""Draws the whole-run time against the CPUs of the large images, for the program, the floor and
the lean OpenCV peer, from the measurements of compare_threads.py --json.

Usage: /usr/bin/python3 bench/plot_threads.py MEASUREMENTS.json OUTPUT.png
Needs python3-matplotlib.
"""
import argparse
import json


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("measurements")
    parser.add_argument("output")
    args = parser.parse_args()
    # Imported only now, so that --help works where matplotlib is not installed.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with open(args.measurements) as f:
        data = json.load(f)
    large = [name for name in data["large"] if name in data["results"]]
    figure, axes = plt.subplots(1, len(large), figsize=(4 * len(large), 3.6), squeeze=False)
    for axis, name in zip(axes[0], large):
        entries = data["results"][name]["entries"]
        for kind, style in (("program", "o-"), ("floor", "s--"), ("opencv lean", "^:")):
            points = sorted((int(e.rsplit(" ", 1)[1]), v["seconds"]) for e, v in entries.items()
                            if e.rsplit(" ", 1)[0] == kind)
            if points:
                axis.plot([p[0] for p in points], [p[1] for p in points], style, label=kind)
        width = data["results"][name]["width"]
        axis.set_title(f"{name.split('-')[0]} {width}²")
        axis.set_xlabel("CPUs (taskset)")
        axis.set_xticks([1, 2, 4])
        axis.set_ylim(bottom=0)
        axis.grid(alpha=0.3)
    axes[0][0].set_ylabel("whole run (s, median)")
    axes[0][0].legend()
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)


if __name__ == "__main__":
    main()
