#!/usr/bin/python3
"""Draws the whole-run time against the ranks or CPUs of each image, for the program (CPUs by
taskset), double-threshold-mpi (ranks), the lean OpenCV peer (threads) and the I/O floor of
the bands (ranks), from the measurements of compare_bands.py --json.

Usage: /usr/bin/python3 bench/plot_bands.py MEASUREMENTS.json OUTPUT.png
Needs python3-matplotlib.
"""
import argparse
import json

# The entries' kinds as compare_bands.py names them ("KIND COUNT"), with their labels and styles.
KINDS = (("program", "program (CPUs)", "o-"), ("mpi", "double-threshold-mpi (ranks)", "D-"),
         ("opencv lean", "opencv lean (threads)", "^:"), ("io floor", "I/O floor (ranks)", "s"))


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
    results = data["results"]
    figure, axes = plt.subplots(1, len(results), figsize=(4 * len(results), 3.8), squeeze=False)
    for axis, (name, result) in zip(axes[0], results.items()):
        entries = result["entries"]
        for kind, label, style in KINDS:
            points = sorted((int(e.rsplit(" ", 1)[1]), v["seconds"]) for e, v in entries.items()
                            if e.rsplit(" ", 1)[0] == kind)
            if points:
                # The floor is one point, drawn hollow so that the MPI program's shows inside it.
                axis.plot([p[0] for p in points], [p[1] for p in points], style, label=label,
                          **({"markersize": 10, "fillstyle": "none"} if kind == "io floor" else {}))
        axis.set_title(f"{name.split('-')[0]} {result['width']}²")
        axis.set_xlabel("ranks or CPUs")
        axis.set_xscale("log", base=2)
        axis.set_xticks(data["ranks"])
        axis.set_xticklabels([str(k) for k in data["ranks"]])
        axis.set_ylim(bottom=0)
        axis.grid(alpha=0.3)
    axes[0][0].set_ylabel("whole run (s, median)")
    axes[0][0].legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)


if __name__ == "__main__":
    main()
