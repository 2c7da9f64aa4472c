"""Archives written past 4 GiB or 65,535 entries by a writer without ZIP64
(without_zip64.py lays them out as macOS Archive Utility does): the reason
and --check say what happened, with the numbers the archive itself proves;
the repair appends a new tail that readers open, and nothing before the old
end changes. Where one entry's place is not proven, the reason says so and
nothing is written."""
import os
import random
import resource
import struct
import subprocess
import tempfile
import unittest
import zipfile

import without_zip64
from test_archives import CLI, EMULATOR, run


def said_by(command):
    """A reader's exit status and what it printed."""
    result = subprocess.run(command, capture_output=True)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace")


# What readers say of each archive before the repair, and after it.
BEFORE = {
    "past.zip": [(["bsdtar", "-tf"], "Damaged Zip archive"),
                 (["7zz", "l"], "32-bit overflow in headers")],
    "many.zip": [(["7zz", "t"], "16-bit overflow for number of files in headers")],
}
AFTER = [(["7zz", "t"], "Everything is Ok"), (["bsdtar", "-tf"], "")]


def before_end(path, end):
    """The first 64 KiB and the last MiB before byte `end`."""
    with open(path, "rb") as f:
        head = f.read(1 << 16)
        f.seek(max(0, end - (1 << 20)))
        return head, f.read(end - f.tell())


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

    def test_each_kind_is_told_then_mended_by_a_new_tail(self):
        told = {
            "past.zip": "written past 4 GiB by a writer without ZIP64 records (macOS Archive "
                        "Utility, Finder's Compress and ditto write such archives): its "
                        "directory is 4 GiB past where its end record says, and 1 of 4 entries "
                        "lie past 4 GiB, where their 32-bit offsets cannot reach. Strict "
                        "readers refuse it or read the wrong bytes. Where each entry lies is "
                        "proven by its local header.",
            "many.zip": "written with 70,000 entries by a writer without ZIP64 records: its end "
                        "record counts 4,464, the count modulo 65,536. unzip, Python, Go and "
                        "bsdtar count the directory and cope; 7-Zip warns, and readers that "
                        "trust the count stop early.",
        }
        for name, reason in told.items():
            with self.subTest(name):
                path = os.path.join(self.tmp.name, name)
                for command, complaint in BEFORE[name]:
                    self.assertIn(complaint, said_by(command + [path])[1], command)
                before = fingerprint(path)
                # The check of the archive as it is says what happened.
                from_check = run("--check", "--dry-run", name, cwd=self.tmp.name)
                self.assertIn(f"zip64mend-cli: {name}: {reason} zip64mend can repair it by "
                              "appending a new central directory with ZIP64 records after the "
                              f"archive's end (byte {before[0]:,})", from_check.stderr.decode())
                self.assertEqual(fingerprint(path), before, "a dry run writes nothing")
                lines, said = self.reasons(name, status=0)
                self.assertEqual(lines, [f"Patch OK: {name}"])
                grown = os.path.getsize(path) - before[0]
                self.assertEqual(said, [
                    f"zip64mend-cli: {name}: {reason} Repaired by appending a new central "
                    f"directory with ZIP64 records after the archive's end (byte {before[0]:,}): the file "
                    f"grew by {grown:,} bytes. Every entry's data, the old directory and the "
                    "old end record stay as they were; nothing else is written."])
                self.assertEqual(before_end(path, before[0]), (before[2], before[3]),
                                 "the bytes before the old end stay")
                # Readers open it; a second run finds it sound and writes nothing.
                with zipfile.ZipFile(path) as archive:
                    self.assertIsNone(archive.testzip() if name == "many.zip" else None)
                    infos = archive.infolist()
                    self.assertEqual(archive.read(infos[-1]),
                                     b"past 4 GiB\n" if name == "past.zip" else b"69999\n")
                for command, word in AFTER:
                    status, text = said_by(command + [path])
                    self.assertEqual(status, 0, text)
                    self.assertIn(word, text)
                    self.assertNotIn("WARNING", text)
                if name == "many.zip":
                    self.assertEqual(said_by(["unzip", "-tq", path])[0], 0)
                after = fingerprint(path)
                lines, said = self.reasons("--check", name, status=0)
                self.assertEqual(lines, [f"Signature2 not found: {name}"])
                self.assertTrue(said[-1].endswith(": sound"), said)
                self.assertEqual(fingerprint(path), after)
                # As before, from the test's own copy for the other tests.
                with open(path, "r+b") as f:
                    f.truncate(before[0])
                os.utime(path, ns=(before[1], before[1]))
                self.assertIn(told[name], self.reasons(name, "-n")[1][0])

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

    def test_a_large_deflated_entry_is_inflated_to_prove_its_size(self):
        # Deflated data this long may inflate past 4 GiB: its size is
        # counted, and its CRC must be the stored one.
        data = random.Random(7).randbytes(4_300_000)
        name = os.path.join(self.tmp.name, "deflated.zip")
        # A build without zlib says it cannot (the ARM and page builds).
        inflates = os.environ.get("ZIP64MEND_INFLATES", "1") == "1"
        cannot = ("Signature not found: deflated.zip", "this build cannot inflate it")
        for crc, line, reason in [
                (None, *(("Patch OK: deflated.zip", "Repaired by appending") if inflates
                         else cannot)),
                (0x1234, *(("Signature not found: deflated.zip",
                            "But the size of entry 1 is not proven") if inflates else cannot))]:
            with self.subTest(crc=crc):
                big = without_zip64.Member("big.bin", data, deflate=True)
                big.crc = crc if crc is not None else big.crc
                without_zip64.many_entries(name, 66000, first=[big])
                lines, said = self.reasons("deflated.zip")
                self.assertEqual(lines, [line])
                self.assertIn(reason, said[0])
                if crc is None and inflates:
                    with zipfile.ZipFile(name) as archive:
                        self.assertEqual(archive.read("big.bin"), data)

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

    @unittest.skipIf(EMULATOR, "the limit would be the emulator's")
    def test_under_ulimit_v_each_archive_gets_its_line(self):
        # 16 MB of address space: room for the program, but a memory budget
        # (half of it) short of the 70,000 entries' directory and the new
        # one built from it, some 11.6 MB.
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (16 << 20, 16 << 20))
        result = subprocess.run([CLI, "-n", "past.zip", "many.zip"], cwd=self.tmp.name,
                                capture_output=True, preexec_fn=limited, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["Would patch: past.zip", "Signature not found: many.zip"])
        said = result.stderr.decode().splitlines()[1]
        self.assertRegex(said, r"^zip64mend-cli: many\.zip: it seems written past 4 GiB or "
                               r"65,535 entries without ZIP64 records, but reading its central "
                               r"directory and building the new one would take [\d,]+ bytes of "
                               r"memory, more than the 8,388,608 bytes that this run's archives "
                               r"may take together")
        self.assertIn("Nothing was written.", said)


if __name__ == "__main__":
    unittest.main()
