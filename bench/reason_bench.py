#!/usr/bin/env python3
"""What a reason costs: for each kind of file of the CLI's table of reasons
(cli/cli_reasons_test.py), the reads zip64mend-cli makes of it and their
bytes, counted by strace on the archive's own path, against a repair's;
then each repair made in place (cli/forge_zip.py), its bytes read and
written and its time.
Usage: reason_bench.py CLI"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from cli_reasons_test import cases  # noqa: E402
from test_archives import make_faulty  # noqa: E402
from forge_zip import in_place_cases  # noqa: E402

CLI = os.path.abspath(sys.argv[1])


def calls(path, kind, options=()):
    """The calls of `kind` ("read" or "write") on `path` of a run with
    `options`: their number and the bytes they moved."""
    traced = subprocess.run(["strace", "-f", "-qq", "-e", f"trace={kind},p{kind}64", "-P", path,
                             CLI, *options, path], capture_output=True, text=True).stderr
    sizes = [int(size) for size in re.findall(
        rf"^(?:\[pid +\d+\] )?p?{kind}(?:64)?\(.*= (\d+)$", traced, re.M)]
    return len(sizes), sum(sizes)


def reads(path):
    return calls(path, "read")


def in_place(folder):
    """Each in-place repair: bytes read and written, and the best of five
    runs' time, each on a fresh copy of the faulty archive."""
    for name, data, _, _, _, options in in_place_cases():
        path = os.path.join(folder, name)
        best = None
        for run in range(7):
            with open(path, "wb") as f:
                f.write(data)
            if run == 0:
                count, total = calls(path, "read", options)
            elif run == 1:
                writes, written = calls(path, "write", options)
            else:
                start = time.perf_counter()
                subprocess.run([CLI, *options, path], capture_output=True, check=True)
                took = time.perf_counter() - start
                best = took if best is None else min(best, took)
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(folder, "ff-" + name)
        start = time.perf_counter()
        subprocess.run(["zip", "-FF", path, "--out", out], input=b"y\n", capture_output=True)
        ff = time.perf_counter() - start
        print(f"{'in place: ' + name:40} {count} reads, {total:,} bytes; {writes} writes, "
              f"{written:,} bytes; {best * 1000:.1f} ms (zip -FF: {ff * 1000:.0f} ms, "
              f"a new archive of {os.path.getsize(out) if os.path.exists(out) else 0:,} bytes)")


def main():
    with tempfile.TemporaryDirectory() as folder:
        faulty = make_faulty(os.path.join(folder, "faulty.zip"))
        count, total = reads(faulty)
        print(f"{'a repair (the size fault)':40} {count} reads, {total:,} bytes")
        for name, data, prefix, _ in cases():
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            count, total = reads(path)
            print(f"{prefix + name:40} {count} reads, {total:,} bytes")
        in_place(folder)


main()
