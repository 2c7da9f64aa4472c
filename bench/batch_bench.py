#!/usr/bin/env python3
"""What batches cost: zip64mend-cli -r over 1,000 faulty archives on a slow
share (bench/slow_share.py: 2 ms an operation, 10 ms a flush) one at a
time against the default; over 10,000 on the local disk likewise; how
many at once pay (1 to 32 jobs, 200 archives on the share, 2,000 on the
disk); and the Qt window's batch of 3,000 against the CLI's. Medians of
interleaved runs, each archive put back to its faulty state before each
run.
Usage: batch_bench.py CLI WINDOW_BATCH_TIME [REPETITIONS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import make_faulty, read, set_byte, size_field_offset  # noqa: E402

CLI = os.path.abspath(sys.argv[1])
WINDOW = os.path.abspath(sys.argv[2])
REPETITIONS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
SHARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_share.py")


def make_tree(root, count, per_folder=100):
    paths = []
    for n in range(count):
        folder = os.path.join(root, f"folder-{n // per_folder:03}")
        os.makedirs(folder, exist_ok=True)
        paths.append(make_faulty(os.path.join(folder, f"archive-{n % per_folder:03}.zip")))
    return paths


def refault(paths, field):
    for path in paths:
        set_byte(path, field, 56)
    os.sync()


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)
    return time.perf_counter() - start


def compare(name, runs, paths, field):
    """`runs`: label -> command; each run once per repetition, interleaved."""
    times = {label: [] for label in runs}
    for repetition in range(REPETITIONS):
        for label, command in (runs.items() if repetition % 2 == 0 else reversed(runs.items())):
            refault(paths, field)
            times[label].append(command())
    print(name)
    medians = {label: statistics.median(values) for label, values in times.items()}
    for label, value in medians.items():
        print(f"  {label:28} {value:7.3f} s  ({value / len(paths) * 1e3:.2f} ms an archive)")
    labels = list(medians)
    print(f"  {labels[0]} / {labels[1]}: {medians[labels[0]] / medians[labels[1]]:.2f}")


def sweep(name, paths, field, folders):
    """The same archives at 1, 4, 8, 16 and 32 jobs; medians of interleaved runs."""
    jobs = (1, 4, 8, 16, 32)
    times = {j: [] for j in jobs}
    for repetition in range(REPETITIONS):
        for j in (jobs if repetition % 2 == 0 else reversed(jobs)):
            refault(paths, field)
            times[j].append(timed([CLI, "-j", str(j), "-r", *folders]))
    print(name)
    print("  " + "  ".join(f"-j {j}: {statistics.median(times[j]):.2f} s" for j in jobs))


def main():
    with tempfile.TemporaryDirectory() as top:
        source, mount = os.path.join(top, "source"), os.path.join(top, "share")
        os.makedirs(mount)
        paths = make_tree(source, 1000)
        field = size_field_offset(paths[0])
        share = subprocess.Popen(["/usr/bin/python3", SHARE, source, mount])
        try:
            deadline = time.monotonic() + 20
            while not os.path.ismount(mount) and time.monotonic() < deadline:
                time.sleep(0.1)
            compare("1,000 archives on a slow share (-r)", {
                "-j 1": lambda: timed([CLI, "-j", "1", "-r", mount]),
                "default": lambda: timed([CLI, "-r", mount]),
            }, paths, field)
            # The first two folders: 200 archives.
            sweep("200 archives on the slow share, by jobs", paths[:200], field,
                  [os.path.join(mount, "folder-000"), os.path.join(mount, "folder-001")])
        finally:
            subprocess.run(["umount", mount], check=False)
            share.wait()

    with tempfile.TemporaryDirectory() as top:
        paths = make_tree(top, 2000)
        field = size_field_offset(paths[0])
        sweep("2,000 archives on the local disk, by jobs", paths, field, [top])

    with tempfile.TemporaryDirectory() as top:
        paths = make_tree(top, 10000)
        field = size_field_offset(paths[0])
        compare("10,000 archives on the local disk (-r)", {
            "-j 1": lambda: timed([CLI, "-j", "1", "-r", top]),
            "default": lambda: timed([CLI, "-r", top]),
        }, paths, field)

    with tempfile.TemporaryDirectory() as top:
        paths = make_tree(top, 3000)
        field = size_field_offset(paths[0])
        offscreen = dict(os.environ, QT_QPA_PLATFORM="offscreen")

        def window():
            output = subprocess.run([WINDOW, *paths], check=True, capture_output=True,
                                    env=offscreen).stdout
            return float(output.split()[-1])
        compare("3,000 archives named: the window against the CLI", {
            "window": window,
            "CLI": lambda: timed([CLI, *paths]),
        }, paths, field)


main()
