"""zip64mend-cli -r over a built tree: which files get a line, in which
order, links, a loop and a folder that cannot be listed, the exit status
and the count on standard error."""
import atexit
import os
import shutil
import subprocess
import sys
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
        # Why each was not repaired, then the count.
        self.assertEqual(count_and_reasons(result), (
            "zip64mend-cli: 4 patched, 2 without the fault, 0 failed",
            [shown("tree", "nested", "not-zip.zip"), shown("tree", "with blanks", "sound.zip")]))
        for name in self.faulty:
            self.assertEqual(read(self.at(name)), SOUND_BYTES, name)

        again = run("-r", "-n", "tree", cwd=self.tmp.name)
        self.assertEqual(again.returncode, 0)
        self.assertEqual(count_and_reasons(again)[0],
                         "zip64mend-cli: 0 would be patched, 6 without the fault, 0 failed")

    def test_a_file_named_directly_is_examined_and_without_r_a_folder_is_not(self):
        result = run("-r", shown("tree", "notes.txt"), cwd=self.tmp.name)
        self.assertEqual(self.lines(result),
                         ["Signature not found: " + shown("tree", "notes.txt")])
        self.assertEqual(result.returncode, 0)
        result = run("tree", cwd=self.tmp.name)
        self.assertEqual(self.lines(result), ["Could not open: tree"])
        self.assertEqual(result.returncode, 1)

    @unittest.skipIf(WINE, "Unix links and permissions")
    def test_links_fifos_a_loop_and_what_cannot_be_opened(self):
        outside = make_faulty(os.path.join(self.tmp.name, "outside.zip"))
        os.symlink(outside, self.at("out.zip"))
        os.symlink(os.path.join(self.tmp.name, "gone.zip"), self.at("dangling.zip"))
        os.mkfifo(self.at("fifo.zip"))
        os.symlink(self.tree, self.at(os.path.join("nested", "loop")))
        os.symlink(self.tmp.name, self.at("up"))
        os.mkdir(self.at("locked"))
        make_faulty(self.at(os.path.join("locked", "hidden.zip")))
        read_only = make_faulty(self.at("read-only.zip"))
        for folder, dirs, files in os.walk(self.tmp.name):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o777)
        os.chmod(self.at("locked"), 0)
        os.chmod(read_only, 0o444)
        result = as_nobody([CLI, "-r", "tree"], cwd=self.tmp.name)
        self.assertEqual(self.lines(result), [
            "Patch OK: tree/B.ZIP",
            "Patch OK: tree/a.zip",
            "Could not open: tree/locked",
            "Patch OK: tree/nested/deeper/d.zip",
            "Signature not found: tree/nested/not-zip.zip",
            "Could not open: tree/read-only.zip",
            "Patch OK: tree/with blanks/c.Zip",
            "Signature2 not found: tree/with blanks/sound.zip",
        ])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(count_and_reasons(result)[0],
                         "zip64mend-cli: 4 patched, 2 without the fault, 2 failed")
        self.assertEqual(read(outside), make_faulty_bytes())
        os.chmod(self.at("locked"), 0o755)

    @unittest.skipIf(WINE, "Unix links")
    def test_a_link_is_followed_only_where_it_is_named(self):
        victim = make_faulty(os.path.join(self.tmp.name, "victim.zip"))
        os.symlink(os.path.join("..", "victim.zip"), self.at("mine.zip"))
        walked = run("-r", "tree", cwd=self.tmp.name)
        self.assertNotIn("mine.zip", walked.stdout.decode())
        self.assertEqual(read(victim), make_faulty_bytes())
        named = run(shown("tree", "mine.zip"), cwd=self.tmp.name)
        self.assertEqual(self.lines(named), ["Patch OK: tree/mine.zip"])
        self.assertEqual(read(victim), SOUND_BYTES)

    @unittest.skipIf(WINE or EMULATOR, "Linux mount namespaces")
    def test_a_folder_mounted_inside_itself_is_walked_once(self):
        loop = self.at(os.path.join("nested", "loop"))
        os.mkdir(loop)
        private = [] if os.geteuid() == 0 else ["-r"]
        result = subprocess.run(
            ["unshare", *private, "-m", "sh", "-c",
             'mount --bind "$1" "$2" && exec "$3" -n -r "$1"', "sh", self.tree, loop, CLI],
            capture_output=True, timeout=60)
        if b"mount" in result.stderr or b"unshare" in result.stderr:
            self.skipTest("no mount namespace here: " + result.stderr.decode())
        self.assertEqual(len(self.lines(result)), 6, result.stdout)
        self.assertEqual(result.returncode, 0)


