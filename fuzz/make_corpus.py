#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: the last bytes of a few real tails."""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
testdata = os.path.join(here, "..", "testdata")


def faulty(data, comment_length=0):
    data = bytearray(data)
    locator = len(data) - comment_length - 42
    (record,) = struct.unpack("<Q", data[locator + 8:locator + 16])
    data[record + 4] = 56
    return bytes(data)


def no_disks(data, comment_length=0):
    """The locator's total number of disks 0, as some writers leave it."""
    data = bytearray(data)
    locator = len(data) - comment_length - 42
    data[locator + 16:locator + 20] = bytes(4)
    return bytes(data)


def extensible_56():
    """A sound record of 68 bytes: 12 of extensible data, size field 56."""
    record = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 56, 45, 45, 0, 0, 1, 1, 60, 0)
    record += b"\x00" * 12
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, 0, 1)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return record + locator + end


def tail(record_offset, size_field):
    record = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", size_field, 45, 45, 0, 0, 1, 1, 60, 0)
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, record_offset, 1)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return record + locator + end


def tail_in_a_member():
    """A sound tail (44) after a faulty one inside a stored member's data."""
    inner = tail(0, 56)
    filler = b"\xA5" * 64
    return inner + filler + tail(len(inner) + len(filler), 44)


def offset_wrapped():
    """An archive that stands at 4 GiB (where the fuzzer puts a tail too)
    and whose end record holds its directory's offset modulo 2^32, as a
    .NET writer leaves one: the repair sets it to all ones."""
    at = 1 << 32
    local = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 1, 1, 1, 0) + b"a" + b"x"
    extra = struct.pack("<HHQ", 1, 8, at)
    central = b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 45, 45, 0, 0, 0, 0, 0, 1, 1, 1,
                                           len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + b"a" + extra
    directory = at + len(local)
    record_at = directory + len(central)
    record = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, 1, 1, len(central),
                                          directory)
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, record_at, 1)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central),
                                       directory & 0xFFFFFFFF, 0)
    return local + central + record + locator + end


def main(out):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(testdata, "small_zip64.zip"), "rb") as f:
        plain = f.read()
    with open(os.path.join(testdata, "small_zip64_comment.zip"), "rb") as f:
        commented = f.read()
    seeds = {
        "patchable": faulty(plain),
        "comment": faulty(commented, 18),
        "extensible-56": extensible_56(),
        "tail-in-a-member": tail_in_a_member(),
        "no-disks": no_disks(plain),
        "both-faults": no_disks(faulty(commented, 18), 18),
        "extensible-56-no-disks": no_disks(extensible_56()),
        "offset-wrapped": offset_wrapped(),
    }
    # A few of the check's hostile archives, for the diagnosis and the check.
    sys.path.insert(0, os.path.join(here, "..", "cli"))
    from forge_zip import hostile_cases
    for name, data, _, _, _ in hostile_cases():
        if name in ("stub64.zip", "gap.zip", "same-offset.zip", "short-zip64-extra.zip",
                    "locator-2-63.zip", "record-100.zip", "offset-in-zip64-extra.zip"):
            seeds["hostile-" + name[:-len(".zip")]] = data
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus"))
