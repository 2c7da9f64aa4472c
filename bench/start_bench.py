#!/usr/bin/env python3
"""What the CLI's start costs: zip64mend-cli repairing one archive against
a plain C program making the same system calls (bare_repair), and
--version against an empty C program; medians of randomly interleaved
runs, the archive put back to its faulty state, and dropped from the page
cache, before each. Usage: start_bench.py CLI BARE_REPAIR EMPTY [RUNS]"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import make_faulty, set_byte, size_field_offset  # noqa: E402

CLI, BARE, EMPTY = (os.path.abspath(path) for path in sys.argv[1:4])
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 300


def refault(path, field):
    set_byte(path, field, 56)
    fd = os.open(path, os.O_RDONLY)
    os.fdatasync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)


def main():
    with tempfile.TemporaryDirectory() as folder:
        archive = make_faulty(os.path.join(folder, "a.zip"))
        field = size_field_offset(archive)
        runs = {
            "zip64mend-cli ARCHIVE": ([CLI, archive], True),
            "bare_repair ARCHIVE": ([BARE, archive], True),
            "zip64mend-cli --version": ([CLI, "--version"], False),
            "empty C program": ([EMPTY], False),
        }
        times = {name: [] for name in runs}
        order = list(runs)
        for _ in range(RUNS):
            random.shuffle(order)
            for name in order:
                command, repairs = runs[name]
                if repairs:
                    refault(archive, field)
                start = time.perf_counter()
                subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - start)
        median = {name: statistics.median(values) * 1e6 for name, values in times.items()}
        for name, value in median.items():
            print(f"  {name:26} {value:7.0f} us")
        print(f"  one archive / bare:        {median['zip64mend-cli ARCHIVE'] / median['bare_repair ARCHIVE']:.2f}")
        print(f"  --version / empty:         {median['zip64mend-cli --version'] / median['empty C program']:.2f}")


main()
