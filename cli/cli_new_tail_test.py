"""The new tail's ZIP64 extended information fields where one entry needs
several values there: they stand in the format's order (uncompressed size,
compressed size, local header offset), as the new directory's bytes say
and as Python's reader takes them. The archives are sparse: big1.bin puts
what follows past 4 GiB; big2.bin's sizes and offset all need the field;
deflated.bin's two sizes pass 4 GiB and differ."""
import os
import struct
import subprocess
import tempfile
import unittest
import zipfile

import without_zip64
from test_archives import EMULATOR, run

INFLATES = os.environ.get("ZIP64MEND_INFLATES", "1") == "1"


def new_directory(path, start):
    """Each header of the directory that starts at byte `start`: its name,
    its 32-bit uncompressed size, compressed size and offset, and the
    values of its ZIP64 extra field."""
    with open(path, "rb") as f:
        f.seek(start)
        tail = f.read()
    headers = {}
    at = 0
    while tail[at:at + 4] == b"PK\1\2":
        compressed, uncompressed = struct.unpack("<II", tail[at + 20:at + 28])
        name_length, extra_length, comment_length = struct.unpack("<HHH", tail[at + 28:at + 34])
        offset, = struct.unpack("<I", tail[at + 42:at + 46])
        name = tail[at + 46:at + 46 + name_length].decode()
        extra = tail[at + 46 + name_length:at + 46 + name_length + extra_length]
        values = ()
        while extra:
            kind, size = struct.unpack("<HH", extra[:4])
            if kind == 1:
                values = struct.unpack(f"<{size // 8}Q", extra[4:4 + size])
            extra = extra[4 + size:]
        headers[name] = (uncompressed, compressed, offset, values)
        at += 46 + name_length + extra_length + comment_length
    return headers


class NewTailFieldsTest(unittest.TestCase):
    def mend(self, members):
        """Writes the members' archive, repairs it; gives the true offsets,
        the new directory's headers and the archive's path."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "wide.zip")
        offsets = without_zip64.write(path, members)
        end = os.path.getsize(path)
        result = run("wide.zip", cwd=tmp.name, timeout=600)
        self.assertEqual(result.stdout.decode().splitlines(), ["Patch OK: wide.zip"],
                         result.stderr.decode())
        return offsets, new_directory(path, end), path

    def expect_read_back(self, path, members, offsets):
        with zipfile.ZipFile(path) as archive:
            for m, offset in zip(members, offsets):
                info = archive.getinfo(m.name.decode())
                self.assertEqual((info.file_size, info.compress_size, info.header_offset),
                                 (m.size, m.csize, offset), m.name)
            self.assertEqual(archive.read("c.txt"), b"past 4 GiB\n")

    def test_sizes_and_offset_in_one_field(self):
        members = [without_zip64.Member("a.txt", b"hello\n"),
                   without_zip64.Member("big1.bin", zeros=(4 << 30) + 100),
                   without_zip64.Member("big2.bin", zeros=(4 << 30) + 200),
                   without_zip64.Member("c.txt", b"past 4 GiB\n")]
        offsets, headers, path = self.mend(members)
        big2 = members[2]
        none = 0xFFFFFFFF
        self.assertEqual(headers["big2.bin"], (none, none, none, (big2.size, big2.csize, offsets[2])))
        self.assertEqual(headers["big1.bin"], (none, none, offsets[1], (members[1].size,) * 2))
        self.assertEqual(headers["c.txt"], (11, 11, none, (offsets[3],)))
        self.expect_read_back(path, members, offsets)

    @unittest.skipUnless(INFLATES, "a build without zlib cannot prove a deflated size")
    def test_two_sizes_past_4_gib_that_differ(self):
        members = [without_zip64.Member("a.txt", b"hello\n"),
                   without_zip64.DeflatedZeros("deflated.bin", (4 << 30) + 1000),
                   without_zip64.Member("c.txt", b"past 4 GiB\n")]
        offsets, headers, path = self.mend(members)
        big = members[1]
        self.assertGreater(big.size, 0xFFFFFFFF)
        self.assertGreater(big.csize, big.size)
        self.assertEqual(headers["deflated.bin"],
                         (0xFFFFFFFF, 0xFFFFFFFF, offsets[1], (big.size, big.csize)))
        self.expect_read_back(path, members, offsets)


class LocalSizeWrappedTest(unittest.TestCase):
    """A local header that holds its size past 4 GiB modulo 2^32, bit 3
    clear: the tail gives the directory the true size, but bsdtar and
    7-Zip take the local header's and still refuse the archive. The repair
    goes ahead and says so; the check says it is not sound."""

    def test_the_repair_and_the_check_say_which_readers_still_refuse(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "wrapped.zip")
        without_zip64.write(path, [without_zip64.Member("a.txt", b"hello\n"),
                                   without_zip64.Member("big.bin", zeros=(4 << 30) + 100),
                                   without_zip64.Member("c.txt", b"past 4 GiB\n")],
                            descriptors=False)
        result = run("--check", "wrapped.zip", cwd=tmp.name, timeout=600)
        self.assertEqual(result.stdout, b"Patch OK: wrapped.zip\n")
        self.assertEqual(result.returncode, 1, "the check is not sound")
        reason, check = result.stderr.decode().splitlines()
        self.assertIn("Repaired by appending", reason)
        self.assertIn("But bsdtar and 7-Zip still refuse it: entry 2's local header "
                      "holds its size past 4 GiB modulo 2^32", reason)
        self.assertIn(": not sound: bsdtar and 7-Zip refuse it: entry 2's local header holds "
                      "its size past 4 GiB", check)
        for reader in ("bsdtar", "7-Zip"):
            self.assertIn(reader, check)
        if EMULATOR:
            return
        # Both fail at the local header, before reading its data.
        bsdtar = subprocess.run(["bsdtar", "-xOf", path], capture_output=True, timeout=600)
        self.assertIn(b"Inconsistent uncompressed size", bsdtar.stderr)
        seven = subprocess.run(["7zz", "t", "-tzip", path], capture_output=True, timeout=600)
        self.assertIn(b"Headers Error", seven.stdout + seven.stderr)


if __name__ == "__main__":
    unittest.main()
