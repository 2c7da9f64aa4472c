#!/usr/bin/env python3
"""--check on an archive of 70,000 entries written by Python's zipfile (a
central directory of some 4 MB, far past the tail a repair reads): the
bytes it reads against the directory's size and the tail, and its time
beside a repair's. Usage: check_bench.py CHECK_BENCH"""
import os
import subprocess
import sys
import tempfile
import zipfile

BENCH = os.path.abspath(sys.argv[1])

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "70000.zip")
    with zipfile.ZipFile(path, "w") as archive:
        for n in range(70000):
            archive.writestr(f"folder-{n // 1000:02}/file-{n:05}.txt", b"")
    print("--check over an archive of 70,000 entries (zipfile):")
    sys.stdout.flush()
    subprocess.run([BENCH, path], check=True)
