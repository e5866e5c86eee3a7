#!/usr/bin/python3
"""Times the whole program against its peers on the benchmark images, checks that all give the
same pixels, and prints two tables: the images side by side, and how the time grows with the
pixels from 1000 x 1000 to 8000 x 8000.

Usage: /usr/bin/python3 bench/compare_peers.py BUILD_DIR [--runs N] [--python] [--literal]
Peers: a native C++ program that labels with OpenCV's connectedComponents on one thread and
keeps the labels holding a seed (BUILD_DIR/bench/peer-opencv, built where libopencv-dev is
installed), a hand-written flood fill (BUILD_DIR/bench/flood-fill), with --python the
scikit-image and OpenCV scripts (python3-skimage, python3-opencv), with --literal the literal
passes (minutes). Each entry is a whole process (start, read, compute, write); the entries take
turns, and a time is the median of N runs (default 5); peak memory is the process's maximum
resident set size divided by the number of pixels. Needs python3-numpy and GNU time.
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

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = ["natural", "spiral", "blobs", "blobs-8000", "snake"]
GROWTH = ["blobs-1000", "blobs-2000", "blobs", "blobs-8000"]


def run(command, stdin=None):
    """Runs a command; returns (seconds, peak resident bytes). The peak is taken by GNU time,
    which starts the command from its own small process: Linux keeps a process's peak across
    exec, so a command started straight from this script would count the script's memory."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        process.stdin.write(stdin or b"")
        process.stdin.close()
        status = process.wait()
        seconds = time.perf_counter() - start
        if status != 0:
            raise SystemExit(f"{command[0]} failed with status {status}")
        return seconds, int(peak.read().split()[-1]) * 1024


def entries_for(args, source, t1, t2):
    """The entries that can run here, as name -> function(output path)."""
    bench = os.path.join(args.build, "bench")
    program = os.path.join(args.build, "double-threshold")
    entries = {"program": lambda out: run([program], f"{source}\n{t1}\n{t2}\n{out}\n".encode())}
    native = os.path.join(bench, "peer-opencv")
    if os.path.exists(native):
        entries["opencv C++"] = lambda out: run([native, source, t1, t2, out])
    entries["flood fill"] = lambda out: run([os.path.join(bench, "flood-fill"), source, t1, t2,
                                             out])
    if args.python:
        for name, script in (("skimage", "peer_skimage.py"), ("opencv python", "peer_opencv.py")):
            entries[name] = (lambda script: lambda out: run(
                ["/usr/bin/python3", os.path.join(HERE, script), source, t1, t2, out]))(script)
    if args.literal:
        literal = os.path.join(bench, "literal-threshold")
        entries["literal"] = lambda out: run([literal, source, t1, t2, out])
    return entries


def output(work, name, entry):
    """The output file of an entry on an image."""
    return os.path.join(work, f"{name}-{entry.replace(' ', '-').replace('/', '')}.pgm")


def measure(args, work, name, width, height, t1, t2):
    """Times every entry on one image; returns {entry: (median seconds, peak bytes)}."""
    source = os.path.join(work, name + ".pgm")
    entries = entries_for(args, source, t1, t2)
    timings = {entry: [] for entry in entries}
    for round_ in range(args.runs):
        for entry, runner in entries.items():
            if entry == "literal" and round_ > 0:
                continue
            timings[entry].append(runner(output(work, name, entry)))
    ours = read_pgm(output(work, name, "program"))
    for entry in entries:
        if (read_pgm(output(work, name, entry)) != ours).any():
            raise SystemExit(f"{entry} differs from the program on {name}")
        os.remove(output(work, name, entry))
    return {entry: (statistics.median(t for t, _ in runs), max(m for _, m in runs))
            for entry, runs in timings.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python", action="store_true", help="also the Python peers")
    parser.add_argument("--literal", action="store_true", help="also the literal passes")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="dt-peers-")
    names = IMAGES + [n for n in GROWTH if n not in IMAGES]
    listing = subprocess.run([os.path.join(args.build, "bench", "make-bench-images"), work, "1"]
                             + names, check=True, capture_output=True, text=True).stdout
    results = {}
    for line in listing.strip().splitlines():
        name, width, height, t1, t2 = line.split()
        results[name] = (int(width), int(height),
                         measure(args, work, name, width, height, t1, t2))
        os.remove(os.path.join(work, name + ".pgm"))

    entries = list(results[IMAGES[0]][2])
    print("| image | " + " | ".join(entries) + " | program / opencv C++ | program / flood fill | "
          "bytes per pixel (" + " / ".join(entries) + ") |")
    print("|---|" + "---|" * (len(entries) + 3))
    for name in IMAGES:
        width, height, row = results[name]
        pixels = width * height
        ours = row["program"][0]
        native = f"{ours / row['opencv C++'][0]:.2f}" if "opencv C++" in row else "–"
        print(f"| {name} {width}² | " + " | ".join(f"{row[e][0]:.3f} s" for e in entries) +
              f" | {native} | {ours / row['flood fill'][0]:.2f} | " +
              " / ".join(f"{row[e][1] / pixels:.1f}" for e in entries) + " |")

    print("\nTime per pixel as the blobs grow (ns per pixel; in brackets the time relative to "
          "1000²):\n")
    print("| side | pixels | " + " | ".join(entries) + " |")
    print("|---|---|" + "---|" * len(entries))
    first = results[GROWTH[0]][2]
    for name in GROWTH:
        width, height, row = results[name]
        pixels = width * height
        print(f"| {width} | {pixels / 1e6:g} M | " +
              " | ".join(f"{row[e][0] / pixels * 1e9:.1f} ({row[e][0] / first[e][0]:.1f}×)"
                         for e in entries if e in row) + " |")
    print("\nAll entries gave the same pixels on every image.")


if __name__ == "__main__":
    main()
