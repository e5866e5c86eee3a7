#!/usr/bin/python3
"""Times double-threshold-mpi at 1, 2, 4 and 8 ranks and started alone on 8 CPUs against the
program at 1, 2, 4 and 8 CPUs, the lean OpenCV peer at 1 and 4 threads, the I/O floor of the
bands at 8 ranks and the floor of any run of them (dd's read of the input and write and sync of
as many bytes, then an empty job of 8 ranks), on large
images (blobs 16000², natural 16000², maze 8001², blobs 32000²); prints the tables of times,
ratios, rounds of exchange, peak memory per pixel of each rank's band, and the phases of the
bands timed apart by mpi-phases.

Usage: /usr/bin/python3 bench/compare_bands.py BUILD_DIR [--runs N] [--json FILE] [--quick]
       [--mpirun-options OPTIONS] [--user NAME]... [--existing-output] [--images NAME...]
       [--entries ENTRY...] [--no-phases]
The MPI entries run as `taskset -c 0-(K-1) mpirun -n K --oversubscribe --bind-to none` (with
--allow-run-as-root when run as root), K ranks on the first K CPUs, each rank under GNU time for
its peak resident set; the program and the peer run through `taskset -c 0-(K-1)` on the first K
CPUs too (the peer with `--threads K`). Every
entry is a whole process (mpirun's start included); the entries take turns, each round starting
with the next, each run after `sync` with its old output removed; a time is the median of N runs
(default 3). Every entry but the floor must give the raster of the program on 1 CPU. Then
BUILD_DIR/bench/mpi-phases at each rank count, by turns, medians of N runs, its raster checked
too. The images are made by make-bench-images one at a time into a temporary directory under
/tmp and deleted after: blobs 32000² is a 1 GB file, and the program holds some 8.6 GB on it.
--quick: the same kinds at sides divided by 8, for trying out. --json writes every measurement
to FILE, from which bench/plot_bands.py draws time against ranks and CPUs. Needs GNU time,
taskset and OpenMPI's mpirun; the peer where it was built.

--user NAME (from root) runs every entry as NAME through setpriv, mpirun and its ranks too, in a
scratch directory given to NAME; given more than once (`--user root --user NAME`) every entry
runs as each user, the users of an entry side by side and each first in its turn of the rounds
(the entries then keep their order), and the tables set each user's times beside the first
user's; the phases run as the first. --existing-output writes every run into an existing output,
a copy of the input owned by the user who runs, made before the run (untimed, and synced before
it).
--images and --entries run only the images (as make-bench-images names them) and entries
named; the raster of each entry is then checked against the first entry of the program or the
bands, in the order above. --no-phases leaves mpi-phases out.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_peers import run  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from pgm_to_png import parse_header  # noqa: E402
from run_as import RunAs, add_options, make_output, output_words  # noqa: E402

IMAGES = ["blobs-16000", "natural-16000", "maze-8001", "blobs-32000"]
QUICK = ["blobs-2000", "natural-2000", "maze-1001", "blobs-4000"]
RANKS = [1, 2, 4, 8]
PROGRAM_CPUS = [1, 2, 4, 8]
LEAN_THREADS = [1, 4]
FLOOR_RANKS = 8
REFERENCE = "program 1"
# The bytes of the rasters compared at a time: the outputs of blobs 32000² are 1 GB each.
PIECE = 64 << 20


def taskset(cpus):
    return ["taskset", "-c", f"0-{cpus - 1}"]


# Options given to every mpirun (--mpirun-options).
MPIRUN_OPTIONS = []


def mpirun(ranks, user):
    """mpirun for ranks ranks on the first ranks CPUs, as the program on as many: the ranks,
    bound to none of their own, share them (and run one thread each); run as user (a RunAs)."""
    command = user.prefix() + taskset(ranks) + ["mpirun", "-n", str(ranks), "--oversubscribe",
                                                "--bind-to", "none"]
    if user.uid == 0:
        command.append("--allow-run-as-root")
    return command + MPIRUN_OPTIONS


def band_pixels(ranks, width, height):
    """The pixels of each rank's own rows, shared out as band_rows (src/mpi/band_split.h)."""
    def first(rank):
        return height // ranks * rank + height % ranks * rank // ranks
    return [(first(rank + 1) - first(rank)) * width for rank in range(ranks)]


