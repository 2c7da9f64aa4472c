"""Archives written past 4 GiB or 65,535 entries by a writer without ZIP64
(without_zip64.py lays them out as macOS Archive Utility does): the reason
and --check say what happened, with the numbers the archive itself proves,
and where one entry's place is not proven, say that instead. Nothing is
written."""
import os
import struct
import tempfile
import unittest

import without_zip64
from test_archives import run


def fingerprint(path):
    """What must not change: the size, the time of change and the bytes
    at both ends (the archives are sparse and large)."""
    stat = os.stat(path)
    with open(path, "rb") as f:
        head = f.read(1 << 16)
        f.seek(max(0, stat.st_size - (1 << 20)))
        tail = f.read()
    return stat.st_size, stat.st_mtime_ns, head, tail


class WithoutZip64Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.past = os.path.join(cls.tmp.name, "past.zip")
        cls.offsets = without_zip64.past_4gib(cls.past)
        cls.many = os.path.join(cls.tmp.name, "many.zip")
        without_zip64.many_entries(cls.many)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def reasons(self, *args, status=None):
        result = run(*args, cwd=self.tmp.name)
        if status is not None:
            self.assertEqual(result.returncode, status, result.stderr)
        return result.stdout.decode().splitlines(), result.stderr.decode().splitlines()

    def test_each_kind_is_told_with_what_the_archive_proves(self):
        cases = [
            ("past.zip", "zip64mend-cli: past.zip: written past 4 GiB by a writer without ZIP64 "
             "records (macOS Archive Utility, Finder's Compress and ditto write such archives): "
             "its directory is 4 GiB past where its end record says, and 1 of 4 entries lie "
             "past 4 GiB, where their 32-bit offsets cannot reach. Strict readers refuse it or "
             "read the wrong bytes. Where each entry lies is proven by its local header."),
            ("many.zip", "zip64mend-cli: many.zip: written with 70,000 entries by a writer "
             "without ZIP64 records: its end record counts 4,464, the count modulo 65,536. "
             "unzip, Python, Go and bsdtar count the directory and cope; 7-Zip warns, and "
             "readers that trust the count stop early."),
        ]
        for name, reason in cases:
            with self.subTest(name):
                before = fingerprint(os.path.join(self.tmp.name, name))
                lines, said = self.reasons(name, status=1)
                self.assertEqual(lines, [f"Signature not found: {name}"])
                self.assertEqual(said, [reason])
                lines, said = self.reasons("--check", name, status=1)
                self.assertEqual(said[1], f"zip64mend-cli: {name}: checked: " +
                                 reason.partition(f"{name}: ")[2])
                self.assertEqual(fingerprint(os.path.join(self.tmp.name, name)), before)

    def test_an_entry_whose_place_is_not_proven_is_said(self):
        last = self.offsets[-1]
        cases = [
            ("its local header's name differs", last + 30, b"d"),
            ("no local header where it should be", last, b"\0"),
        ]
        for what, at, byte in cases:
            with self.subTest(what):
                with open(self.past, "r+b") as f:
                    f.seek(at)
                    kept = f.read(1)
                    f.seek(at)
                    f.write(byte)
                try:
                    _, said = self.reasons("past.zip", status=1)
                finally:
                    with open(self.past, "r+b") as f:
                        f.seek(at)
                        f.write(kept)
                self.assertEqual(said, [
                    "zip64mend-cli: past.zip: it seems written past 4 GiB or 65,535 entries "
                    "without ZIP64 records, but the local header of entry 4 is at no offset "
                    "4 GiB apart from the one stored, or at more than one: where its entries "
                    "lie is not certain. Restore it from its source."])

    def test_a_directory_long_for_its_count_is_ordinary_when_the_count_is_true(self):
        comment = b"c" * 65535
        name = os.path.join(self.tmp.name, "comments.zip")
        members = [without_zip64.Member(f"m{k}.txt", b"x") for k in range(50)]
        without_zip64.write(name, members)
        # Long comments make a directory of 3.3 MB for 50 entries: room for
        # 70,000 headers, but the count is the directory's.
        with open(name, "rb") as f:
            data = f.read()
        eocd = data.rindex(b"PK\5\6")
        _, _, _, _, size, start, _ = struct.unpack("<HHHHIIH", data[eocd + 4:eocd + 22])
        directory = bytearray()
        at = start
        while at < start + size:
            length = 46 + struct.unpack("<H", data[at + 28:at + 30])[0]
            header = bytearray(data[at:at + length])
            header[32:34] = struct.pack("<H", len(comment))
            directory += header + comment
            at += length
        with open(name, "wb") as f:
            f.write(data[:start] + directory + data[eocd:eocd + 12] +
                    struct.pack("<II", len(directory), start) + data[eocd + 20:])
        _, said = self.reasons("comments.zip", status=1)
        self.assertEqual(said, ["zip64mend-cli: comments.zip: an ordinary ZIP archive with no "
                                "ZIP64 records: nothing to repair. If a reader refuses it, "
                                "the fault lies elsewhere."])


if __name__ == "__main__":
    unittest.main()
