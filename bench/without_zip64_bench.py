#!/usr/bin/env python3
"""The repair of archives written without ZIP64 (cli/without_zip64.py lays
them out as macOS Archive Utility does), on sparse files: a 5 GiB archive
of 12 entries, one of 70,000 small entries after a 4 GiB one, and one of
2,000 entries of 10 MB. For each,
zip64mend-cli's bytes read and written (strace, on the archive's own
path), its time and the file's growth; then `zip -FF` on the same archive:
its time and the free space it needs (the new archive it writes whole).
Then the reads against their floor: a dry run over a 300 GB archive of
100,001 entries, against the directory, the tail and one local header
each; and the 70,000 entries' reads against the directory, the tail and
their local headers.
Usage: without_zip64_bench.py CLI"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
import without_zip64  # noqa: E402

CLI = os.path.abspath(sys.argv[1])
GIB = 1 << 30
TAIL_WINDOW = 128 * 1024  # the tail a repair reads first


def twelve(path):
    members = [without_zip64.Member(f"part{k:02}.bin", zeros=GIB * 5 // 12 - 64)
               for k in range(11)]
    members.append(without_zip64.Member("notes.txt", b"the last entry\n"))
    without_zip64.write(path, members)


def large_many(path):
    without_zip64.write(path, [without_zip64.Member(f"clip{k:04}.mov", zeros=10 * 1000 * 1000)
                               for k in range(2000)])


def many(path):
    return without_zip64.many_entries(path, 70000,
                               first=[without_zip64.Member("big.bin", zeros=4 * GIB)])


def sparse_300gb(path):
    """100,001 entries of 3 MB: 300 GB, each local header 4 GiB from many
    places another entry's could be."""
    return without_zip64.write(path, [without_zip64.Member(f"part{k:06}.bin", zeros=3_000_000)
                                      for k in range(100_001)])


def traced_calls(path, *options):
    """Runs the CLI on `path` under strace: seconds, bytes read, written,
    and the reads made."""
    start = time.monotonic()
    traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,write,pwrite64",
                             "-P", path, CLI, *options, path], capture_output=True, text=True)
    seconds = time.monotonic() - start
    moved = {"read": 0, "write": 0}
    calls = 0
    for call, size in re.findall(r"^(?:\[pid +\d+\] )?p?(read|write)(?:64)?\(.*= (\d+)$",
                                 traced.stderr, re.M):
        moved[call] += int(size)
        calls += call == "read"
    return traced.stdout, seconds, moved["read"], moved["write"], calls


def transfers(path):
    """Runs the CLI on `path` under strace: seconds, bytes read, written."""
    out, seconds, read, written, _ = traced_calls(path)
    assert out.startswith("Patch OK: "), out
    return seconds, read, written


def timed(path, *options):
    """The CLI's time without strace, on a fresh copy."""
    start = time.monotonic()
    subprocess.run([CLI, *options, path], check=True, capture_output=True)
    return time.monotonic() - start


def parts(path, offsets):
    """The directory's bytes, the tail's window and the local headers' with
    their names, as the archive at `path` lays them out."""
    with open(path, "rb") as f:
        f.seek(-22, os.SEEK_END)
        directory = struct.unpack("<IHHHHIIH", f.read(22))[5]
        headers = 0
        for offset in offsets:
            f.seek(offset + 26)
            headers += 30 + struct.unpack("<H", f.read(2))[0]
    return directory, min(TAIL_WINDOW, os.path.getsize(path)), headers


def floors():
    """The reads against their floor."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
        path = os.path.join(folder, "300gb.zip")
        offsets = sparse_300gb(path)
        directory, tail, headers = parts(path, offsets)
        out, _, read, _, calls = traced_calls(path, "-n")
        assert out.startswith("Would patch: "), out
        seconds = timed(path, "-n")
        floor = directory + tail + headers
        print(f"  300 GB, 100,001 entries of 3 MB ({os.path.getsize(path):,} bytes), a dry run: "
              f"{seconds:.2f} s, read {read:,} bytes in {calls:,} reads; the floor "
              f"{floor:,} (the directory {directory:,}, the tail {tail:,}, one local header "
              f"each {headers:,}): {read / floor:.2f} times it")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
        path = os.path.join(folder, "many.zip")
        offsets = many(path)
        directory, tail, headers = parts(path, offsets)
        _, seconds, read, _, calls = traced_calls(path)
        print(f"  70,000 entries after a 4 GiB one, the repair: read {read:,} bytes in "
              f"{calls:,} reads: the directory {directory:,}, the tail {tail:,}, the local "
              f"headers {headers:,} ({read / (directory + tail + headers):.2f} times their sum)")


def zip_ff(path, out):
    start = time.monotonic()
    subprocess.run(["zip", "-FF", path, "--out", out], input=b"y\n", capture_output=True)
    seconds = time.monotonic() - start
    used = os.stat(out).st_blocks * 512 if os.path.exists(out) else 0
    return seconds, used


def repair_row(label, make):
    """One row: the repair of the archive `make` writes, then zip -FF's."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
        original = os.path.join(folder, "original.zip")
        make(original)
        size = os.path.getsize(original)
        work = os.path.join(folder, "work.zip")
        subprocess.run(["cp", "--sparse=always", original, work], check=True)
        _, read, written = transfers(work)
        grown = os.path.getsize(work) - size
        os.remove(work)
        subprocess.run(["cp", "--sparse=always", original, work], check=True)
        seconds = timed(work)
        os.remove(work)
        ff_seconds, ff_space = zip_ff(original, os.path.join(folder, "ff.zip"))
        ff = (f"zip -FF {ff_seconds:.1f} s, needing {ff_space / GIB:.2f} GiB free for its new "
              "archive" if ff_space else f"zip -FF made no archive in {ff_seconds:.1f} s")
        print(f"  {label} ({size:,} bytes): zip64mend-cli {seconds:.2f} s, read "
              f"{read:,} bytes, wrote {written:,}, the file grew by {grown:,} bytes; {ff}")


def main():
    print("Archives written without ZIP64, sparse files (zip64mend-cli, then zip -FF):")
    for label, make in [("5 GiB, 12 entries", twelve),
                        ("70,000 entries after a 4 GiB one", many),
                        ("2,000 entries of 10 MB", large_many)]:
        repair_row(label, make)
    print("Reads against their floor (strace):")
    floors()


if __name__ == "__main__":
    main()