def run_ranks(ranks, command, work, user, stdin=None):
    """Runs command on ranks MPI ranks as user; returns (seconds, [peak resident bytes of each
    rank]). Each rank runs under GNU time, which writes its peak into a file named by the rank."""
    peaks = os.path.join(work, "peak")
    for rank in range(ranks):
        if os.path.exists(f"{peaks}.{rank}"):
            os.remove(f"{peaks}.{rank}")
    timed = ["sh", "-c",
             f'exec /usr/bin/time -f %M -o {peaks}.$OMPI_COMM_WORLD_RANK "$0" "$@"'] + command
    os.sync()
    start = time.perf_counter()
    process = subprocess.Popen(mpirun(ranks, user) + timed, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    process.stdin.write(stdin or b"")
    process.stdin.close()
    status = process.wait()
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} on {ranks} ranks failed with status {status}")
    found = []
    for rank in range(ranks):
        with open(f"{peaks}.{rank}") as peak:
            found.append(int(peak.read().split()[-1]) * 1024)
        os.remove(f"{peaks}.{rank}")
    return seconds, found


def entries_for(build, work, source, t1, t2, user):
    """The entries that can run here, run as user, as name -> function(output path) giving
    (seconds, peak bytes or a list of them, one a rank); the program on 1 CPU first."""
    bench = os.path.join(build, "bench")
    program = os.path.join(build, "double-threshold")
    mpi_program = os.path.join(build, "double-threshold-mpi")

    def answers(out):
        return f"{source}\n{t1}\n{t2}\n{out}\n".encode()

    entries = {}
    for cpus in PROGRAM_CPUS:
        entries[f"program {cpus}"] = lambda out, cpus=cpus: run(taskset(cpus) + [program],
                                                                answers(out), user)
    for ranks in RANKS:
        entries[f"mpi {ranks}"] = lambda out, ranks=ranks: run_ranks(ranks, [mpi_program], work,
                                                                     user, answers(out))
    lean = os.path.join(bench, "peer-opencv-lean")
    if os.path.exists(lean):
        for threads in LEAN_THREADS:
            entries[f"opencv lean {threads}"] = lambda out, threads=threads: run(
                taskset(threads) + [lean, "--threads", str(threads), source, t1, t2, out],
                user=user)
    # Started without mpirun: one process on all the CPUs it is given.
    entries[f"mpi alone {FLOOR_RANKS}"] = lambda out: run(taskset(FLOOR_RANKS) + [mpi_program],
                                                          answers(out), user)
    entries[f"io floor {FLOOR_RANKS}"] = lambda out: run_ranks(
        FLOOR_RANKS, [os.path.join(bench, "mpi-io-floor"), source, t1, t2, out], work, user)
    entries[f"dd floor {FLOOR_RANKS}"] = lambda out: run(
        dd_floor(source, out, mpirun(FLOOR_RANKS, user)[len(user.prefix()):] +
                 [mpi_program, "--version"]), user=user)
    return entries


def dd_floor(source, out, empty_job):
    """A command that does what no run of the bands can do without, one after the other: dd
    reads the input and writes as many bytes into out, synced, and an empty job of as many
    ranks (empty_job, a command) starts and ends."""
    size = os.path.getsize(source)
    quoted = " ".join(f"'{word}'" for word in empty_job)
    return ["sh", "-c",
            f"dd if='{source}' of=/dev/null bs=4M 2>/dev/null && "
            f"head -c {size} /dev/zero | dd of='{out}' bs=4M iflag=fullblock conv=fsync "
            f"2>/dev/null && {quoted} > /dev/null"]


def raster_start(path):
    """Where the pixels of the raw greymap called path start, and their count."""
    with open(path, "rb") as f:
        width, height, offset = parse_header(f.read(1 << 16))
    return offset, width * height


def same_raster(path, reference):
    """Whether two raw greymaps hold the same pixels, headers aside, read piece by piece."""
    offset, count = raster_start(path)
    reference_offset, reference_count = raster_start(reference)
    if count != reference_count or os.path.getsize(path) != offset + count:
        return False
    with open(path, "rb") as ours, open(reference, "rb") as theirs:
        ours.seek(offset)
        theirs.seek(reference_offset)
        for _ in range(0, count, PIECE):
            if ours.read(PIECE) != theirs.read(PIECE):
                return False
    return True


def output(work, entry):
    return os.path.join(work, entry.replace(" ", "-") + ".pgm")


def checked(entry):
    """Whether an entry gives the program's raster (the floors give the seeds, or zeros)."""
    return "floor" not in entry


