#!/usr/bin/python3
"""Times the whole program against its peers and its floor on the benchmark images, checks that
all give the same pixels, and prints two tables: the images side by side, and how the time per
pixel grows with the pixels from 500 x 500 to 8000 x 8000 on blobs, windings and mazes.

Usage: /usr/bin/python3 bench/compare_peers.py BUILD_DIR [--runs N] [--json FILE] [--python]
       [--literal] [--no-growth] [--user NAME] [--existing-output]
Entries: the program; its floor (BUILD_DIR/bench/doubles-floor: the same work on the image
matrix without the passes, with the synced replace of the output); the lean native OpenCV peer
that the table judges by (BUILD_DIR/bench/peer-opencv-lean: its own greymap reader,
connectedComponents 8-connected on one thread, the labels holding a seed kept; core and
imgproc only); OpenCV as people call it (BUILD_DIR/bench/peer-opencv, with imread and imwrite);
a hand-written flood fill (BUILD_DIR/bench/flood-fill); with --python the scikit-image and
OpenCV scripts (python3-skimage, python3-opencv), with --literal the literal passes (minutes).
The OpenCV peers are built where libopencv-dev is installed. Each entry is a whole process
(start, read, compute, write); the entries take turns, each round starting with the next
entry, and a time is the median of N runs
(default 5); peak memory is the process's maximum resident set size divided by the number of
pixels. Each entry writes over its previous output after the first run; with
--existing-output into a copy of the input made before each run instead. --user NAME (from
root) runs every entry as NAME, through setpriv, in a scratch directory given to NAME. --json
writes every measurement to FILE, from which bench/plot_growth.py draws the growth. Needs
python3-numpy and GNU time.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgm import read_pgm  # noqa: E402
from run_as import RunAs, add_options, make_output, output_words  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
import json  # noqa: E402

IMAGES = ["natural", "spiral", "blobs", "blobs-8000", "snake", "winding-500", "winding-1000",
          "winding-2000", "maze-1001", "maze-2001", "maze-4001"]
GROWTH_KINDS = {"blobs": [500, 1000, 2000, 4000, 8000],
                "winding": [500, 1000, 2000, 4000, 8000],
                "maze": [501, 1001, 2001, 4001, 8001]}
GROWTH = [f"{kind}-{side}" for kind, sides in GROWTH_KINDS.items() for side in sides]
GROWTH_ENTRIES = ["program", "floor", "opencv lean"]
PEER = "opencv lean"


def run(command, stdin=None, user=None):
    """Runs a command (as user, a RunAs, when given); returns (seconds, peak resident bytes).
    The peak is taken by GNU time, which starts the command from its own small process: Linux
    keeps a process's peak across exec, so a command started straight from this script would
    count the script's memory."""
    # The peers leave their output unsynced; on ext4 the next fsync (the program's, or its
    # floor's) would write that out as well, up to 50 MB on 4000², so every entry starts with
    # nothing waiting to be written.
    os.sync()
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] +
                                   (user.prefix() if user else []) + command,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        process.stdin.write(stdin or b"")
        process.stdin.close()
        status = process.wait()
        seconds = time.perf_counter() - start
        if status != 0:
            raise SystemExit(f"{command[0]} failed with status {status}")
        return seconds, int(peak.read().split()[-1]) * 1024


def entries_for(args, source, t1, t2, only=None):
    """The entries that can run here (of only, when given), as name -> function(output path)."""
    bench = os.path.join(args.build, "bench")
    program = os.path.join(args.build, "double-threshold")
    user = args.run_as
    entries = {"program": lambda out: run([program], f"{source}\n{t1}\n{t2}\n{out}\n".encode(),
                                          user)}
    entries["floor"] = lambda out: run([os.path.join(bench, "doubles-floor"), source, t1, t2,
                                        out], user=user)
    lean = os.path.join(bench, "peer-opencv-lean")
    if os.path.exists(lean):
        entries["opencv lean"] = lambda out: run([lean, source, t1, t2, out], user=user)
    native = os.path.join(bench, "peer-opencv")
    if os.path.exists(native):
        entries["opencv C++"] = lambda out: run([native, source, t1, t2, out], user=user)
    entries["flood fill"] = lambda out: run([os.path.join(bench, "flood-fill"), source, t1, t2,
                                             out], user=user)
    if args.python:
        for name, script in (("skimage", "peer_skimage.py"), ("opencv python", "peer_opencv.py")):
            entries[name] = (lambda script: lambda out: run(
                ["/usr/bin/python3", os.path.join(HERE, script), source, t1, t2, out],
                user=user))(script)
    if args.literal:
        literal = os.path.join(bench, "literal-threshold")
        entries["literal"] = lambda out: run([literal, source, t1, t2, out], user=user)
    if only is not None:
        entries = {name: runner for name, runner in entries.items() if name in only}
    return entries


