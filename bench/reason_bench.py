#!/usr/bin/env python3
"""What a reason costs: for each kind of file of the CLI's table of reasons
(cli/cli_reasons_test.py), the reads zip64mend-cli makes of it and their
bytes, counted by strace on the archive's own path, against a repair's.
Usage: reason_bench.py CLI"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from cli_reasons_test import cases  # noqa: E402
from test_archives import make_faulty  # noqa: E402

CLI = os.path.abspath(sys.argv[1])


def reads(path):
    """The read calls on `path` and the bytes they brought."""
    traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64", "-P", path,
                             CLI, path], capture_output=True, text=True).stderr
    sizes = [int(size) for size in re.findall(r"^(?:\[pid +\d+\] )?p?read(?:64)?\(.*= (\d+)$",
                                               traced, re.M)]
    return len(sizes), sum(sizes)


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


main()
