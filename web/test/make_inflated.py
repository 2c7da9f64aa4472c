#!/usr/bin/env python3
"""Writes the page's inflating tests' archives into a folder, each laid
out as macOS Archive Utility lays out one written without ZIP64 (data
descriptors, sizes modulo 2^32), past 65,535 entries, its first member
deflated data that must be inflated to count its size. Prints their
names in order:
  zeros.zip      4,200 MiB of zeros in 4.3 MB, its true CRC: repaired;
  wrong-crc.zip  random bytes whose stored CRC is not theirs;
  cut.zip        a deflate stream cut short;
  trailing.zip   a whole deflate stream with bytes after it."""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli"))

import without_zip64  # noqa: E402
import zlib  # noqa: E402

ENTRIES = 66000


def zeros(mib):
    """`mib` MiB of zeros, deflated a MiB at a time (each the same bytes)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    one = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
    member = without_zip64.Member("big.bin")
    member.method, member.size = 8, mib << 20
    member.crc = without_zip64.zeros_crc(member.size)
    member.data = one * mib + packer.flush()
    member.csize = len(member.data)
    return member


def deflated(data, tail=b"", cut=0):
    member = without_zip64.Member("big.bin", data, deflate=True)
    member.data = member.data[:len(member.data) - cut] + tail
    member.csize = len(member.data)
    return member


def main(folder):
    data = random.Random(44).randbytes(4_300_000)
    wrong = deflated(data)
    wrong.crc ^= 1
    table = [("zeros.zip", zeros(4200)), ("wrong-crc.zip", wrong),
             ("cut.zip", deflated(data, cut=2000)),
             ("trailing.zip", deflated(data, tail=b"\x00" * 8))]
    for name, member in table:
        without_zip64.many_entries(os.path.join(folder, name), ENTRIES, first=[member])
        print(name)


if __name__ == "__main__":
    main(sys.argv[1])