@unittest.skipUnless(WINE, "cmd.exe leaves wildcards to each program")
class WildcardTest(unittest.TestCase):
    """Wildcards are expanded once the options are read: with -r they match
    folders too, as a shell's * does, and a match is never an option."""

    def test_wildcards_match_folders_with_r_and_are_never_options(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("top.zip", os.path.join("backup1", "a.zip"),
                         os.path.join("backup2", "b.zip"), "-old.zip"):
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                make_faulty(os.path.join(folder, name))
            walked = run("-n", "-r", "*", cwd=folder)
            # In dir's order, which passes over the hyphen.
            self.assertEqual(walked.stdout.decode().splitlines(), [
                "Would patch: backup1\\a.zip", "Would patch: backup2\\b.zip",
                "Would patch: -old.zip", "Would patch: top.zip"])
            self.assertEqual(walked.stderr, b"zip64mend-cli: 4 would be patched, "
                                            b"0 without the fault, 0 failed\n")
            self.assertEqual(run("-n", "-r", "backup*", cwd=folder).stdout.decode().splitlines(),
                             ["Would patch: backup1\\a.zip", "Would patch: backup2\\b.zip"])
            files = run("-n", "*.zip", cwd=folder)
            self.assertEqual(files.stdout.decode().splitlines(),
                             ["Would patch: -old.zip", "Would patch: top.zip"])
            self.assertEqual(files.returncode, 0)

    def test_a_bad_option_is_named_whole(self):
        result = run("-\u00e9", "a.zip")
        self.assertTrue(result.stderr.startswith(
            "zip64mend-cli: invalid option -- '\u00e9'\n".encode()), result.stderr)


@unittest.skipIf(WINE or EMULATOR or os.geteuid() != 0, "root's walk on Linux")
class RaceTest(unittest.TestCase):
    """Another user who can write to the tree swaps a folder and an archive
    for links to elsewhere, over and over, while root walks it: whatever it
    meets, root's walk writes nowhere but inside the tree."""

    SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
pairs = [(sys.argv[i].encode(), sys.argv[i + 1].encode()) for i in (2, 4)]
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    for a, b in pairs:
        libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)
"""

    def test_a_walk_cannot_be_turned_outside_its_tree(self):
        with tempfile.TemporaryDirectory() as top:
            os.chmod(top, 0o755)
            outside = os.path.join(top, "outside")
            tree = os.path.join(top, "tree")
            os.makedirs(os.path.join(tree, "sub"))
            os.mkdir(outside)
            victims = [make_faulty(os.path.join(outside, f"v{n}.zip")) for n in range(20)]
            inside = [make_faulty(os.path.join(tree, "sub", f"v{n}.zip")) for n in range(20)]
            # The other user's own: the tree, a link to the outside folder
            # beside the folder, and a link to an outside archive beside one
            # of the archives.
            os.symlink(outside, os.path.join(tree, "swap"))
            os.symlink(victims[0], os.path.join(tree, "sub", "swap.zip"))
            for path in [tree, os.path.join(tree, "sub"), *inside]:
                os.chown(path, 65534, 65534, follow_symlinks=False)
            for link in ("swap", os.path.join("sub", "swap.zip")):
                os.chown(os.path.join(tree, link), 65534, 65534, follow_symlinks=False)
            # The swapper runs until the walks are done, however long a
            # loaded machine takes for them.
            swapper = as_nobody(
                [sys.executable, "-c", self.SWAPPER, "600",
                 os.path.join(tree, "sub"), os.path.join(tree, "swap"),
                 os.path.join(tree, "sub", "v0.zip"), os.path.join(tree, "sub", "swap.zip")],
                wait=False)
            try:
                for _ in range(12):
                    run("-r", tree)
                    self.assertIsNone(swapper.poll(), "the swapper ended before the walks")
            finally:
                swapper.kill()
                swapper.wait()
            self.assertTrue(all(read(v) == make_faulty_bytes() for v in victims),
                            "an archive outside the tree was written")


def count_and_reasons(result):
    """A walk's closing count, and the names its reasons are for, in order."""
    lines = result.stderr.decode().splitlines()
    names = [line[len("zip64mend-cli: "):].split(": ")[0] for line in lines[:-1]]
    return lines[-1], names


def make_faulty_bytes(_cache=[]):
    if not _cache:
        with tempfile.TemporaryDirectory() as folder:
            _cache.append(read(make_faulty(os.path.join(folder, "model.zip"))))
    return _cache[0]


def as_nobody(command, cwd=None, wait=True):
    """Runs `command` as nobody where the tests run as root, so that folder
    permissions hold and the tree is another user's. The CLI runs from a
    copy nobody can reach: the build may lie in a folder only root enters."""
    prefix = []
    if os.geteuid() == 0:
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        if command[0] == CLI:
            reachable = tempfile.mkdtemp()
            atexit.register(shutil.rmtree, reachable, True)
            os.chmod(reachable, 0o755)
            command = [shutil.copy2(CLI, os.path.join(reachable, os.path.basename(CLI)))] + command[1:]
            command = EMULATOR + command
    elif command[0] == CLI:
        command = EMULATOR + command
    if not wait:
        return subprocess.Popen(prefix + command, cwd=cwd)
    return subprocess.run(prefix + command, cwd=cwd, capture_output=True, timeout=60)


if __name__ == "__main__":
    unittest.main()
