#!/usr/bin/env python3
"""The Windows window's batch against the CLI's over the same 2,000 faulty
archives, under Wine: both timed inside one process (window_scale_win32
--window and --cli), so Wine's start counts for neither. Medians of
interleaved runs, each archive put back to its faulty state before each.
Usage: win32_batch_bench.py WINDOW_SCALE_EXE [REPETITIONS]"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import make_faulty, set_byte, size_field_offset  # noqa: E402

EXE = os.path.abspath(sys.argv[1])
REPETITIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
COUNT = 2000  # short names: a Windows command line holds 32,767 characters


def main():
    with tempfile.TemporaryDirectory() as folder:
        names = [f"a{n:04}.zip" for n in range(COUNT)]
        for name in names:
            make_faulty(os.path.join(folder, name))
        field = size_field_offset(os.path.join(folder, names[0]))
        times = {"--window": [], "--cli": []}
        for repetition in range(REPETITIONS):
            for run in (("--window", "--cli") if repetition % 2 == 0 else ("--cli", "--window")):
                for name in names:
                    set_byte(os.path.join(folder, name), field, 56)
                os.sync()
                output = subprocess.run(["wine", EXE, run, *names], cwd=folder, check=True,
                                        capture_output=True, text=True).stdout
                times[run].append(float(output.split()[-1]))
        window, cli = (statistics.median(times[run]) for run in ("--window", "--cli"))
        print(f"{COUNT:,} archives named, under Wine; medians of {REPETITIONS}")
        print(f"  the window's batch:          {window:.3f} s")
        print(f"  the CLI's batch:             {cli:.3f} s")
        print(f"  window / CLI:                {window / cli:.2f}")


main()