def output(work, name, entry):
    """The output file of an entry on an image."""
    return os.path.join(work, f"{name}-{entry.replace(' ', '-').replace('/', '')}.pgm")


def measure(args, work, name, t1, t2, only=None):
    """Times every entry (of only) on one image; returns {entry: (median seconds, peak bytes)}.
    The floor writes the seeds, not the result, and is not compared."""
    source = os.path.join(work, name + ".pgm")
    entries = entries_for(args, source, t1, t2, only)
    timings = {entry: [] for entry in entries}
    names = list(entries)
    for round_ in range(args.runs):
        # Each round starts with another entry, so that none always runs after the same one.
        start = round_ % len(names)
        for entry in names[start:] + names[:start]:
            if entry == "literal" and round_ > 0:
                continue
            out = output(work, name, entry)
            if args.existing_output:
                make_output(out, source, args.run_as, True)
            timings[entry].append(entries[entry](out))
    ours = read_pgm(output(work, name, "program"))
    for entry in entries:
        if entry != "floor" and (read_pgm(output(work, name, entry)) != ours).any():
            raise SystemExit(f"{entry} differs from the program on {name}")
        os.remove(output(work, name, entry))
    return {entry: (statistics.median(t for t, _ in runs), max(m for _, m in runs))
            for entry, runs in timings.items()}


def ratio(row, entry, other):
    """The time of entry over that of other, as text."""
    if entry not in row or other not in row:
        return "–"
    return f"{row[entry][0] / row[other][0]:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--json", help="write every measurement to this file")
    parser.add_argument("--python", action="store_true", help="also the Python peers")
    parser.add_argument("--literal", action="store_true", help="also the literal passes")
    parser.add_argument("--no-growth", action="store_true", help="only the images side by side")
    add_options(parser)
    args = parser.parse_args()
    args.run_as = RunAs(args.user)
    work = tempfile.mkdtemp(prefix="dt-peers-")
    args.run_as.own(work)
    args.run_as.check_reaches([os.path.join(args.build, "double-threshold")], work)
    growth = [] if args.no_growth else [n for n in GROWTH if n not in IMAGES]
    results = {}
    for name in IMAGES + growth:
        # One image at a time, so that the largest do not fill the disk together.
        listing = subprocess.run([os.path.join(args.build, "bench", "make-bench-images"), work,
                                  "1", name], check=True, capture_output=True, text=True).stdout
        name, width, height, t1, t2 = listing.split()
        only = None if name in IMAGES else GROWTH_ENTRIES
        results[name] = (int(width), int(height), measure(args, work, name, t1, t2, only))
        os.remove(os.path.join(work, name + ".pgm"))
    os.rmdir(work)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "images": IMAGES, "growth": GROWTH_KINDS,
                       "user": args.run_as.label(), "existing output": args.existing_output,
                       "results": {name: {"width": w, "height": h,
                                          "entries": {e: {"seconds": t, "peak": m}
                                                      for e, (t, m) in row.items()}}
                                   for name, (w, h, row) in results.items()}}, out, indent=1)

    entries = list(results[IMAGES[0]][2])
    print(f"Run as {args.run_as.label()}, each entry writing " +
          output_words(args.existing_output, "over its previous output after the first run") +
          ".\n")
    print("| image | " + " | ".join(entries) + f" | program / {PEER} | floor / {PEER} | "
          "program / floor | bytes per pixel (" + " / ".join(entries) + ") |")
    print("|---|" + "---|" * (len(entries) + 4))
    for name in IMAGES:
        width, height, row = results[name]
        pixels = width * height
        print(f"| {name.split('-')[0]} {width}² | " +
              " | ".join(f"{row[e][0]:.3f} s" for e in entries) +
              f" | {ratio(row, 'program', PEER)} | {ratio(row, 'floor', PEER)} | "
              f"{ratio(row, 'program', 'floor')} | " +
              " / ".join(f"{row[e][1] / pixels:.1f}" for e in entries) + " |")
    if growth:
        print("\nTime per pixel as the images grow (ns per pixel), and peak bytes per pixel of "
              "the program:\n")
        print("| image | pixels | " + " | ".join(GROWTH_ENTRIES) + " | program bytes per pixel |")
        print("|---|---|" + "---|" * (len(GROWTH_ENTRIES) + 1))
        for name in GROWTH:
            width, height, row = results[name]
            pixels = width * height
            print(f"| {name.split('-')[0]} {width}² | {pixels / 1e6:g} M | " +
                  " | ".join(f"{row[e][0] / pixels * 1e9:.1f}" if e in row else "–"
                             for e in GROWTH_ENTRIES) +
                  f" | {row['program'][1] / pixels:.1f} |")
    print("\nAll entries but the floor gave the same pixels on every image.")


if __name__ == "__main__":
    main()
