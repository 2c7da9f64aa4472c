"""Why an archive was not repaired: for each kind of file that people
bring instead of one of the two faults, zip64mend-cli's line on standard
output stays as scripts read it, and a reason in plain words follows on
standard error. The fixtures are made here, from a real writer's archives
(Python's zipfile)."""
import os
import struct
import tempfile
import unittest
import zipfile

from test_archives import SOUND, WINE, read, run


def tail_offsets(data):
    """The end record's, the locator's and the ZIP64 end record's offsets in
    an archive without a comment."""
    end = len(data) - 22
    locator = end - 20
    assert data[locator:locator + 4] == b"PK\x06\x07"
    (record,) = struct.unpack_from("<Q", data, locator + 8)
    return end, locator, record


def changed(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def ordinary_zip():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "plain.zip")
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("readme.txt", "hello\n")
        return read(path)


def cases():
    """(file name, its bytes, the line's prefix, words its reason holds)."""
    sound = read(SOUND)
    end, locator, record = tail_offsets(sound)
    plain = ordinary_zip()
    return [
        ("empty.zip", b"", "Signature2 not found: ", ["empty"]),
        ("signin.zip", b"\xef\xbb\xbf \r\n<!DOCTYPE html><html><body>Sign in</body></html>\n" * 3,
         "Signature not found: ", ["web page"]),
        ("notes.zip", b"just some notes, no archive at all\n" * 40,
         "Signature not found: ", ["not a ZIP"]),
        ("half.zip", sound[:len(sound) // 2], "Signature not found: ",
         ["cut short", f"{len(sound) // 2:,} bytes"]),
        ("plain.zip", plain, "Signature not found: ", ["no ZIP64", "nothing to repair"]),
        ("lost64.zip", changed(plain, len(plain) - 22 + 10, "<H", 0xFFFF),
         "Signature not found: ", ["ZIP64 records are missing"]),
        ("part.zip", changed(sound, locator + 16, "<I", 3), "Signature not found: ", ["split"]),
        ("past.zip", changed(sound, locator + 8, "<Q", len(sound) + 100),
         "Read2 error: ", ["cut short or damaged"]),
        ("garbage64.zip", changed(sound, locator + 8, "<Q", 0),
         "Signature2 not found: ", ["damaged"]),
        ("sound.zip", sound, "Signature2 not found: ", ["sound", "nothing to repair"]),
        ("moved.zip", changed(sound, record + 48, "<Q", struct.unpack_from("<Q", sound, record + 48)[0] + 1),
         "Signature2 not found: ", ["central directory", "not where"]),
    ]


class ReasonsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def assert_reason(self, name, prefix, words, *options):
        result = run(*options, name, cwd=self.dir)
        self.assertEqual(result.stdout.decode(), prefix + name + "\n")
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith(f"zip64mend-cli: {name}: "), errors[0])
        for word in words:
            self.assertIn(word, errors[0])

    def test_each_kind_of_file_gets_its_line_and_reason_and_stays_as_it_was(self):
        table = cases()
        for name, data, _, _ in table:
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        # One run for the whole table: each line, and its reason right after.
        result = run(*[name for name, _, _, _ in table], cwd=self.dir)
        lines = result.stdout.decode().splitlines()
        reasons = result.stderr.decode().splitlines()
        self.assertEqual(len(reasons), len(table), reasons)
        for (name, data, prefix, words), line, reason in zip(table, lines, reasons):
            with self.subTest(name):
                self.assertEqual(line, prefix + name)
                self.assertTrue(reason.startswith(f"zip64mend-cli: {name}: "), reason)
                for word in words:
                    self.assertIn(word, reason)
                self.assertEqual(read(os.path.join(self.dir, name)), data, "a byte changed")

    def test_what_could_not_be_opened_says_why(self):
        os.mkdir(os.path.join(self.dir, "folder.zip"))
        read_only = os.path.join(self.dir, "locked.zip")
        with open(read_only, "wb") as f:
            f.write(read(SOUND))
        os.chmod(read_only, 0o444)
        for name, words in (("missing.zip", ["not found"]), ("folder.zip", ["folder"]),
                            ("locked.zip", ["permission"])):
            with self.subTest(name):
                self.assert_reason(name, "Could not open: ", words)

    @unittest.skipIf(WINE, "Windows' share modes, not flock, keep a second run out there")
    def test_an_archive_another_run_holds_is_in_use(self):
        import fcntl
        path = os.path.join(self.dir, "held.zip")
        with open(path, "wb") as f:
            f.write(read(SOUND))
        with open(path, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            self.assert_reason("held.zip", "Could not open: ", ["in use"])

    def test_a_repair_needs_no_reason(self):
        sound = read(SOUND)
        _, locator, _ = tail_offsets(sound)
        with open(os.path.join(self.dir, "onedrive.zip"), "wb") as f:
            f.write(changed(sound, locator + 16, "<I", 0))
        result = run("onedrive.zip", cwd=self.dir)
        self.assertEqual(result.stdout.decode(), "Patch OK: onedrive.zip\n")
        self.assertEqual(result.stderr.decode(), "")


def central_headers(data, record):
    """The offsets of the central headers, from the ZIP64 end record."""
    (entries, size, offset) = struct.unpack_from("<QQQ", data, record + 32)
    at, found = offset, []
    while at < offset + size:
        found.append(at)
        name, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + name + extra + comment
    return found


class CheckTest(unittest.TestCase):
    """--check reads the central directory whole and says whether it holds
    together; a failed check makes the exit status 1."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # A directory far larger than the tail that a repair reads.
        cls.big = os.path.join(cls.tmp.name, "big.zip")
        with zipfile.ZipFile(cls.big, "w") as archive:
            for n in range(70000):
                archive.writestr(f"e/{n}", b"")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        result = run("--check", name, cwd=self.tmp.name)
        return result, result.stderr.decode().splitlines()[-1]

    def test_a_sound_a_repaired_and_a_large_archive_hold_together(self):
        sound = read(SOUND)
        _, locator, record = tail_offsets(sound)
        entries = struct.unpack_from("<Q", sound, record + 32)[0]
        result, said = self.check("sound.zip", sound)
        self.assertRegex(said, rf"^zip64mend-cli: sound.zip: checked: {entries} entries in a "
                               r"directory of \d+\.\d MB: sound$")
        result, said = self.check("onedrive.zip", changed(sound, locator + 16, "<I", 0))
        self.assertEqual(result.stdout.decode(), "Patch OK: onedrive.zip\n")
        self.assertTrue(said.endswith(": sound"), said)
        self.assertEqual(result.returncode, 0)
        result, said = self.check("big.zip", read(self.big))
        self.assertIn("checked: 70000 entries in a directory of", said)
        self.assertTrue(said.endswith(": sound"), said)

    def test_a_damaged_directory_is_said_and_fails_the_run(self):
        sound = read(SOUND)
        _, _, record = tail_offsets(sound)
        second = central_headers(sound, record)[1]
        (entries, size) = struct.unpack_from("<QQ", sound, record + 32)
        for name, data, words in (
                ("signature.zip", changed(sound, second + 3, "<B", 3), "no central header signature"),
                ("count.zip", changed(sound, record + 32, "<Q", entries + 1),
                 f"holds {entries} entries where the records say {entries + 1}"),
                ("short.zip", changed(sound, record + 40, "<Q", size - 10), "is cut off")):
            with self.subTest(name):
                result, said = self.check(name, data)
                self.assertIn(words, said)
                self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