def reference_of(names):
    """The entry whose raster the others are checked by: the program on 1 CPU where it runs, else
    the first of names (in the order of entries_for) that gives the program's raster."""
    if REFERENCE in names:
        return REFERENCE
    for entry in names:
        if checked(entry):
            return entry
    raise SystemExit("the entries must hold one of the program or the bands")


def measure(args, work, name, t1, t2):
    """{user name: {entry: {"seconds": ..., "all": [...], "peak": ...}}} of every entry on one
    image as every user, and the reference output (the first user's run of reference_of), which
    the caller removes."""
    source = os.path.join(work, name + ".pgm")
    entries = {user.name: entries_for(args.build, work, source, t1, t2, user)
               for user in args.users}
    first = args.users[0].name
    names = [entry for entry in entries[first] if args.entries is None or entry in args.entries]
    reference_entry = reference_of(names)
    names.sort(key=lambda entry: entry != reference_entry)  # the reference runs first
    runs = {(entry, user.name): [] for entry in names for user in args.users}
    reference = os.path.join(work, "reference.pgm")
    for round_ in range(args.runs):
        if len(args.users) == 1:
            # Each round starts with the next entry, so that none always runs after the same one.
            start = round_ % len(names)
            turns = [(entry, args.users[0]) for entry in names[start:] + names[:start]]
        else:
            # The users of an entry run side by side, each first in its turn of the rounds, the
            # entries in their order: a run is quicker or slower by what ran just before it, and
            # so each user's runs of an entry come after the same runs as often (with two users,
            # in an even number of rounds).
            shift = round_ % len(args.users)
            users = args.users[shift:] + args.users[:shift]
            turns = [(entry, user) for entry in names for user in users]
        for entry, user in turns:
            out = output(work, entry)
            make_output(out, source, user, args.existing_output)
            runs[entry, user.name].append(entries[user.name][entry](out))
            # The first run of each entry is checked; the reference's, which comes first, is
            # kept to check the others by.
            if round_ == 0 and entry == reference_entry and user.name == first:
                os.rename(out, reference)
                continue
            if round_ == 0 and checked(entry) and not same_raster(out, reference):
                raise SystemExit(f"{entry} as {user.name} differs from {reference_entry} on "
                                 f"{name}")
            os.remove(out)
    measured = {user.name: {} for user in args.users}
    for (entry, user_name), seen in runs.items():
        peaks = [peak for _, peak in seen]
        if isinstance(peaks[0], list):
            peak = [max(rank) for rank in zip(*peaks)]  # each rank's largest over the runs
        else:
            peak = max(peaks)
        measured[user_name][entry] = {"seconds": statistics.median(s for s, _ in seen),
                                      "all": [s for s, _ in seen], "peak": peak}
    return measured, reference, reference_entry


def phases(args, work, name, t1, t2, reference):
    """{ranks: {phase: median seconds}} of mpi-phases on one image as the first user, the rank
    counts by turns; the rounds and the ranks' largest peak per band pixel taken alongside."""
    source = os.path.join(work, name + ".pgm")
    out = os.path.join(work, "phases.pgm")
    user = args.users[0]
    seen = {ranks: [] for ranks in RANKS}
    rounds = {}
    peaks = {}
    for round_ in range(args.runs):
        for ranks in RANKS:
            make_output(out, source, user, args.existing_output)
            os.sync()
            text = subprocess.run(mpirun(ranks, user) +
                                  [os.path.join(args.build, "bench", "mpi-phases"), source, t1,
                                   t2, out],
                                  check=True, capture_output=True, text=True).stdout
            row = {}
            for line in text.splitlines():
                words, _, detail = line.partition(" (")
                phase, value = words.rsplit(" ", 1)
                if phase == "rounds":
                    count = int(detail.rstrip(")"))
                    if rounds.setdefault(ranks, count) != count:
                        raise SystemExit(f"mpi-phases took {count} rounds at {ranks} ranks on "
                                         f"{name}, and {rounds[ranks]} before")
                if phase == "peak per band pixel":
                    peaks[ranks] = max(peaks.get(ranks, 0), float(value))
                else:
                    row[phase] = float(value)
            seen[ranks].append(row)
            if round_ == 0 and not same_raster(out, reference):
                raise SystemExit(f"mpi-phases at {ranks} ranks differs from the program on {name}")
    os.remove(out)
    table = {ranks: {phase: statistics.median(r[phase] for r in rows) for phase in rows[0]}
             for ranks, rows in seen.items()}
    return table, rounds, peaks


