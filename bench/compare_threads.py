#!/usr/bin/python3
"""Times the whole program at 1, 2 and 4 CPUs against the lean OpenCV peer and the floor at 1 and
4 CPUs, on the benchmark images and the large ones (blobs 16000², maze 4001², natural 4000²);
prints the table of times and peak memory, and the phases of each large image at each CPU count.

Usage: /usr/bin/python3 bench/compare_threads.py BUILD_DIR [--runs N] [--json FILE] [--quick]
       [--user NAME] [--existing-output]
Every entry runs through `taskset -c 0-K` on the first K CPUs (the program counts the CPUs it
may run on and uses that many threads, up to its cap); the peer gets `--threads K` too. Entries
take turns, each round starting with the next; a time is the median of N runs (default 5), peak
memory the maximum resident set by GNU time, per pixel. The phases are those of
BUILD_DIR/bench/phases, medians of N runs. Each entry writes over its previous output after
the first run; with --existing-output into a copy of the input made before each run instead.
--user NAME (from root) runs every entry, and the phases, as NAME through setpriv, in a scratch
directory given to NAME. --json writes every measurement to FILE, from which
bench/plot_threads.py draws time against threads. --quick: the large images only. Needs
python3-numpy, GNU time and taskset.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_peers import run  # noqa: E402
from pgm import read_pgm  # noqa: E402
from run_as import RunAs, add_options, make_output, output_words  # noqa: E402

IMAGES = ["natural", "spiral", "blobs-2000", "blobs", "blobs-8000", "snake", "winding-500",
          "winding-2000", "maze-1001", "maze-2001"]
LARGE = ["natural-4000", "blobs-8000", "maze-4001", "blobs-16000"]
PROGRAM_CPUS = [1, 2, 4]
OTHER_CPUS = [1, 4]


def taskset(cpus):
    return ["taskset", "-c", f"0-{cpus - 1}"]


def entries_for(build, source, t1, t2, user):
    """The entries, as name -> (cpus, function(output path)), run as user (a RunAs)."""
    bench = os.path.join(build, "bench")
    program = os.path.join(build, "double-threshold")
    entries = {}
    for cpus in PROGRAM_CPUS:
        entries[f"program {cpus}"] = (cpus, lambda out, cpus=cpus: run(
            taskset(cpus) + [program], f"{source}\n{t1}\n{t2}\n{out}\n".encode(), user))
    for cpus in OTHER_CPUS:
        entries[f"floor {cpus}"] = (cpus, lambda out, cpus=cpus: run(
            taskset(cpus) + [os.path.join(bench, "doubles-floor"), source, t1, t2, out],
            user=user))
    lean = os.path.join(bench, "peer-opencv-lean")
    if os.path.exists(lean):
        for cpus in OTHER_CPUS:
            entries[f"opencv lean {cpus}"] = (cpus, lambda out, cpus=cpus: run(
                taskset(cpus) + [lean, "--threads", str(cpus), source, t1, t2, out], user=user))
    return entries


def output(work, name, entry):
    return os.path.join(work, f"{name}-{entry.replace(' ', '-')}.pgm")


def measure(args, work, name, t1, t2):
    """{entry: (median seconds, peak bytes)} of every entry on one image."""
    source = os.path.join(work, name + ".pgm")
    entries = entries_for(args.build, source, t1, t2, args.run_as)
    names = list(entries)
    timings = {entry: [] for entry in names}
    for round_ in range(args.runs):
        start = round_ % len(names)
        for entry in names[start:] + names[:start]:
            out = output(work, name, entry)
            if args.existing_output:
                make_output(out, source, args.run_as, True)
            timings[entry].append(entries[entry][1](out))
    ours = read_pgm(output(work, name, "program 1"))
    for entry in names:
        if not entry.startswith("floor") and (read_pgm(output(work, name, entry)) != ours).any():
            raise SystemExit(f"{entry} differs from the program on 1 CPU on {name}")
        os.remove(output(work, name, entry))
    return {entry: (statistics.median(t for t, _ in runs), max(m for _, m in runs))
            for entry, runs in timings.items()}


def phases(args, work, name, t1, t2):
    """{cpus: {phase: median seconds}} of bench/phases on one image, the CPU counts by turns."""
    source = os.path.join(work, name + ".pgm")
    out = os.path.join(work, name + "-phases.pgm")
    seen = {cpus: [] for cpus in PROGRAM_CPUS}
    for _ in range(args.runs):
        for cpus in PROGRAM_CPUS:
            if args.existing_output:
                make_output(out, source, args.run_as, True)
            os.sync()
            text = subprocess.run(args.run_as.prefix() + taskset(cpus) +
                                  [os.path.join(args.build, "bench", "phases"), source, t1, t2,
                                   out],
                                  check=True, capture_output=True, text=True).stdout
            row = {}
            for line in text.splitlines():
                words = line.split(" (")[0].rsplit(" ", 1)
                row[words[0]] = float(words[1])
            seen[cpus].append(row)
    os.remove(out)
    return {cpus: {phase: statistics.median(r[phase] for r in rows) for phase in rows[0]}
            for cpus, rows in seen.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--json", help="write every measurement to this file")
    parser.add_argument("--quick", action="store_true", help="the large images only")
    add_options(parser)
    args = parser.parse_args()
    args.run_as = RunAs(args.user)
    work = tempfile.mkdtemp(prefix="dt-threads-")
    args.run_as.own(work)
    args.run_as.check_reaches([os.path.join(args.build, "double-threshold")], work)
    images = ([] if args.quick else IMAGES) + [n for n in LARGE if args.quick or n not in IMAGES]
    results = {}
    phase_tables = {}
    for name in images:
        listing = subprocess.run([os.path.join(args.build, "bench", "make-bench-images"), work,
                                  "1", name], check=True, capture_output=True, text=True).stdout
        name, width, height, t1, t2 = listing.split()
        results[name] = (int(width), int(height), measure(args, work, name, t1, t2))
        if name in LARGE:
            phase_tables[name] = phases(args, work, name, t1, t2)
        os.remove(os.path.join(work, name + ".pgm"))
    os.rmdir(work)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "large": LARGE, "user": args.run_as.label(),
                       "existing output": args.existing_output,
                       "results": {name: {"width": w, "height": h,
                                          "entries": {e: {"seconds": t, "peak": m}
                                                      for e, (t, m) in row.items()}}
                                   for name, (w, h, row) in results.items()},
                       "phases": phase_tables}, out, indent=1)

    entries = list(next(iter(results.values()))[2])
    print(f"Run as {args.run_as.label()}, each entry writing " +
          output_words(args.existing_output, "over its previous output after the first run") +
          ".\n")
    print("| image | " + " | ".join(entries) + " | program 4 / 1 | program 4 / opencv lean 4 | "
          "bytes per pixel (program 1 / program 4) |")
    print("|---|" + "---|" * (len(entries) + 3))
    for name, (width, height, row) in results.items():
        pixels = width * height
        lean = row.get("opencv lean 4")
        print(f"| {name.split('-')[0]} {width}² | " +
              " | ".join(f"{row[e][0]:.3f} s" for e in entries) +
              f" | {row['program 4'][0] / row['program 1'][0]:.2f} | " +
              (f"{row['program 4'][0] / lean[0]:.2f}" if lean else "–") +
              f" | {row['program 1'][1] / pixels:.2f} / {row['program 4'][1] / pixels:.2f} |")
    for name, table in phase_tables.items():
        width, height, _ = results[name]
        print(f"\nPhases of {name.split('-')[0]} {width}² (s, bench/phases):\n")
        phase_names = list(table[PROGRAM_CPUS[0]])
        print("| CPUs | " + " | ".join(phase_names) + " |")
        print("|---|" + "---|" * len(phase_names))
        for cpus in PROGRAM_CPUS:
            print(f"| {cpus} | " + " | ".join(f"{table[cpus][p]:.4f}" for p in phase_names) + " |")
    print("\nAll entries but the floor gave the pixels of the program on 1 CPU on every image.")


if __name__ == "__main__":
    main()
