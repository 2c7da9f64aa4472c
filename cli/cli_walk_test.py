"""zip64mend-cli -r over a built tree: which files get a line, in which
order, links, a loop and a folder that cannot be listed, the exit status
and the count on standard error."""
import os
import shutil
import subprocess
import tempfile
import unittest

from test_archives import CLI, EMULATOR, SOUND, WINE, make_faulty, read, run

SOUND_BYTES = read(SOUND)
SEPARATOR = "\\" if WINE else "/"


def shown(*parts):
    """A name as the walk puts it together on the program's platform."""
    return SEPARATOR.join(parts)


class WalkTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)  # open to the unprivileged run below
        self.tree = os.path.join(self.tmp.name, "tree")
        self.faulty = ["a.zip", "B.ZIP", os.path.join("with blanks", "c.Zip"),
                       os.path.join("nested", "deeper", "d.zip")]
        for name in self.faulty:
            os.makedirs(os.path.dirname(self.at(name)), exist_ok=True)
            make_faulty(self.at(name))
        shutil.copyfile(SOUND, self.at(os.path.join("with blanks", "sound.zip")))
        for name in ("notes.txt", os.path.join("nested", "not-zip.zip")):
            with open(self.at(name), "w") as f:
                f.write("not an archive, only notes about the archives beside it\n")

    def tearDown(self):
        shutil.rmtree(self.tmp.name, ignore_errors=True)
        self.tmp.cleanup()

    def at(self, name):
        return os.path.join(self.tree, name)

    def lines(self, result):
        return result.stdout.decode().splitlines()

    def test_walks_the_tree_in_name_order(self):
        # A loop: not followed where it shows as a link, and where it shows
        # as a plain folder (under Wine) not entered from within itself.
        os.symlink(self.tree, self.at(os.path.join("nested", "loop")))
        result = run("-r", "tree", cwd=self.tmp.name)
        self.assertEqual(self.lines(result), [
            "Patch OK: " + shown("tree", "B.ZIP"),
            "Patch OK: " + shown("tree", "a.zip"),
            "Patch OK: " + shown("tree", "nested", "deeper", "d.zip"),
            "Signature not found: " + shown("tree", "nested", "not-zip.zip"),
            "Patch OK: " + shown("tree", "with blanks", "c.Zip"),
            "Signature2 not found: " + shown("tree", "with blanks", "sound.zip"),
        ])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr,
                         b"zip64mend-cli: 4 patched, 2 without the fault, 0 failed\n")
        for name in self.faulty:
            self.assertEqual(read(self.at(name)), SOUND_BYTES, name)

        again = run("-r", "-n", "tree", cwd=self.tmp.name)
        self.assertEqual(again.returncode, 0)
        self.assertEqual(again.stderr, b"zip64mend-cli: 0 would be patched, "
                                       b"6 without the fault, 0 failed\n")

    def test_a_file_named_directly_is_examined_and_without_r_a_folder_is_not(self):
        result = run("-r", shown("tree", "notes.txt"), cwd=self.tmp.name)
        self.assertEqual(self.lines(result),
                         ["Signature not found: " + shown("tree", "notes.txt")])
        self.assertEqual(result.returncode, 0)
        result = run("tree", cwd=self.tmp.name)
        self.assertEqual(self.lines(result), ["Could not open: tree"])
        self.assertEqual(result.returncode, 1)

    @unittest.skipIf(WINE, "Unix links and permissions")
    def test_links_a_loop_and_a_folder_that_cannot_be_listed(self):
        outside = make_faulty(os.path.join(self.tmp.name, "outside.zip"))
        os.symlink(outside, self.at("out.zip"))
        os.symlink(self.tree, self.at(os.path.join("nested", "loop")))
        os.symlink(self.tmp.name, self.at("up"))
        os.mkdir(self.at("locked"))
        make_faulty(self.at(os.path.join("locked", "hidden.zip")))
        for folder, dirs, files in os.walk(self.tmp.name):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o777)
        os.chmod(self.at("locked"), 0)
        # Root lists any folder; run as nobody where the test runs as root.
        command = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                   if os.geteuid() == 0 else [])
        result = subprocess.run(command + EMULATOR + [CLI, "-r", "tree"],
                                cwd=self.tmp.name, capture_output=True, timeout=60)
        self.assertEqual(self.lines(result), [
            "Patch OK: tree/B.ZIP",
            "Patch OK: tree/a.zip",
            "Could not open: tree/locked",
            "Patch OK: tree/nested/deeper/d.zip",
            "Signature not found: tree/nested/not-zip.zip",
            "Patch OK: tree/out.zip",
            "Patch OK: tree/with blanks/c.Zip",
            "Signature2 not found: tree/with blanks/sound.zip",
        ])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         b"zip64mend-cli: 5 patched, 2 without the fault, 1 failed\n")
        self.assertEqual(read(outside), SOUND_BYTES)
        os.chmod(self.at("locked"), 0o755)


if __name__ == "__main__":
    unittest.main()
