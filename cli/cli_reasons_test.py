"""Why an archive was not repaired: for each kind of file that people
bring instead of one of the two faults, zip64mend-cli's line on standard
output stays as scripts read it, and a reason in plain words follows on
standard error. The fixtures are made here, from a real writer's archives
(Python's zipfile)."""
import os
import re
import struct
import tempfile
import unittest
import subprocess
import zipfile
import zlib

from forge_zip import (ENTRIES, STUB, forge, hostile_cases, in_place_cases, tail_cases,
                       zip64_extra)
from test_archives import EMULATOR, SOUND, WINE, read, run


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
        ("moved.zip", forge(ENTRIES, changes={"gap": bytes(1)}),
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


def tail_in_a_member():
    """A sound ordinary ZIP whose one stored member holds a faulty ZIP64
    end record (size field 56), its locator and an end record, lined up as
    an archive's own tail would be."""
    name = b"inner.bin"
    filler = b"\0" * 100
    rec = 30 + len(name) + len(filler)
    z64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 56, 45, 45, 0, 0, 0, 0, 0, 0)
    loc = struct.pack("<IIQI", 0x07064B50, 0, rec, 1)
    inner_end = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                            0xFFFFFFFF, 0xFFFFFFFF, 0)
    data = filler + z64 + loc + inner_end
    crc = zlib.crc32(data)
    body = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data),
                       len(data), len(name), 0) + name + data
    cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0x21, crc,
                     len(data), len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    return body + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(body), 0)


class MemberTailTest(unittest.TestCase):
    """The end record that readers take decides every write: a tail inside
    a member's data is never the archive's."""

    def test_a_faulty_tail_inside_a_member_is_left_alone(self):
        data = tail_in_a_member()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "inner.zip")
            with open(path, "wb") as f:
                f.write(data)
            with zipfile.ZipFile(path) as archive:
                self.assertIsNone(archive.testzip())
            for options in ((), ("--check",)):
                with self.subTest(options=options):
                    result = run(*options, "inner.zip", cwd=folder)
                    self.assertEqual(result.stdout, b"Signature not found: inner.zip\n")
                    said = result.stderr.decode()
                    self.assertIn("an ordinary ZIP archive with no ZIP64 records: nothing to "
                                  "repair", said)
                    self.assertEqual(read(path), data, "a byte changed")
            with zipfile.ZipFile(path) as archive:
                self.assertIsNone(archive.testzip())