def print_tables(args, results):
    first = next(iter(results.values()))
    entries = list(first["entries"])
    users = [user.label() for user in args.users]
    print(f"Run as {' and as '.join(users)}, by turns, each run writing " +
          output_words(args.existing_output) + ".\n")
    print(f"Whole runs (s, medians{', as ' + users[0] if len(users) > 1 else ''}):\n")
    print("| image | " + " | ".join(entries) + " |")
    print("|---|" + "---|" * len(entries))
    for name, r in results.items():
        print(f"| {title(name, r)} | " +
              " | ".join(f"{r['entries'][e]['seconds']:.3f}" for e in entries) + " |")

    for user in args.users[1:]:
        print(f"\nAs {user.label()} against as {users[0]} (s, median and the range of the "
              "runs; the ratio of the medians, and the median of the ratios of the two runs of "
              "each round, which ran side by side):\n")
        print(f"| image | entry | {args.users[0].name} | {user.name} | "
              f"{user.name} / {args.users[0].name} | by rounds |")
        print("|---|---|---|---|---|---|")
        for name, r in results.items():
            for entry in entries:
                ours, theirs = r["entries"][entry], r["entries as"][user.name][entry]
                rounds = statistics.median(t / o for o, t in zip(ours["all"], theirs["all"]))
                print(f"| {title(name, r)} | {entry} | {spread(ours)} | {spread(theirs)} | "
                      f"{theirs['seconds'] / ours['seconds']:.3f} | {rounds:.3f} |")

    ratios = [("program 8 / program 1", "program 8", "program 1"),
              ("mpi 4 / program 4", "mpi 4", "program 4"),
              ("mpi 8 / program 8", "mpi 8", "program 8"),
              (f"mpi 8 / io floor {FLOOR_RANKS}", "mpi 8", f"io floor {FLOOR_RANKS}"),
              (f"mpi 8 / dd floor {FLOOR_RANKS}", "mpi 8", f"dd floor {FLOOR_RANKS}"),
              (f"mpi alone {FLOOR_RANKS} / mpi 8", f"mpi alone {FLOOR_RANKS}", "mpi 8"),
              (f"mpi alone {FLOOR_RANKS} / program 8", f"mpi alone {FLOOR_RANKS}", "program 8"),
              ("program 4 / opencv lean 4", "program 4", "opencv lean 4")]
    ratios = [ratio for ratio in ratios if ratio[1] in entries and ratio[2] in entries]
    if ratios:
        print("\nRatios of the times:\n")
        print("| image | " + " | ".join(r[0] for r in ratios) + " |")
        print("|---|" + "---|" * len(ratios))
        for name, r in results.items():
            e = r["entries"]
            print(f"| {title(name, r)} | " +
                  " | ".join(f"{e[a]['seconds'] / e[b]['seconds']:.2f}" for _, a, b in ratios) +
                  " |")

    if "rounds" in first:
        print("\nRounds of exchange (mpi-phases):\n")
        print("| image | " + " | ".join(f"{k} ranks" for k in RANKS) + " |")
        print("|---|" + "---|" * len(RANKS))
        for name, r in results.items():
            print(f"| {title(name, r)} | " +
                  " | ".join(f"{r['rounds'][str(k)]:,}" for k in RANKS) + " |")

    memory = [e for e in [f"program {c}" for c in (1, 8)] + [f"mpi {k}" for k in RANKS] +
              [f"mpi alone {FLOOR_RANKS}", f"io floor {FLOOR_RANKS}"] if e in entries]
    if memory:
        print("\nPeak memory, bytes per pixel: the program's per pixel of the image; each MPI "
              "rank's per pixel of its band (largest / smallest of the ranks):\n")
        print("| image | " + " | ".join(memory) + " |")
        print("|---|" + "---|" * len(memory))
        for name, r in results.items():
            pixels = r["width"] * r["height"]
            cells = []
            for entry in memory:
                peak = r["entries"][entry]["peak"]
                if isinstance(peak, list):
                    ranks = int(entry.rsplit(" ", 1)[1])
                    per = [p / b for p, b in zip(peak, band_pixels(ranks, r["width"],
                                                                    r["height"]))]
                    cells.append(f"{max(per):.2f} / {min(per):.2f}")
                else:
                    cells.append(f"{peak / pixels:.2f}")
            print(f"| {title(name, r)} | " + " | ".join(cells) + " |")

    for name, r in results.items():
        if "phases" not in r:
            continue
        table = r["phases"]
        phase_names = list(table[str(RANKS[0])])
        print(f"\nPhases of {title(name, r)} (s, the slowest rank's, mpi-phases):\n")
        print("| ranks | " + " | ".join(phase_names) + " |")
        print("|---|" + "---|" * len(phase_names))
        for k in RANKS:
            print(f"| {k} | " + " | ".join(f"{table[str(k)][p]:.4f}" for p in phase_names) + " |")
    reference = first["reference"]
    print(f"\nAll entries but the floors{', and mpi-phases,' if 'phases' in first else ''} gave "
          f"the raster of {reference if reference != REFERENCE else 'the program on 1 CPU'} on "
          "every image.")
    print("Load average (1 min) at each image's start and end: " +
          "; ".join(f"{title(n, r)} {r['load'][0]:.1f}–{r['load'][1]:.1f}"
                    for n, r in results.items()))


