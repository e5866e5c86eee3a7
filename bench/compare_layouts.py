"""Times the whole program on one image stored in each input layout: 8-bit raw, 16-bit raw and
plain (8-bit and 16-bit samples). The thresholds leave no seed, so the passes are one and the
time is mostly reading. Each layout runs as a whole process, median of the given runs, in one
run side by side; every layout must give the same output pixels. Each run writes over the
previous run's output (the first into a new one); with --existing-output into a copy of the
input made before each run. --user NAME (from root) runs the program as NAME, through setpriv,
in a scratch directory given to NAME.

Usage: python3 bench/compare_layouts.py BUILD_DIR [SIZE] [RUNS] [--user NAME] [--existing-output]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_as import RunAs, add_options, make_output, output_words  # noqa: E402


def ramp(size):
    """Row-order samples 0..255 of a size x size image with some texture."""
    return bytes((x * 7 + y * 3 + (x * y) % 13) % 256 for y in range(size) for x in range(size))


def layouts(size, samples):
    header = f"{size} {size}\n"
    yield "8-bit raw", b"P5\n" + header.encode() + b"255\n" + samples, 1
    words = bytearray(2 * len(samples))
    words[1::2] = samples
    yield "16-bit raw", b"P5\n" + header.encode() + b"65535\n" + bytes(words), 1
    rows = (" ".join(str(v) for v in samples[y * size:(y + 1) * size]) for y in range(size))
    yield "plain, 8-bit", ("P2\n" + header + "255\n" + "\n".join(rows) + "\n").encode(), 1
    rows = (" ".join(str(v * 257) for v in samples[y * size:(y + 1) * size]) for y in range(size))
    yield "plain, 16-bit", ("P2\n" + header + "65535\n" + "\n".join(rows) + "\n").encode(), 257


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory")
    parser.add_argument("size", nargs="?", type=int, default=4000, help="the side of the image")
    parser.add_argument("runs", nargs="?", type=int, default=5, help="runs of each layout")
    add_options(parser)
    args = parser.parse_args()
    build, size, runs = args.build, args.size, args.runs
    program = os.path.join(build, "double-threshold")
    user = RunAs(args.user)
    samples = ramp(size)
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        user.own(scratch)
        user.check_reaches([program], scratch)
        outputs = set()
        for name, data, scale in layouts(size, samples):
            path = os.path.join(scratch, "in.pgm")
            with open(path, "wb") as f:
                f.write(data)
            out = os.path.join(scratch, "out.pgm")
            # t1 below every sample, t2 at the maximum: every pixel a candidate, none a seed.
            answers = f"{path}\n-1\n{255 * scale}\n{out}\n".encode()
            times = []
            for _ in range(runs):
                if args.existing_output:
                    make_output(out, path, user, True)
                start = time.perf_counter()
                subprocess.run(user.prefix() + [program], input=answers,
                               stdout=subprocess.DEVNULL, check=True)
                times.append(time.perf_counter() - start)
            with open(out, "rb") as f:
                outputs.add(f.read()[-size * size:])
            results.append((name, len(data), statistics.median(times)))
        same = len(outputs) == 1
    base = results[0][2]
    print(f"{size} x {size}, median of {runs} runs, whole process, as {user.label()}, writing " +
          output_words(args.existing_output, "over the previous run's output"))
    print("| layout | file bytes | seconds | / 8-bit raw |")
    print("|---|---|---|---|")
    for name, length, seconds in results:
        print(f"| {name} | {length} | {seconds:.3f} | {seconds / base:.2f} |")
    print("same output pixels in every layout:", "yes" if same else "NO")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
