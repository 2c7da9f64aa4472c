"""Archives from the real npm writers that leave a central header's offset
in its own field beside the same value in its ZIP64 extra field (client-zip
2.5.1; archiver 5.3.2 with compress-commons 4.1.2, pinned in writers/).
Each writes an entry of 4 GiB and a little, stored zeros, into a sparse
file; 7-Zip warns before, zip64mend-cli writes the 4 bytes of that field,
and every reader reads it after. A small archive from each, and a small
one with ZIP64 end records forced, is left as it was."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_archives import EMULATOR, read, run

WRITERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "writers")
NODE = shutil.which("node")
PACKAGES = ("client-zip", "archiver", "compress-commons")
MISSING = [p for p in PACKAGES
           if not os.path.isdir(os.path.join(WRITERS, "node_modules", p))]
# CI installs them (scripts/test); a developer build without them skips.
REQUIRED = os.environ.get("ZIP64MEND_REQUIRE_WRITERS") == "1"
UNAVAILABLE = ("SKIPPED: node or the npm writers are missing "
               "(npm ci in cli/writers)") if not NODE or MISSING else None

BIG = 4 * 2**30 + 65536
LARGE_ENTRY = b"zeros.bin"
# The writers of small archives, and the line each gets: no ZIP64 records,
# or ZIP64 end records forced while no header needs a ZIP64 field.
SMALL = (("client-zip", "Signature not found: "), ("archiver", "Signature not found: "),
         ("archiver-zip64", "Signature2 not found: "))


def write_archive(writer, size, path):
    return subprocess.Popen([NODE, os.path.join(WRITERS, "write_archive.mjs"),
                             writer, str(size), path], stderr=subprocess.PIPE)


def data_regions(path):
    """The file's runs of data, past its holes (the whole file where the
    file system cannot say)."""
    regions = []
    with open(path, "rb") as f:
        size, at = os.fstat(f.fileno()).st_size, 0
        while at < size:
            try:
                start = os.lseek(f.fileno(), at, os.SEEK_DATA)
            except OSError:  # no data past `at`
                break
            end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
            regions.append((start, end))
            at = end
    return regions


def copy_sparse(source, target):
    with open(source, "rb") as f, open(target, "wb") as out:
        for start, end in data_regions(source):
            f.seek(start)
            out.seek(start)
            out.write(f.read(end - start))
        out.truncate(os.path.getsize(source))


def differences(a, b):
    """The offsets where two files of the same size differ; a hole in both
    is zeros in both."""
    found = []
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for start, end in sorted(set(data_regions(a) + data_regions(b))):
            for at in range(start, end, 1 << 20):
                fa.seek(at)
                fb.seek(at)
                left = fa.read(min(1 << 20, end - at))
                right = fb.read(len(left))
                if left != right:
                    found += [at + i for i in range(len(left)) if left[i] != right[i]]
    return sorted(set(found))


def large_entry_header(path):
    """The offset of the large entry's central header, its offset field and
    its ZIP64 extra field's values, through the ZIP64 end record."""
    with open(path, "rb") as f:
        f.seek(-42, os.SEEK_END)
        locator = f.read(20)
        assert locator[:4] == b"PK\x06\x07", locator
        f.seek(struct.unpack_from("<Q", locator, 8)[0] + 48)
        at = struct.unpack("<Q", f.read(8))[0]
        while True:
            f.seek(at)
            header = f.read(46)
            assert header[:4] == b"PK\x01\x02", header
            names, extras, comments = struct.unpack_from("<HHH", header, 28)
            name = f.read(names)
            extra = f.read(extras)
            if name == LARGE_ENTRY:
                assert extra[:2] == b"\x01\x00", extra
                count = struct.unpack_from("<H", extra, 2)[0] // 8
                values = struct.unpack_from(f"<{count}Q", extra, 4)
                return at, struct.unpack_from("<I", header, 42)[0], values
            at += 46 + names + extras + comments


PYTHON = ["/usr/bin/python3", "-c",
          "import sys, zipfile\n"
          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
          "    sys.exit(2 if z.testzip() else 0)\n"]


def readers(path):
    """Python's zipfile, unzip -t, bsdtar and 7-Zip started on the archive,
    side by side."""
    commands = {"python": PYTHON + [path], "unzip": ["unzip", "-tqq", path],
                "bsdtar": ["bsdtar", "-tf", path], "7-Zip": ["7zz", "t", "-tzip", path]}
    return {name: subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            for name, command in commands.items()}


@unittest.skipIf(EMULATOR, "the readers run on this machine; the repair is the same code")
class NpmWritersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if UNAVAILABLE and not REQUIRED:
            raise unittest.SkipTest(UNAVAILABLE)
        assert not UNAVAILABLE, "node and the npm writers must be installed (npm ci in cli/writers)"
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        # Both writers at once: each is bound by its own CRC of 4 GiB.
        writing = [write_archive(w, BIG, os.path.join(cls.dir, f"big-{w}.zip"))
                   for w in ("client-zip", "archiver")]
        writing += [write_archive(w, 1000, os.path.join(cls.dir, f"small-{w}.zip"))
                    for w, _ in SMALL]
        for process in writing:
            _, said = process.communicate(timeout=600)
            assert process.returncode == 0, said.decode()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_an_entry_past_4_gib_has_its_offset_field_left_to_zip64(self):
        reading = {}
        for writer in ("client-zip", "archiver"):
            with self.subTest(writer):
                original = os.path.join(self.dir, f"big-{writer}.zip")
                name = f"mended-{writer}.zip"
                path = os.path.join(self.dir, name)
                at, offset, values = large_entry_header(original)
                self.assertEqual(values[-1], offset)
                self.assertLess(offset, 0xFFFFFFFF)  # a real value beside it
                # 7-Zip's listing warns as its test does, without reading 4 GiB.
                listed = subprocess.run(["7zz", "l", "-tzip", original],
                                        capture_output=True, timeout=600)
                self.assertIn(b"Headers Error", listed.stdout + listed.stderr)
                copy_sparse(original, path)
                done = run(name, cwd=self.dir)
                self.assertEqual(done.stdout.decode(), f"Patch OK: {name}\n")
                self.assertEqual(differences(original, path), list(range(at + 42, at + 46)))
                self.assertEqual(large_entry_header(path)[1], 0xFFFFFFFF)
                reading[writer] = readers(path)
        # Both archives are read at once; unzip's test of 4 GiB takes longest.
        for writer, started in reading.items():
            for reader_name, process in started.items():
                with self.subTest(writer, reader=reader_name):
                    words = process.communicate(timeout=600)[0]
                    self.assertEqual(process.returncode, 0, words)
                    self.assertNotIn(b"Warning", words)
                    self.assertNotIn(b"Error", words)
        for writer in reading:
            name = f"mended-{writer}.zip"
            again = run(name, cwd=self.dir)
            self.assertEqual(again.stdout.decode(), f"Signature2 not found: {name}\n")

    def test_a_small_archive_stays_as_it_was(self):
        for writer, line in SMALL:
            name = f"small-{writer}.zip"
            path = os.path.join(self.dir, name)
            before = read(path)
            for options in ([], ["--check"]):
                with self.subTest(writer, options=options):
                    result = run(*options, name, cwd=self.dir)
                    self.assertEqual(result.stdout.decode(), f"{line}{name}\n")
                    self.assertEqual(read(path), before)


if __name__ == "__main__":
    unittest.main()
