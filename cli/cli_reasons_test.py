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
        for name, data, prefix, words in cases():
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.assert_reason(name, prefix, words)
                self.assertEqual(read(path), data, "a byte changed")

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


if __name__ == "__main__":
    unittest.main()
