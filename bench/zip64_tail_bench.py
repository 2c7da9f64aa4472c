#!/usr/bin/env python3
"""The new tails that mend ZIP64 archives, on sparse files of 5 GiB: one
stored entry of 5 GiB of zeros (a hole), then 1,000 small entries past
4 GiB, laid out three ways: their central headers holding 0xFFFFFFFF for
the offset with no ZIP64 field; a shell stub in front, the offsets not
counting it; a 24-byte ZIP64 locator. For each, zip64mend-cli's bytes
read and written (strace), its time and the file's growth; then
`zip -FF` on the same archive, its time and the free space it needs.
Usage: zip64_tail_bench.py CLI"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from without_zip64_bench import GIB, repair_row  # noqa: E402

SMALL = 1000
STUB = b"#!/bin/sh\necho stub\nexit 0\n"


def write(path, layout):
    """The archive, its 5 GiB entry a hole; `layout` is "missing", "stub"
    or "long"."""
    big = 5 * GIB
    central = bytearray()
    with open(path, "wb") as f:
        if layout == "stub":
            f.write(STUB)
        base = f.tell()
        zip64 = struct.pack("<HHQQ", 1, 16, big, big)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF,
                            0xFFFFFFFF, 7, len(zip64)) + b"big.bin" + zip64)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0x21, 0,
                               0xFFFFFFFF, 0xFFFFFFFF, 7, len(zip64), 0, 0, 0, 0, 0)
        central += b"big.bin" + zip64
        f.seek(big, os.SEEK_CUR)
        for k in range(SMALL):
            offset = f.tell() - base
            name = f"notes/{k:04}.txt".encode()
            data = b"%04d words\n" % k
            crc = zlib.crc32(data)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data),
                                len(data), len(name), 0) + name + data)
            extra = b"" if layout == "missing" else struct.pack("<HHQ", 1, 8, offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0x21,
                                   crc, len(data), len(data), len(name), len(extra), 0, 0, 0, 0,
                                   0xFFFFFFFF) + name + extra
        directory = f.tell() - base
        f.write(central)
        count = SMALL + 1
        record = directory + len(central)
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                            len(central), directory))
        f.write(struct.pack("<IIQQ" if layout == "long" else "<IIQI", 0x07064B50, 0, record, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, 0))


def main():
    print("ZIP64 archives mended by a new tail, 5 GiB sparse files of 1,001 entries "
          "(zip64mend-cli, then zip -FF):")
    for label, layout in [("offsets left to ZIP64 fields they lack", "missing"),
                          ("a shell stub in front", "stub"),
                          ("a 24-byte ZIP64 locator", "long")]:
        repair_row(label, lambda path, layout=layout: write(path, layout))


if __name__ == "__main__":
    main()