class CheckTest(unittest.TestCase):
    """--check holds each archive to what strict readers need, says where
    and why it fails, and answers with the exit status: the table of
    hostile archives made from the format's rules (forge_zip.py)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.table = hostile_cases()
        for name, data, _, _, _ in cls.table:
            with open(os.path.join(cls.tmp.name, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def said(self, result):
        """Each archive's reason (or none) and its check, by name."""
        reasons, checks = {}, {}
        for line in result.stderr.decode().splitlines():
            name, _, text = line[len("zip64mend-cli: "):].partition(": ")
            (checks if text.startswith("checked: ") else reasons)[name] = text
        return reasons, checks

    def test_each_hostile_archive_gets_its_verdict_and_stays_as_it_was(self):
        names = [case[0] for case in self.table]
        result = run("--check", *names, cwd=self.tmp.name)
        reasons, checks = self.said(result)
        for name, data, sound, check_words, reason_words in self.table:
            with self.subTest(name):
                self.assertEqual(re.search(r": sound(, with a warning: .*)?$", checks[name])
                                 is not None, sound, checks[name])
                for word in check_words:
                    self.assertIn(word, checks[name])
                for word in reason_words:
                    self.assertIn(word, reasons[name])
                self.assertEqual(read(os.path.join(self.tmp.name, name)), data, "a byte changed")
        self.assertEqual(result.returncode, 1)

    def test_the_exit_status_answers_the_check(self):
        for name, status in (("sound64.zip", 0), ("stub.zip", 0), ("plain.zip", 0),
                             ("gap.zip", 1), ("same-offset.zip", 1)):
            with self.subTest(name):
                self.assertEqual(run("--check", name, cwd=self.tmp.name).returncode, status)
                self.assertEqual(run("-n", "--check", name, cwd=self.tmp.name).returncode, status)
        self.assertEqual(run("sound64.zip", cwd=self.tmp.name).returncode, 1,
                         "without --check, an archive not repaired is a failure as before")

    def test_a_fault_is_repaired_only_where_the_directory_holds(self):
        # Each fault, checked as the archive will be once its byte is written.
        for fault, changes in (("disks", {"loc.disks": 0}), ("size-56", {"z64.size_field": 56})):
            with self.subTest(fault):
                broken = forge(ENTRIES, changes={**changes, "cd[1].signature": 0x02014B51})
                names = (f"broken-{fault}.zip", f"whole-{fault}.zip")
                for name, data in zip(names, (broken, forge(ENTRIES, changes=changes))):
                    with open(os.path.join(self.tmp.name, name), "wb") as f:
                        f.write(data)
                result = run("--check", *names, cwd=self.tmp.name)
                self.assertEqual(result.stdout.decode(),
                                 f"Would patch: {names[0]}\nPatch OK: {names[1]}\n")
                reasons, checks = self.said(result)
                self.assertIn("not repaired", reasons[names[0]])
                self.assertIn("central header 2", checks[names[0]])
                self.assertTrue(checks[names[1]].endswith(": sound"), checks[names[1]])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(read(os.path.join(self.tmp.name, names[0])), broken)
                self.assertEqual(read(os.path.join(self.tmp.name, names[1])), forge(ENTRIES))
                # Without --check the byte is mended as before.
                self.assertEqual(run(names[0], cwd=self.tmp.name).stdout,
                                 f"Patch OK: {names[0]}\n".encode())

    def test_a_fault_under_a_warning_is_repaired(self):
        # A directory that 7-Zip only warns of holds: its fault is mended.
        surplus = {"cd[1].usize": 0xFFFFFFFF, "cd[1].extra": zip64_extra(200, 200)}
        with open(os.path.join(self.tmp.name, "warned.zip"), "wb") as f:
            f.write(forge(ENTRIES, changes={"loc.disks": 0, **surplus}))
        result = run("--check", "warned.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout, b"Patch OK: warned.zip\n")
        _, checks = self.said(result)
        self.assertIn(": sound, with a warning: 7-Zip", checks["warned.zip"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(read(os.path.join(self.tmp.name, "warned.zip")),
                         forge(ENTRIES, changes=surplus))

    def test_a_repair_still_refused_says_who_refuses_it(self):
        data = forge(ENTRIES, changes={"loc.disks": 0, "z64.entries_on_disk": 2})
        with open(os.path.join(self.tmp.name, "refused.zip"), "wb") as f:
            f.write(data)
        result = run("--check", "refused.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout, b"Patch OK: refused.zip\n")
        reasons, checks = self.said(result)
        self.assertIn("repaired, but unzip and bsdtar still refuse it", reasons["refused.zip"])
        self.assertIn("unzip and bsdtar refuse it", checks["refused.zip"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(run("--check", "refused.zip", cwd=self.tmp.name).returncode, 1)
        # Without the check, what the repair read of the records tells it.
        data = forge(ENTRIES, changes={"loc.disks": 0, "z64.extensible": bytes(12)})
        with open(os.path.join(self.tmp.name, "extensible.zip"), "wb") as f:
            f.write(data)
        result = run("-n", "extensible.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout, b"Would patch: extensible.zip\n")
        self.assertIn("once repaired, Python's zipfile 3.11 to 3.13 still refuses it",
                      result.stderr.decode())
        result = run("extensible.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout, b"Patch OK: extensible.zip\n")
        self.assertIn("repaired, but Python's zipfile 3.11 to 3.13 still refuses it",
                      result.stderr.decode())

    def test_a_repair_that_readers_still_cannot_reach_says_so(self):
        data = forge(ENTRIES, changes={"loc.disks": 0, "trailing": bytes(100000)})
        with open(os.path.join(self.tmp.name, "far.zip"), "wb") as f:
            f.write(data)
        result = run("far.zip", cwd=self.tmp.name)
        self.assertEqual(result.stdout, b"Patch OK: far.zip\n")
        self.assertIn("repaired, but readers will still not open it", result.stderr.decode())
        result = run("--check", "far.zip", cwd=self.tmp.name)
        self.assertEqual(result.returncode, 1)
        self.assertIn("checked: readers will not open it", result.stderr.decode())

    def test_a_large_directory_holds(self):
        path = os.path.join(self.tmp.name, "big.zip")
        with zipfile.ZipFile(path, "w") as archive:
            for n in range(70000):
                archive.writestr(f"e/{n}", b"")
        result = run("--check", "big.zip", cwd=self.tmp.name)
        said = result.stderr.decode().splitlines()[-1]
        self.assertRegex(said, r"checked: 70,000 entries in a directory of 3\.\d MB: sound$")
        self.assertEqual(result.returncode, 0)


def written(folder, name, data):
    """The path of `data` written as `name` in `folder`."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


INFLATES = os.environ.get("ZIP64MEND_INFLATES", "1") == "1"
# A deflated entry's missing size is counted by inflating it.
NEEDS_INFLATING = {"deflated-size.zip"}


def tail_cases_in(folder):
    """Each mended fault written into `folder`: those a build without zlib
    cannot prove left out."""
    return [(name, written(folder, name, data), data, before, after, words)
            for name, data, before, after, words in tail_cases()
            if INFLATES or name not in NEEDS_INFLATING]


class NewTailTest(unittest.TestCase):
    """The faults a new tail mends: the dry run and the check show the plan
    and write nothing, the repair appends it, the archive before its end
    stays as it was, and a second run finds nothing to do."""

    def test_each_fault_is_mended_by_a_tail_after_the_end(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, path, data, _, _, words in tail_cases_in(folder):
                with self.subTest(name):
                    planned = run("-n", "--check", name, cwd=folder)
                    self.assertEqual(planned.stdout, f"Would patch: {name}\n".encode())
                    said = planned.stderr.decode()
                    for word in words + ["zip64mend can repair it by appending"]:
                        self.assertIn(word, said)
                    self.assertRegex(said, r"checked: \d+ entries in a directory of .*: sound\n")
                    self.assertEqual(read(path), data, "a dry run wrote")
                    self.assertEqual(run(name, cwd=folder).stdout, f"Patch OK: {name}\n".encode())
                    after = read(path)
                    self.assertEqual(after[:len(data)], data, "a byte before the end changed")
                    again = run("--check", name, cwd=folder)
                    self.assertEqual(again.stdout, f"Signature2 not found: {name}\n".encode())
                    self.assertEqual(again.returncode, 0, again.stderr.decode())
                    self.assertEqual(read(path), after)

    @unittest.skipUnless(INFLATES, "a build without zlib cannot prove a deflated size")
    def test_inflating_to_count_a_size_stops_at_the_bound(self):
        data = next(case[1] for case in tail_cases() if case[0] == "deflated-size.zip")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "deflated.zip"), "wb") as f:
                f.write(data)
            bounded = run("--inflate-limit=1K", "deflated.zip", cwd=folder)
            self.assertEqual(bounded.stdout, b"Signature not found: deflated.zip\n")
            said = bounded.stderr.decode()
            self.assertIn("central header 2 (the first of them) leaves a value", said)
            self.assertIn("But the size of entry 2 is not proven: inflating its deflated data "
                          "reached the limit, 1,024 bytes", said)
            self.assertEqual(read(os.path.join(folder, "deflated.zip")), data)
            self.assertEqual(run("deflated.zip", cwd=folder).stdout, b"Patch OK: deflated.zip\n")

    @unittest.skipIf(WINE, "the stub is a POSIX shell script")
    def test_the_stub_still_runs(self):
        data = next(case[1] for case in tail_cases() if case[0] == "stub64.zip")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "stub64.zip")
            with open(path, "wb") as f:
                f.write(data)
            self.assertEqual(run("stub64.zip", cwd=folder).stdout, b"Patch OK: stub64.zip\n")
            ran = subprocess.run(["sh", path], capture_output=True, timeout=60)
            self.assertEqual((ran.returncode, ran.stdout), (0, b"the stub ran\n"))


def verdict(command, warning=None):
    """Whether a reader opens and tests the archive: status 0, or
    `warning`, unzip's status for a warning that it reads past."""
    result = subprocess.run(command, capture_output=True, timeout=120)
    return result.returncode in (0, warning)


def seven_zip(path):
    """7-Zip's test, told the archive is a ZIP; a headers error or a
    warning counts against it, as 7-Zip's own report does."""
    result = subprocess.run(["7zz", "t", "-tzip", path], capture_output=True, timeout=120)
    said = result.stdout + result.stderr
    return result.returncode == 0 and b"Error" not in said and b"Warnings" not in said


@unittest.skipIf(EMULATOR, "the readers run on this machine; the check is the same code")
class ReadersAgreeTest(unittest.TestCase):
    """The check against the readers on the same bytes. Where Debian's
    Python zipfile and Info-ZIP unzip -t both refuse an archive, the check
    says it is broken; where the check says sound, both open it; where both
    open it, the check says sound unless another strict reader (bsdtar,
    7-Zip) refuses it too."""

    PYTHON = ["/usr/bin/python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1]) as z:\n"
              "    sys.exit(2 if z.testzip() else 0)\n"]

    def readers(self, path):
        """Whether Python's zipfile, unzip -t, bsdtar and 7-Zip read it."""
        return (verdict(self.PYTHON + [path]), verdict(["unzip", "-tqq", path], warning=1),
                verdict(["bsdtar", "-xOf", path]), seven_zip(path))

    def test_an_in_place_repair_mends_what_the_readers_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data, repaired, before, after, options in in_place_cases():
                path = written(folder, name, data)
                with self.subTest(name):
                    self.assertEqual(self.readers(path), before)
                    dry = run("-n", "--check", "-v", name, cwd=folder)
                    self.assertEqual(dry.stdout.decode(), f"Would patch: {name}\n")
                    self.assertRegex(dry.stderr.decode(), r"checked: .*: sound")
                    self.assertEqual(read(path), data)
                    if "--check" in options:
                        # Only the check reads local headers.
                        run(name, cwd=folder)
                        self.assertEqual(read(path), data)
                    done = run("-v", *options, name, cwd=folder)
                    self.assertEqual(done.stdout.decode(), f"Patch OK: {name}\n")
                    self.assertIn("Repaired by setting", done.stderr.decode())
                    self.assertEqual(read(path), repaired)
                    self.assertEqual(self.readers(path), after)
                    self.assertEqual(run("--check", name, cwd=folder).returncode, 0)

    def test_the_check_agrees_with_the_readers(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data, sound, _, _ in hostile_cases():
                path = written(folder, name, data)
                python, unzip, bsdtar, seven = self.readers(path)
                others = [bsdtar, seven]
                result = run("-n", "--check", name, cwd=folder)
                checked = result.returncode == 0
                with self.subTest(name, python=python, unzip=unzip, others=others):
                    self.assertEqual(checked, sound)
                    if not python and not unzip:
                        self.assertFalse(checked)
                    if checked:
                        self.assertTrue(python and unzip)
                    if python and unzip and all(others):
                        self.assertTrue(checked)
                    # The readers a check names as refusing it do refuse it.
                    named = re.search(r"checked: .*?: ([^:]*?) refuses? it:",
                                      result.stderr.decode())
                    readers = {"Python's zipfile": python, "unzip": unzip, "bsdtar": bsdtar,
                               "7-Zip": others[1]}
                    for reader, reads in readers.items():
                        if named and reader in named.group(1):
                            self.assertFalse(reads, f"{reader} reads it")


@unittest.skipIf(EMULATOR, "the readers run on this machine; the repair is the same code")
class ReadersAfterTailTest(unittest.TestCase):
    """Each fault a new tail mends, against the readers: those the table
    names refuse it before (the others read it), and once repaired only
    those it names still refuse it or warn."""

    def refusing(self, path):
        python = verdict(ReadersAgreeTest.PYTHON + [path])
        unzip = verdict(["unzip", "-tqq", path])
        reads = {"Python's zipfile": python, "unzip": unzip,
                 "bsdtar": verdict(["bsdtar", "-xOf", path]), "7-Zip": seven_zip(path)}
        return {reader for reader, ok in reads.items() if not ok}

    def test_the_readers_refuse_each_before_and_read_it_after(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, path, _, before, after, _ in tail_cases_in(folder):
                with self.subTest(name):
                    self.assertEqual(self.refusing(path), before)
                    self.assertEqual(run(name, cwd=folder).stdout, f"Patch OK: {name}\n".encode())
                    self.assertEqual(self.refusing(path), after)


if __name__ == "__main__":
    unittest.main()
