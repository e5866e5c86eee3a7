#!/usr/bin/python3
"""Draws the time per pixel against the pixels, for the program, its floor and the lean OpenCV
peer on each kind of growing image, from the measurements that bench/compare_peers.py --json
wrote.

Usage: /usr/bin/python3 bench/plot_growth.py MEASUREMENTS.json OUTPUT.png
Needs python3-matplotlib.
"""
import json
import sys

STYLES = {"program": "-o", "floor": ":s", "opencv lean": "--^"}


def main():
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(__doc__.strip())
        return
    if len(args) != 2 or any(arg.startswith("-") for arg in args):
        raise SystemExit(__doc__.strip())
    # Imported only for a drawing, so that --help and a wrong call need no matplotlib.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    with open(sys.argv[1]) as source:
        measured = json.load(source)
    kinds = measured["growth"]
    figure, axes = plt.subplots(1, len(kinds), figsize=(5 * len(kinds), 4), sharey=True)
    for axis, (kind, sides) in zip(axes, kinds.items()):
        for entry, style in STYLES.items():
            pixels = []
            per_pixel = []
            for side in sides:
                result = measured["results"].get(f"{kind}-{side}")
                if result is None or entry not in result["entries"]:
                    continue
                count = result["width"] * result["height"]
                pixels.append(count)
                per_pixel.append(result["entries"][entry]["seconds"] / count * 1e9)
            axis.plot(pixels, per_pixel, style, label=entry)
        axis.set_xscale("log")
        axis.set_title(f"{kind}, {sides[0]}² to {sides[-1]}²")
        axis.set_xlabel("pixels")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("ns per pixel (whole process)")
    axes[0].set_ylim(bottom=0)
    axes[-1].legend()
    figure.suptitle(f"Time per pixel, median of {measured['runs']} runs, entries taking turns")
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