def spread(measured):
    """A median with the range of its runs."""
    return (f"{measured['seconds']:.3f} ({min(measured['all']):.3f}–"
            f"{max(measured['all']):.3f})")


def title(name, r):
    return f"{name.split('-')[0]} {r['width']}²"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json", help="write every measurement to this file")
    parser.add_argument("--mpirun-options", default="",
                        help="options for every mpirun, split at blanks (for one machine, "
                             "'--mca pml ob1' skips the start of the network transports)")
    parser.add_argument("--quick", action="store_true",
                        help="the same kinds at sides divided by 8, for trying out")
    add_options(parser, several=True)
    parser.add_argument("--images", nargs="+", metavar="NAME",
                        help="only these images, as make-bench-images names them (blobs-32000)")
    parser.add_argument("--entries", nargs="+", metavar="ENTRY",
                        help="only these entries, as the tables name them ('program 8' "
                             "'mpi 8')")
    parser.add_argument("--no-phases", action="store_true", help="leave mpi-phases out")
    args = parser.parse_args()
    MPIRUN_OPTIONS.extend(args.mpirun_options.split())
    args.users = [RunAs(name) for name in args.user] if args.user else [RunAs()]
    if len({user.name for user in args.users}) != len(args.users):
        raise SystemExit("each --user once")
    if args.entries is not None:
        known = list(entries_for(args.build, "", "", "", "", args.users[0]))
        unknown = [entry for entry in args.entries if entry not in known]
        if unknown:
            raise SystemExit(f"no entry {', '.join(unknown)}; the entries: {', '.join(known)}")
    results = {}
    for wanted in args.images or (QUICK if args.quick else IMAGES):
        work = tempfile.mkdtemp(prefix="dt-bands-", dir="/tmp")
        try:
            others = [user for user in args.users if user.switches]
            if len(others) == 1:
                others[0].own(work)
            elif others:
                os.chmod(work, 0o1777)
            for user in others:
                user.check_reaches([os.path.join(args.build, "double-threshold"),
                                    os.path.join(args.build, "double-threshold-mpi"),
                                    os.path.join(args.build, "bench", "mpi-io-floor")], work)
            listing = subprocess.run([os.path.join(args.build, "bench", "make-bench-images"),
                                      work, "1", wanted], check=True, capture_output=True,
                                     text=True).stdout
            name, width, height, t1, t2 = listing.split()
            load = os.getloadavg()[0]
            measured, reference, reference_entry = measure(args, work, name, t1, t2)
            result = {"width": int(width), "height": int(height), "t1": t1, "t2": t2,
                      "entries": measured[args.users[0].name], "reference": reference_entry}
            if len(args.users) > 1:
                result["entries as"] = {user.name: measured[user.name]
                                        for user in args.users[1:]}
            if not args.no_phases:
                table, rounds, peaks = phases(args, work, name, t1, t2, reference)
                result.update({"phases": {str(k): v for k, v in table.items()},
                               "rounds": {str(k): v for k, v in rounds.items()},
                               "phases peak per band pixel": {str(k): v
                                                              for k, v in peaks.items()}})
            result["load"] = [load, os.getloadavg()[0]]
            results[name] = result
        finally:
            for left in os.listdir(work):
                os.remove(os.path.join(work, left))
            os.rmdir(work)
        print(f"{name} done", file=sys.stderr, flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "quick": args.quick, "ranks": RANKS,
                       "program cpus": PROGRAM_CPUS, "lean threads": LEAN_THREADS,
                       "floor ranks": FLOOR_RANKS, "mpirun options": MPIRUN_OPTIONS,
                       "users": [user.label() for user in args.users],
                       "existing output": args.existing_output,
                       "results": results}, out, indent=1)
    print_tables(args, results)


if __name__ == "__main__":
    main()
