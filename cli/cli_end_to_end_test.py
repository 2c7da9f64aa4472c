"""zip64mend-cli end to end, on archives written by Python's zipfile and
checked by real readers (Info-ZIP unzip, 7-Zip where installed)."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from test_archives import (WINE, make_faulty, read, run, set_byte,
                           size_field_offset)


def readers():
    found = [["unzip", "-tqq"]]
    if shutil.which("7zz"):
        found.append(["7zz", "t", "-bd"])
    return found


def accepted(reader, path):
    return subprocess.run(reader + [path], capture_output=True).returncode == 0


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # Past 65535 entries zipfile writes the ZIP64 end records.
        cls.sound = os.path.join(cls.tmp.name, "sound.zip")
        with zipfile.ZipFile(cls.sound, "w") as archive:
            archive.writestr("readme.txt", "entries follow\n")
            for n in range(65536):
                archive.writestr(f"e/{n}", b"")
        cls.sound_bytes = read(cls.sound)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name)

    def faulty_copy(self, name="faulty.zip"):
        return make_faulty(os.path.join(self.dir, name), sound=self.sound)

    def test_repairs_the_writers_archive_byte_for_byte(self):
        path = self.faulty_copy()
        for reader in readers():
            self.assertFalse(accepted(reader, path), reader)

        result = run(path)
        self.assertEqual(result.stdout, f"Patch OK: {path}\n".encode())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(read(path), self.sound_bytes)
        for reader in readers():
            self.assertTrue(accepted(reader, path), reader)

        again = run(path)
        self.assertEqual(again.stdout, f"Signature2 not found: {path}\n".encode())
        self.assertEqual(again.returncode, 1)
        self.assertEqual(read(path), self.sound_bytes)

    def test_repairs_a_locator_that_counts_no_disks_and_both_faults_at_once(self):
        # What OneDrive's folder downloads and Explorer's compressed folders
        # leave: the locator's total number of disks 0, here alone and
        # beside the size fault. Info-ZIP and libarchive refuse both.
        strict = [["unzip", "-tqq"], ["bsdtar", "-tf"]]
        total_disks = len(self.sound_bytes) - 22 - 20 + 16
        field = size_field_offset(self.sound)
        for name, size_fault, logged in [
            ("no-disks.zip", False,
             [f"offset {total_disks}: ZIP64 locator total disks 0 -> 1"]),
            ("both.zip", True,
             [f"offset {field}: ZIP64 end record size 56 -> 44",
              f"offset {total_disks}: ZIP64 locator total disks 0 -> 1"]),
        ]:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                shutil.copyfile(self.sound, path)
                set_byte(path, total_disks, 0)
                if size_fault:
                    set_byte(path, field, 56)
                faulty_bytes = read(path)
                for reader in strict:
                    self.assertFalse(accepted(reader, path), reader)
                log = [f"zip64mend-cli: {name}: {line}" for line in logged]

                dry = run("-n", "-v", name, cwd=self.dir)
                self.assertEqual(dry.stdout, f"Would patch: {name}\n".encode())
                self.assertEqual(dry.stderr.decode().splitlines(), log)
                self.assertEqual(read(path), faulty_bytes)

                result = run("--verbose", name, cwd=self.dir)
                self.assertEqual(result.stdout, f"Patch OK: {name}\n".encode())
                self.assertEqual(result.stderr.decode().splitlines(), log)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(read(path), self.sound_bytes)
                for reader in strict:
                    self.assertTrue(accepted(reader, path), reader)

                again = run("-v", name, cwd=self.dir)
                self.assertEqual(again.stdout, f"Signature2 not found: {name}\n".encode())
                self.assertTrue(again.stderr.startswith(f"zip64mend-cli: {name}: sound:".encode()),
                                again.stderr)
                self.assertEqual(again.stderr.count(b"\n"), 1)

    def test_repairs_a_sparse_archive_past_4_gib_in_place(self):
        path = os.path.join(self.dir, "sparse.zip")
        with open(path, "wb") as f:  # 4.5 GiB of hole before the entries
            f.truncate(9 << 29)
            f.seek(9 << 29)
            with zipfile.ZipFile(f, "w") as archive:
                archive.writestr("past-4-gib.txt", "far out\n")
        field = size_field_offset(path)
        self.assertGreater(field, 1 << 32)
        set_byte(path, field, 56)
        self.assertFalse(accepted(["unzip", "-tqq"], path))
        before = os.stat(path)

        result = run(path)
        self.assertEqual(result.stdout, f"Patch OK: {path}\n".encode())
        self.assertTrue(accepted(["unzip", "-tqq"], path))
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_size),
                         (before.st_ino, before.st_size))
        self.assertLess(after.st_blocks * 512, 1 << 20)  # still sparse

    def test_one_line_per_name_in_order_and_exit_status(self):
        first = self.faulty_copy("first.zip")
        blanks = self.faulty_copy("with blanks.zip")
        dash = self.faulty_copy("-dash.zip")
        result = run("first.zip", "missing.zip", "with blanks.zip", "--",
                     "-dash.zip", cwd=self.dir)
        self.assertEqual(result.stdout.decode().splitlines(), [
            "Patch OK: first.zip",
            "Could not open: missing.zip",
            "Patch OK: with blanks.zip",
            "Patch OK: -dash.zip",
        ])
        self.assertEqual(result.returncode, 1)
        for path in (first, blanks, dash):
            self.assertEqual(read(path), self.sound_bytes)

    def test_jobs_keep_the_order_and_one_file_met_twice_is_repaired_once(self):
        names = [f"a{n}.zip" for n in range(12)]
        for name in names:
            self.faulty_copy(name)
        # One file under three names: itself, a link, a hard link (under Wine
        # the link is one Wine follows as the file).
        os.symlink("a0.zip", os.path.join(self.dir, "link.zip"))
        os.link(os.path.join(self.dir, "a0.zip"), os.path.join(self.dir, "hard.zip"))
        links = ["link.zip", "hard.zip"]
        order = names[:6] + ["missing.zip", "a0.zip"] + links + names[6:]
        expected = [f"Patch OK: {name}" for name in names[:6]] + [
            "Could not open: missing.zip", "Signature2 not found: a0.zip"] + [
            f"Signature2 not found: {name}" for name in links] + [
            f"Patch OK: {name}" for name in names[6:]]
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                for name in names:
                    self.faulty_copy(name)
                result = run("-j", jobs, *order, cwd=self.dir)
                self.assertEqual(result.stdout.decode().splitlines(), expected)
                self.assertEqual(result.returncode, 1)
                for name in names:
                    self.assertEqual(read(os.path.join(self.dir, name)), self.sound_bytes)

    def test_a_hard_link_named_beside_its_file_is_one_file_every_time(self):
        self.faulty_copy("a.zip")
        os.link(os.path.join(self.dir, "a.zip"), os.path.join(self.dir, "b.zip"))
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                self.faulty_copy("a.zip")  # in place: b.zip is the same file
                result = run("-j", "4", "a.zip", "b.zip", cwd=self.dir)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 ["Patch OK: a.zip", "Signature2 not found: b.zip"])

    def test_unicode_name_opens_and_prints_as_utf8(self):
        name = "caf\u00e9 \u2713 \u4e2d.zip"
        self.faulty_copy(name)
        result = run(name, cwd=self.dir)
        self.assertEqual(result.stdout, f"Patch OK: {name}\n".encode())
        self.assertEqual(read(os.path.join(self.dir, name)), self.sound_bytes)

    @unittest.skipIf(WINE, "Windows names are Unicode, never stray bytes")
    def test_name_that_is_not_utf8(self):
        name = b"caf\xe9 \xff.zip"
        path = os.path.join(os.fsencode(self.dir), name)
        shutil.copyfile(self.faulty_copy(), path)
        result = run(name, cwd=self.dir)
        self.assertEqual(result.stdout, b"Patch OK: " + name + b"\n")

    @unittest.skipIf(WINE, "Windows names hold no control characters")
    def test_control_characters_in_a_name_are_escaped(self):
        for name, shown in [
            ("x\nPatch OK: other.zip", "x\\nPatch OK: other.zip"),
            ("tab\t\r.zip", "tab\\t\\r.zip"),
            ("red\x1b[31m\x7f.zip", "red\\x1b[31m\\x7f.zip"),
            # C1 controls: U+009B is CSI; the letters around it are kept.
            ("x\u009b31m\u0085\u00e9\u015b.zip", "x\\xc2\\x9b31m\\xc2\\x85\u00e9\u015b.zip"),
        ]:
            with self.subTest(name=name):
                self.faulty_copy(name)
                result = run(name, cwd=self.dir)
                self.assertEqual(result.stdout, f"Patch OK: {shown}\n".encode())
                self.assertEqual(read(os.path.join(self.dir, name)),
                                 self.sound_bytes)

    def test_characters_that_break_or_disguise_a_line_are_escaped(self):
        """Separators, bidirectional controls and other format characters
        are valid in names on every system; shown raw they would split a
        line for splitlines() or turn "gpj.zip" into "piz.jpg"."""
        for name, shown in [
            ("a\u2028Patch OK: payroll.zip", "a\\u2028Patch OK: payroll.zip"),
            ("p\u2029q.zip", "p\\u2029q.zip"),
            ("rtl\u202egpj.zip", "rtl\\u202egpj.zip"),
            ("iso\u2066x\u2069\u200e\u200f\u061c.zip", "iso\\u2066x\\u2069\\u200e\\u200f\\u061c.zip"),
            ("zero\u200bwidth\ufeff.zip", "zero\\u200bwidth\\ufeff.zip"),
            ("caf\u00e9 \u65e5.zip", "caf\u00e9 \u65e5.zip"),
        ]:
            with self.subTest(name=name):
                self.faulty_copy(name)
                result = run(name, cwd=self.dir)
                self.assertEqual(result.stdout.decode(), f"Patch OK: {shown}\n")
                self.assertEqual(len(result.stdout.decode().splitlines()), 1)

    def test_sound_archive_with_a_tail_inside_a_stored_member(self):
        """The member holds a locator, end record and a record holding 56
        at offsets that line up; only the archive's own tail counts."""
        path = os.path.join(self.dir, "member.zip")
        inner = lambda at: (b"PK\x06\x06" + struct.pack("<Q", 56) + bytes(44)
                            + b"PK\x06\x07" + struct.pack("<IQI", 0, at, 1)
                            + b"PK\x05\x06" + bytes(18))
        limit = zipfile.ZIP_FILECOUNT_LIMIT
        zipfile.ZIP_FILECOUNT_LIMIT = 1  # ZIP64 end records for two entries
        try:
            data_at = 0
            for _ in range(2):  # the second pass knows where the data lands
                with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
                    archive.writestr("first.txt", "before\n")
                    archive.writestr("tail.bin", inner(data_at))
                    member = archive.getinfo("tail.bin")
                data_at = (member.header_offset + 30 + len(member.filename)
                           + len(member.extra))
        finally:
            zipfile.ZIP_FILECOUNT_LIMIT = limit
        with open(path, "rb") as f:
            f.seek(data_at)
            self.assertEqual(f.read(4), b"PK\x06\x06")
        self.assertTrue(accepted(["unzip", "-tqq"], path))
        before = read(path)

        result = run(path)
        self.assertEqual(result.stdout,
                         f"Signature2 not found: {path}\n".encode())
        self.assertEqual(read(path), before)
        for reader in readers():
            self.assertTrue(accepted(reader, path), reader)

    @unittest.skipUnless(WINE, "cmd.exe leaves wildcards to the program")
    def test_windows_console_conventions(self):
        for name in ("b.zip", "a.zip", os.path.join("sub", "c.zip")):
            os.makedirs(os.path.dirname(os.path.join(self.dir, name)), exist_ok=True)
            self.faulty_copy(name)
        with open(os.path.join(self.dir, "notes.txt"), "w") as f:
            f.write("no archive\n")
        os.mkdir(os.path.join(self.dir, "folder.zip"))
        for args, lines in [
            (("*.zip",), ["Patch OK: a.zip", "Patch OK: b.zip"]),
            (("sub\\*.zip", "none*.zip"),
             ["Patch OK: sub\\c.zip", "Could not open: none*.zip"]),
            (("?.zip",), ["Signature2 not found: a.zip", "Signature2 not found: b.zip"]),
        ]:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.stdout.decode().splitlines(), lines)
        help = run("/?")
        self.assertEqual(help.returncode, 0)
        self.assertTrue(help.stdout.startswith(b"Usage: zip64mend-cli"))

    def test_dry_run_checks_a_read_only_archive(self):
        path = self.faulty_copy()
        before = read(path)
        os.chmod(path, 0o444)
        self.assertEqual(run("-n", path).stdout,
                         f"Would patch: {path}\n".encode())
        self.assertEqual(run(path).stdout,
                         f"Could not open: {path}\n".encode())
        self.assertEqual(read(path), before)

    def test_dry_run_verifies_and_writes_nothing(self):
        path = self.faulty_copy()
        before = read(path)
        for option in ("-n", "--dry-run"):
            result = run(option, path)
            self.assertEqual(result.stdout, f"Would patch: {path}\n".encode())
            self.assertEqual(result.returncode, 0)
        self.assertEqual(read(path), before)

    def test_usage(self):
        try_help = b"Try 'zip64mend-cli --help' for more information.\n"
        for args, status, stdout, stderr in [
            ((), 2, b"", b"zip64mend-cli: no archive given\n" + try_help),
            (("-n",), 2, b"", b"zip64mend-cli: no archive given\n" + try_help),
            (("--bogus", "a.zip"), 2, b"", b"zip64mend-cli: unrecognized option"),
            (("-x", "a.zip"), 2, b"", b"zip64mend-cli: invalid option"),
            (("--dry-run", "-xn", "a.zip"), 2, b"",
             b"zip64mend-cli: invalid option -- 'x'\n"),
            (("--help=3",), 2, b"",
             b"zip64mend-cli: option '--help' doesn't allow an argument\n"),
            (("-j", "0", "a.zip"), 2, b"",
             b"zip64mend-cli: invalid number of jobs '0': 1 to 256\n"),
            (("a.zip", "--jobs"), 2, b"",
             b"zip64mend-cli: option '--jobs' requires an argument\n"),
            (("a.zip", "-j"), 2, b"",
             b"zip64mend-cli: option requires an argument -- 'j'\n"),
            *((("--inflate-limit=" + size, "a.zip"), 2, b"",
               b"zip64mend-cli: invalid inflate limit '%s': a number of bytes, or of KiB to "
               b"TiB with K, M, G or T (64G)\n" % size.encode())
              for size in ("", "0", "-1", "1.5G", "2X", "3GB", "16777216T")),
            (("--help",), 0, b"Usage: zip64mend-cli", b""),
            (("--version",), 0, b"zip64mend-cli 1.", b""),
        ]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status)
                self.assertTrue(result.stdout.startswith(stdout), result.stdout)
                self.assertTrue(result.stderr.startswith(stderr), result.stderr)
                if status == 2:
                    self.assertTrue(result.stderr.endswith(try_help), result.stderr)
                    self.assertEqual(result.stderr.count(b"\n"), 2)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_report_that_cannot_be_written_is_a_failure(self):
        first = self.faulty_copy("first.zip")
        second = self.faulty_copy("second.zip")
        with open("/dev/full", "wb") as full:
            result = run(first, second, stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         b"zip64mend-cli: write error: No space left on device\n")
        self.assertEqual(read(first), self.sound_bytes)
        self.assertEqual(read(second), self.sound_bytes)
        with open("/dev/full", "wb") as full:
            self.assertEqual(run("--version", stdout=full).returncode, 1)


if __name__ == "__main__":
    unittest.main()
