#!/usr/bin/env python3
"""What a long batch holds: the peak resident memory of zip64mend-cli -r -n
over a tree of 50,000 and of 400,000 empty .zip files (1,000 to a
folder), read from the kernel (getrusage of the child). A batch keeps
per-file state only for the files in hand or waiting, so both should need
about the same.
Usage: memory_bench.py CLI"""
import os
import resource
import subprocess
import sys
import tempfile

CLI = os.path.abspath(sys.argv[1])
PER_FOLDER = 1000


def make_tree(root, count):
    for n in range(count):
        folder = os.path.join(root, f"folder-{n // PER_FOLDER:04}")
        if n % PER_FOLDER == 0:
            os.makedirs(folder)
        open(os.path.join(folder, f"archive-{n % PER_FOLDER:04}.zip"), "wb").close()


def peak_kilobytes(command):
    """The peak resident memory of `command`, run in a child of its own."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(command[0], command)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss


def main():
    peaks = {}
    for count in (50000, 400000):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, count)
            peaks[count] = peak_kilobytes([CLI, "-r", "-n", root])
    print("zip64mend-cli -r -n over empty .zip files, 1,000 to a folder")
    for count, peak in peaks.items():
        print(f"  {count:7,} files: peak {peak / 1024:.1f} MiB resident")
    print(f"  difference: {(peaks[400000] - peaks[50000]) / 1024:.1f} MiB")


main()
