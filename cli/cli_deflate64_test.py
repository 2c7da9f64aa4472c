"""Entries compressed with Deflate64 (method 9), as Windows Explorer
writes a large folder's, made by 7-Zip: the readers' verdicts on the same
bytes, the check's words, and an archive written without ZIP64 whose
Deflate64 entry is too long for its stored size to be proven."""
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import without_zip64
from test_archives import run

SEVEN = shutil.which("7zz")


def deflate64_member(folder, size):
    """A member of `size` random letters, its data as 7-Zip deflates it
    with Deflate64."""
    text = os.path.join(folder, "big.txt")
    letters = random.Random(size).choices(b"abcdefghij \n", k=size)
    with open(text, "wb") as f:
        f.write(bytes(letters))
    written = os.path.join(folder, "seven.zip")
    subprocess.run([SEVEN, "a", "-tzip", "-mm=Deflate64", written, text], check=True,
                   capture_output=True)
    with zipfile.ZipFile(written) as archive:
        info = archive.infolist()[0]
    assert info.compress_type == 9, info.compress_type
    with open(written, "rb") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        f.seek(name_length + extra_length, 1)
        data = f.read(info.compress_size)
    member = without_zip64.Member("big.txt")
    member.method, member.size, member.crc = 9, info.file_size, info.CRC
    member.data, member.csize = data, len(data)
    return member, written


def zip64_with(member, path):
    """A sound archive with ZIP64 records (Python's zipfile) holding
    `member` alone: written stored, then its headers given its method,
    CRC and size."""
    zipfile.ZIP_FILECOUNT_LIMIT = 0  # ZIP64 end records for any count
    try:
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("big.txt", member.data)
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = (1 << 16) - 1
    with zipfile.ZipFile(path) as archive:
        central = archive.start_dir
    with open(path, "r+b") as f:
        for at in (8, central + 10):
            f.seek(at)
            f.write(struct.pack("<HHHI", member.method, 0, 0x21, member.crc))
            f.seek(4, 1)
            f.write(struct.pack("<I", member.size))


def verdict(command):
    result = subprocess.run(command, capture_output=True, timeout=120)
    return result.returncode == 0, (result.stdout + result.stderr).decode(errors="replace")


@unittest.skipUnless(SEVEN, "7zz writes the Deflate64 members")
class Deflate64Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.small, cls.seven = deflate64_member(cls.tmp.name, 20_000)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_readers_on_a_deflate64_member(self):
        self.assertEqual(self.small.method, 9)
        for command, reads, said in [
                ([SEVEN, "t", self.seven], True, "Everything is Ok"),
                (["unzip", "-t", self.seven], True, "No errors detected"),
                (["bsdtar", "-xOf", self.seven], False, "Unsupported ZIP compression method")]:
            with self.subTest(command[0]):
                ok, output = verdict(command)
                self.assertEqual(ok, reads, output)
                self.assertIn(said, output)
        with zipfile.ZipFile(self.seven) as archive:
            with self.assertRaisesRegex(NotImplementedError, "compression method"):
                archive.read("big.txt")

    def test_the_check_names_who_refuses_and_who_reads(self):
        path = os.path.join(self.tmp.name, "sound.zip")
        zip64_with(self.small, path)
        for args in ([], ["--check"]):
            with self.subTest(args=args):
                result = run(*args, "sound.zip", cwd=self.tmp.name)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 ["Signature2 not found: sound.zip"])
                said = result.stderr.decode()
                if not args:
                    self.assertIn("sound", said)
                    continue
                self.assertIn("Python's zipfile, bsdtar, Go and .NET refuse it: entry 1 is "
                              "compressed with Deflate64", said)
                self.assertIn("7-Zip and unzip read it", said)
        for command in ([SEVEN, "t", path], ["unzip", "-t", path]):
            ok, output = verdict(command)
            self.assertTrue(ok, output)

    def test_a_short_deflate64_entry_keeps_its_stored_size(self):
        # Too short to pass 4 GiB: the new tail goes ahead, and the check
        # of the repaired archive still names the entry.
        path = os.path.join(self.tmp.name, "short.zip")
        without_zip64.many_entries(path, 66000, first=[self.small])
        result = run("--check", "short.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout.decode().splitlines(), ["Patch OK: short.zip"])
        self.assertIn("entry 1 is compressed with Deflate64", result.stderr.decode())
        ok, output = verdict([SEVEN, "t", path])
        self.assertTrue(ok, output)
        self.assertNotIn("Warnings", output)

    def test_a_long_deflate64_entry_without_zip64_is_left_as_it_was(self):
        big, _ = deflate64_member(self.tmp.name, 400_000)
        self.assertGreater(big.csize, (1 << 32) // 29128)
        count = os.path.join(self.tmp.name, "count.zip")
        without_zip64.many_entries(count, 66000, first=[big])
        # What the words say of the count's kind, as measured.
        for command in ([SEVEN, "t", count], ["unzip", "-tq", count]):
            ok, output = verdict(command)
            self.assertTrue(ok, output)
        past = os.path.join(self.tmp.name, "past.zip")
        without_zip64.write(past, [without_zip64.Member("a.txt", b"hello\n"),
                                   without_zip64.Member("zeros.bin", zeros=(4 << 30) + 5), big])
        for path, said_of_readers in [
                (count, "7-Zip (which warns) and unzip open the archive as it is"),
                (past, "7-Zip and unzip can inflate Deflate64 but refuse this archive as it is")]:
            name = os.path.basename(path)
            with open(path, "rb") as f:
                before = f.read(1 << 20), os.path.getsize(path)
            for args in ([], ["--check"]):
                with self.subTest(name, args=args):
                    result = run(*args, name, cwd=self.tmp.name)
                    self.assertEqual(result.stdout.decode().splitlines(),
                                     [f"Signature not found: {name}"])
                    said = result.stderr.decode()
                    self.assertIn(f"But entry {3 if path == past else 1} is compressed with "
                                  "Deflate64", said)
                    self.assertIn("Nothing was written. " + said_of_readers, said)
                    with open(path, "rb") as f:
                        self.assertEqual((f.read(1 << 20), os.path.getsize(path)), before)


if __name__ == "__main__":
    unittest.main()
