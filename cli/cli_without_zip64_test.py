"""Archives written past 4 GiB or 65,535 entries by a writer without ZIP64
(without_zip64.py lays them out as macOS Archive Utility does): the reason
and --check say what happened, with the numbers the archive itself proves;
the repair appends a new tail that readers open, and nothing before the old
end changes. Where one entry's place is not proven, the reason says so and
nothing is written."""
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

import without_zip64
from test_archives import CLI, EMULATOR, WINE, make_faulty, read, run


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

    def test_bytes_after_the_end_are_said_and_kept(self):
        end = os.path.getsize(self.past)
        # 95 bytes of a note, 4 KiB of zeros (more than the new tail), 100 of x.
        trailers = {"text": b"Fetched from the share; the checksum follows: 9f86d081884c7d65"
                            b"9a2feaa0c55ad015a3bf4f1b2b0b822c\n",
                    "zeros": bytes(4096), "x": b"x" * 100}
        for what, trailer in trailers.items():
            with self.subTest(what):
                with open(self.past, "ab") as f:
                    f.write(trailer)
                try:
                    before = fingerprint(self.past)
                    lines, said = self.reasons("past.zip", status=1)
                    after = fingerprint(self.past)
                finally:
                    with open(self.past, "r+b") as f:
                        f.truncate(end)
                self.assertEqual(lines, ["Signature not found: past.zip"])
                self.assertEqual(len(said), 1, said)
                self.assertIn(f"But {len(trailer):,} bytes follow the archive's end (byte "
                              f"{end:,}), and zip64mend cannot prove them a tail of its own.", said[0])
                self.assertIn("readers will not find it, so zip64mend leaves the file alone",
                              said[0])
                self.assertIn(f"(truncate -s {end} FILE)", said[0])
                self.assertEqual(after, before, "a byte changed")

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

    @unittest.skipUnless(os.environ.get("ZIP64MEND_INFLATES", "1") == "1", "cannot inflate")
    def test_inflating_stops_at_its_limit_and_says_how_far_it_got(self):
        # The bound counts bytes out: 4,300,000 random bytes against limits
        # at and around them, and deflate's largest ratio (4.4 GB of zeros
        # in 4.4 MB, 1 MiB at a time) held to 64 MiB after reading little.
        name = os.path.join(self.tmp.name, "bounded.zip")
        random_data = random.Random(8).randbytes(4_300_000)
        chunk = zlib.compressobj(9, zlib.DEFLATED, -15)
        ratio = chunk.compress(bytes(1 << 20)) + chunk.flush(zlib.Z_FULL_FLUSH)
        bomb = without_zip64.Member("big.bin")
        bomb.method, bomb.size, bomb.crc = 8, 4200 << 20, 0
        bomb.data = ratio * 4200 + chunk.flush()
        bomb.csize = len(bomb.data)
        stopped = re.compile(r"reached the limit, ([\d,]+) bytes(?: \(\d+ [KMG]iB\))?, from "
                             r"([\d,]+) of its ([\d,]+) compressed bytes, and it goes on\. "
                             r"Nothing was written\. To inflate further, run zip64mend-cli "
                             r"with a higher --inflate-limit \(say --inflate-limit=1T\)\.$")
        for limit, big, inflated, most_read in [
                ("4300000", None, None, None),
                ("4299999", None, 4_299_999, 4_400_000),
                ("1M", None, 1 << 20, 1_100_000),
                ("64M", bomb, 64 << 20, 100_000)]:
            with self.subTest(limit=limit, bomb=big is bomb):
                big = big or without_zip64.Member("big.bin", random_data, deflate=True)
                without_zip64.many_entries(name, 66000, first=[big])
                before = fingerprint(name)
                for check in ([], ["--check"]):
                    lines, said = self.reasons(*check, f"--inflate-limit={limit}", "bounded.zip")
                    if inflated is None:
                        self.assertEqual(lines, ["Patch OK: bounded.zip"])
                        break
                    self.assertEqual(lines, ["Signature not found: bounded.zip"])
                    self.assertIn("But the size of entry 1 is not proven: inflating its "
                                  "deflated data", said[0])
                    found = stopped.search(said[0])
                    self.assertIsNotNone(found, said[0])
                    counted, read, whole = (int(n.replace(",", "")) for n in found.groups())
                    self.assertEqual((counted, whole), (inflated, big.csize))
                    self.assertLess(read, most_read)
                    self.assertEqual(fingerprint(name), before, "nothing is written")

    @unittest.skipUnless(os.environ.get("ZIP64MEND_INFLATES", "1") == "1", "no inflater")
    def test_the_inflate_limit_is_the_archives_not_each_entrys(self):
        # Two entries of 4.3 MB, each under a limit of 6 MB, together past it.
        data = random.Random(7).randbytes(4_300_000)
        name = os.path.join(self.tmp.name, "two.zip")
        without_zip64.many_entries(name, 66000, first=[
            without_zip64.Member("one.bin", data, deflate=True),
            without_zip64.Member("two.bin", data[::-1], deflate=True)])
        before = fingerprint(name)
        lines, said = self.reasons("--inflate-limit=6000000", "two.zip")
        self.assertEqual(lines, ["Signature not found: two.zip"])
        self.assertIn("But the size of entry 2 is not proven: inflating its deflated data "
                      "reached the limit, 6,000,000 bytes", said[0])
        self.assertEqual(fingerprint(name), before, "nothing is written")
        lines, _ = self.reasons("--inflate-limit=8600000", "two.zip")
        self.assertEqual(lines, ["Patch OK: two.zip"])

    @unittest.skipIf(WINE, "a POSIX limit")
    def test_a_tail_past_the_file_size_limit_is_a_write_error_and_the_batch_goes_on(self):
        # ulimit -f below the repaired size: the first write past it fails
        # (SIGXFSZ ignored, EFBIG), the file is left as it was, and the
        # next archive is repaired.
        big = os.path.join(self.tmp.name, "limited.zip")
        without_zip64.many_entries(big, 66000)
        before = read(big)
        faulty = make_faulty(os.path.join(self.tmp.name, "faulty.zip"))
        limit = len(before) + 4096
        result = subprocess.run(
            EMULATOR + [CLI, "limited.zip", "faulty.zip"], capture_output=True,
            cwd=self.tmp.name, timeout=60,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["Write error 27: limited.zip", "Patch OK: faulty.zip"])
        self.assertIn("zip64mend-cli: limited.zip: the repaired file would pass the largest "
                      "file this process may write (a limit on file size, as ulimit -f sets): "
                      "the system said: File too large. Raise the limit and repair it again.",
                      result.stderr.decode())
        self.assertEqual(read(big), before, "the failed write is taken back")
        self.assertEqual(run(faulty).stdout, f"Signature2 not found: {faulty}\n".encode())

    @unittest.skipIf(EMULATOR, "the emulator's own address space")
    def test_under_an_address_space_limit_every_archive_still_gets_its_line(self):
        # From a limit the program barely starts under to one that holds
        # the large directory: the archive written without ZIP64 is either
        # repaired or its line says memory ran out, untouched, and the
        # small archive after it is repaired either way.
        seen = set()
        for mib in range(4, 129, 4):
            with self.subTest(mib=mib):
                shutil.copyfile(self.many, os.path.join(self.tmp.name, "memory.zip"))
                faulty = make_faulty(os.path.join(self.tmp.name, "faulty.zip"))
                limit = mib << 20
                result = subprocess.run(
                    [CLI, "memory.zip", "faulty.zip"], capture_output=True, cwd=self.tmp.name,
                    timeout=60,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                if b"error while loading shared libraries" in result.stderr:
                    continue  # too little to start at all
                lines = result.stdout.decode().splitlines()
                self.assertEqual(lines[1:], ["Patch OK: faulty.zip"], result.stderr)
                # Out of memory, or short of the run's memory budget (half
                # the limit) before it: untouched either way.
                told = {"Read error: memory.zip": "there was not enough memory to read it, so "
                                                  "nothing was written.",
                        "Signature not found: memory.zip": "building the new one would take"}
                self.assertIn(lines[0], [*told, "Patch OK: memory.zip"])
                seen.add(lines[0])
                if lines[0] in told:
                    self.assertIn(told[lines[0]], result.stderr.decode())
                    self.assertEqual(read(os.path.join(self.tmp.name, "memory.zip")),
                                     read(self.many))
                else:
                    break
        self.assertIn("Patch OK: memory.zip", seen)
        self.assertGreater(len(seen), 1)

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
