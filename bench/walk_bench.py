#!/usr/bin/env python3
"""What -r costs: zip64mend-cli over a tree of 10,000 faulty archives in
100 folders beside 10,000 other files, against naming the same archives on
one command line; and the walk of the tree when no archive needs repair.
All at -j 1, one archive after the other, so the walk's own cost shows.
Medians of interleaved repetitions, each run on a warm page cache.
Usage: walk_bench.py CLI [REPETITIONS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import SOUND, read, size_field_offset  # noqa: E402

CLI = os.path.abspath(sys.argv[1])
REPETITIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
FOLDERS, PER_FOLDER = 100, 100


def build(root):
    sound = read(SOUND)
    archives = []
    for f in range(FOLDERS):
        folder = os.path.join(root, f"folder-{f:03}")
        os.makedirs(folder)
        for n in range(PER_FOLDER):
            path = os.path.join(folder, f"archive-{n:03}.zip")
            with open(path, "wb") as out:
                out.write(sound)
            archives.append(path)
            with open(os.path.join(folder, f"notes-{n:03}.txt"), "w") as out:
                out.write("not an archive\n" * 4)
    return archives


def make_faulty(archives, field):
    for path in archives:
        with open(path, "r+b") as f:
            f.seek(field)
            f.write(b"\x38")


def timed(args, cwd):
    start = time.perf_counter()
    result = subprocess.run([CLI, "-j", "1", *args], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    assert result.returncode in (0, 1), result
    return elapsed


def main():
    with tempfile.TemporaryDirectory() as root:
        archives = build(root)
        field = size_field_offset(archives[0])
        names = [os.path.relpath(p, root) for p in archives]
        walk, named, clean = [], [], []
        for _ in range(REPETITIONS):
            for runs, args, faulty in ((walk, ["-r", "."], True),
                                       (named, names, True),
                                       (clean, ["-r", "."], False)):
                if faulty:
                    make_faulty(archives, field)
                subprocess.run(["sync"])
                runs.append(timed(args, root))
        count = len(archives)
        w, n, c = (statistics.median(r) for r in (walk, named, clean))
        print(f"{count} faulty archives, {count} other files, {FOLDERS} folders; "
              f"medians of {REPETITIONS}")
        print(f"  -r over the tree:           {w:.3f} s  ({w / count * 1e6:.0f} us per archive)")
        print(f"  the archives named:         {n:.3f} s  ({n / count * 1e6:.0f} us per archive)")
        print(f"  walk / named:               {w / n:.3f}")
        print(f"  -r, nothing to repair:      {c:.3f} s  ({2 * count} files, "
              f"{c / (2 * count) * 1e6:.1f} us per file)")


main()
