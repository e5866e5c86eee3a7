#!/usr/bin/python3
"""Times the whole program against the literal passes, scikit-image and OpenCV on the
benchmark images, checks that all give the same pixels, and prints a table.

Usage: /usr/bin/python3 bench/compare_peers.py BUILD_DIR [--literal-snake] [--runs N]
Needs Debian's python3-numpy, python3-skimage and python3-opencv. Each entry is a whole process
(start, read, compute, write); times are the best of N runs (default 3), peak memory is the
process's maximum resident set size divided by the number of pixels.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pgm import read_pgm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, stdin=None):
    """Runs a command; returns (seconds, peak resident bytes)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    process.stdin.write(stdin or b"")
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} failed with status {status}")
    return seconds, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--literal-snake", action="store_true",
                        help="also time the literal passes on the snake (minutes)")
    parser.add_argument("--no-literal", action="store_true",
                        help="leave out the literal passes (minutes on the blobs)")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "double-threshold")
    literal = os.path.join(args.build, "bench", "literal-threshold")
    work = tempfile.mkdtemp(prefix="dt-peers-")
    listing = subprocess.run([os.path.join(args.build, "bench", "make-bench-images"), work],
                             check=True, capture_output=True, text=True).stdout
    rows = []
    for line in listing.strip().splitlines():
        name, width, height, t1, t2 = line.split()
        pixels = int(width) * int(height)
        source = os.path.join(work, name + ".pgm")
        entries = {
            "program": lambda out: run([program], f"{source}\n{t1}\n{t2}\n{out}\n".encode()),
            "literal": lambda out: run([literal, source, t1, t2, out]),
            "skimage": lambda out: run(["/usr/bin/python3", os.path.join(HERE, "peer_skimage.py"),
                                        source, t1, t2, out]),
            "opencv": lambda out: run(["/usr/bin/python3", os.path.join(HERE, "peer_opencv.py"),
                                       source, t1, t2, out]),
        }
        results = {}
        for entry, runner in entries.items():
            if entry == "literal" and (args.no_literal or
                                       (name == "snake" and not args.literal_snake)):
                continue
            out = os.path.join(work, f"{name}-{entry}.pgm")
            runs = 1 if entry == "literal" else args.runs
            timings = [runner(out) for _ in range(runs)]
            results[entry] = (min(t for t, _ in timings), max(m for _, m in timings))
            if (read_pgm(out) != read_pgm(os.path.join(work, f"{name}-program.pgm"))).any():
                raise SystemExit(f"{entry} differs from the program on {name}")
        rows.append((name, width, height, pixels, results))

    print("| image | size | entry | seconds | program / entry | peak bytes per pixel |")
    print("|---|---|---|---|---|---|")
    for name, width, height, pixels, results in rows:
        ours = results["program"][0]
        for entry, (seconds, peak) in results.items():
            print(f"| {name} | {width} x {height} | {entry} | {seconds:.3f} | "
                  f"{ours / seconds:.3f} | {peak / pixels:.1f} |")
    print("\nAll entries gave the same pixels on every image.")


if __name__ == "__main__":
    main()
