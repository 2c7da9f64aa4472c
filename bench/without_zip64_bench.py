#!/usr/bin/env python3
"""The repair of archives written without ZIP64 (cli/without_zip64.py lays
them out as macOS Archive Utility does), on sparse files: a 5 GiB archive
of 12 entries, one of 70,000 small entries after a 4 GiB one, and one of
2,000 entries of 10 MB. For each,
zip64mend-cli's bytes read and written (strace, on the archive's own
path), its time and the file's growth; then `zip -FF` on the same archive:
its time and the free space it needs (the new archive it writes whole).
Usage: without_zip64_bench.py CLI"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
import without_zip64  # noqa: E402

CLI = os.path.abspath(sys.argv[1])
GIB = 1 << 30


def twelve(path):
    members = [without_zip64.Member(f"part{k:02}.bin", zeros=GIB * 5 // 12 - 64)
               for k in range(11)]
    members.append(without_zip64.Member("notes.txt", b"the last entry\n"))
    without_zip64.write(path, members)


def large_many(path):
    without_zip64.write(path, [without_zip64.Member(f"clip{k:04}.mov", zeros=10 * 1000 * 1000)
                               for k in range(2000)])


def many(path):
    without_zip64.many_entries(path, 70000,
                               first=[without_zip64.Member("big.bin", zeros=4 * GIB)])


def transfers(path):
    """Runs the CLI on `path` under strace: seconds, bytes read, written."""
    start = time.monotonic()
    traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,write,pwrite64",
                             "-P", path, CLI, path], capture_output=True, text=True)
    seconds = time.monotonic() - start
    moved = {"read": 0, "write": 0}
    for call, size in re.findall(r"^(?:\[pid +\d+\] )?p?(read|write)(?:64)?\(.*= (\d+)$",
                                 traced.stderr, re.M):
        moved[call] += int(size)
    assert traced.stdout.startswith("Patch OK: "), traced.stdout + traced.stderr
    return seconds, moved["read"], moved["write"]


def timed(path):
    """The CLI's time without strace, on a fresh copy."""
    start = time.monotonic()
    subprocess.run([CLI, path], check=True, capture_output=True)
    return time.monotonic() - start


def zip_ff(path, out):
    start = time.monotonic()
    subprocess.run(["zip", "-FF", path, "--out", out], input=b"y\n", capture_output=True)
    seconds = time.monotonic() - start
    used = os.stat(out).st_blocks * 512 if os.path.exists(out) else 0
    return seconds, used


def main():
    print("Archives written without ZIP64, sparse files (zip64mend-cli, then zip -FF):")
    for label, make in [("5 GiB, 12 entries", twelve),
                        ("70,000 entries after a 4 GiB one", many),
                        ("2,000 entries of 10 MB", large_many)]:
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
            original = os.path.join(folder, "original.zip")
            make(original)
            size = os.path.getsize(original)
            work = os.path.join(folder, "work.zip")
            subprocess.run(["cp", "--sparse=always", original, work], check=True)
            seconds_traced, read, written = transfers(work)
            grown = os.path.getsize(work) - size
            os.remove(work)
            subprocess.run(["cp", "--sparse=always", original, work], check=True)
            seconds = timed(work)
            os.remove(work)
            ff_seconds, ff_space = zip_ff(original, os.path.join(folder, "ff.zip"))
            print(f"  {label} ({size:,} bytes): zip64mend-cli {seconds:.2f} s, read "
                  f"{read:,} bytes, wrote {written:,}, the file grew by {grown:,} bytes; "
                  f"zip -FF {ff_seconds:.1f} s, needing {ff_space / GIB:.2f} GiB free for "
                  "its new archive")


if __name__ == "__main__":
    main()
