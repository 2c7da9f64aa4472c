"""zip64mend-cli under stress: killed part-way through a batch, two runs on
the same archives at once, and names that are not plain archives; and its
promises to users: "Patch OK" is on storage before its line is written,
and each line comes as soon as its archive is done."""
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import unittest

import without_zip64
from test_archives import CLI, SOUND, make_faulty, read, run

SOUND_BYTES = read(SOUND)


class ReliabilityTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.faulty_bytes = read(make_faulty(os.path.join(self.dir, "model.zip")))

    def tearDown(self):
        self.tmp.cleanup()

    def faulty_batch(self, count):
        return [make_faulty(os.path.join(self.dir, f"archive-{n:04}.zip"))
                for n in range(count)]

    def test_a_killed_batch_leaves_each_archive_whole_and_a_rerun_ends_it(self):
        paths = self.faulty_batch(600)
        batch = subprocess.Popen([CLI, *paths], stdout=subprocess.PIPE)
        for _ in range(50):
            self.assertTrue(batch.stdout.readline().startswith(b"Patch OK: "))
        batch.kill()
        batch.wait()
        batch.stdout.close()
        self.assertEqual(batch.returncode, -signal.SIGKILL)

        states = [read(path) for path in paths]
        self.assertTrue(all(s in (SOUND_BYTES, self.faulty_bytes) for s in states))
        left = states.count(self.faulty_bytes)
        self.assertGreater(left, 0, "the kill came after the batch ended")
        self.assertLessEqual(left, 550)

        rerun = run(*paths)
        lines = rerun.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(paths))
        self.assertEqual(sum(line.startswith("Patch OK: ") for line in lines), left)
        self.assertTrue(all(line.startswith(("Patch OK: ", "Signature2 not found: "))
                            for line in lines))
        self.assertTrue(all(read(path) == SOUND_BYTES for path in paths))

    def test_an_archive_held_by_another_run_is_not_opened(self):
        path = make_faulty(os.path.join(self.dir, "held.zip"))
        # A dry run holds it shared: a repair, which locks it for itself,
        # waits for no reader; another dry run reads beside it.
        for lock in (fcntl.LOCK_EX, fcntl.LOCK_SH):
            with open(path, "rb") as holder:
                fcntl.flock(holder, lock)
                held = run(path)
                self.assertEqual(held.stdout, f"Could not open: {path}\n".encode())
                self.assertEqual(read(path), self.faulty_bytes)
                if lock == fcntl.LOCK_SH:
                    self.assertEqual(run("-n", path).stdout,
                                     f"Would patch: {path}\n".encode())
        self.assertEqual(run(path).stdout, f"Patch OK: {path}\n".encode())

    def test_a_closed_pipe_ends_the_run_before_the_next_repair(self):
        paths = self.faulty_batch(3)
        reader, writer = os.pipe()
        os.close(reader)  # whoever read the report has gone
        batch = subprocess.run([CLI, *paths], stdout=writer, timeout=60)
        os.close(writer)
        self.assertEqual(batch.returncode, -signal.SIGPIPE)
        self.assertTrue(all(read(path) == self.faulty_bytes for path in paths))

    def test_two_runs_at_once_write_each_archive_once(self):
        paths = self.faulty_batch(300)
        # Opposite orders, so the runs meet on the same archives.
        runs = [subprocess.Popen([CLI, *order], stdout=subprocess.PIPE)
                for order in (paths, paths[::-1])]
        lines = [line for r in runs for line in r.communicate()[0].decode().splitlines()]
        for path in paths:
            mine = [line for line in lines if line.endswith(": " + path)]
            self.assertEqual(len(mine), 2)
            self.assertEqual(sum(line.startswith("Patch OK: ") for line in mine), 1, mine)
            self.assertTrue(all(line.startswith(("Patch OK: ", "Could not open: ",
                                                 "Signature2 not found: "))
                                for line in mine), mine)
            self.assertEqual(read(path), SOUND_BYTES)

    def test_names_that_are_no_plain_archive_get_their_line_without_hanging(self):
        target = make_faulty(os.path.join(self.dir, "target.zip"))
        link = os.path.join(self.dir, "link.zip")
        os.symlink(target, link)
        fifo = os.path.join(self.dir, "fifo.zip")
        os.mkfifo(fifo)
        read_only = make_faulty(os.path.join(self.dir, "read-only.zip"))
        os.chmod(read_only, 0o444)
        folder = os.path.join(self.dir, "folder.zip")
        os.mkdir(folder)

        result = run(link, fifo, "/dev/null", read_only, folder, timeout=20)
        self.assertEqual(result.stdout.decode().splitlines(), [
            f"Patch OK: {link}",
            f"Could not open: {fifo}",
            "Could not open: /dev/null",
            f"Could not open: {read_only}",
            f"Could not open: {folder}",
        ])
        self.assertTrue(os.path.islink(link))
        self.assertEqual(read(target), SOUND_BYTES)
        self.assertEqual(read(read_only), self.faulty_bytes)



def reachable_copy(path):
    """A copy of `path` that any user can run: the build may lie in a
    folder only root enters."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    return shutil.copy2(path, os.path.join(folder, os.path.basename(path)))


class LimitsTest(unittest.TestCase):
    """A machine's limits on threads and memory: the run goes on with the
    threads it can have, or none but its own, and gives every line."""

    LIMITS = [
        # (what, the command's prefix)
        ("an address space too small for any thread", ["prlimit", "--as=8192000"]),
        ("an address space for a few threads", ["prlimit", "--as=60000000"]),
        # Counted per user, so as nobody: root is exempt.
        ("two processes for the user", ["prlimit", "--nproc=2", "setpriv", "--reuid=65534",
                                        "--regid=65534", "--clear-groups"]),
    ]

    def test_every_line_in_order_and_the_right_status_under_each_limit(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the CLI as another user")
        cli = reachable_copy(CLI)
        self.addCleanup(shutil.rmtree, os.path.dirname(cli), True)
        for what, prefix in self.LIMITS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                os.chmod(folder, 0o777)
                tree = os.path.join(folder, "tree")
                os.mkdir(tree, 0o777)
                os.chmod(tree, 0o777)
                names = [make_faulty(os.path.join(tree, f"archive-{n:03}.zip")) for n in range(300)]
                for name in names:
                    os.chmod(name, 0o666)
                result = subprocess.run(prefix + [cli, "-r", "tree"], cwd=folder,
                                        capture_output=True, timeout=120)
                expected = "".join(f"Patch OK: tree/archive-{n:03}.zip\n" for n in range(300))
                self.assertEqual(result.stdout.decode(), expected, result.stderr.decode())
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertEqual(result.stderr.decode(),
                                 "zip64mend-cli: 300 patched, 0 without the fault, 0 failed\n")
                for name in names:
                    self.assertNotEqual(read(name), self.faulty(), name)

    def faulty(self, _cache=[]):
        if not _cache:
            with tempfile.TemporaryDirectory() as folder:
                _cache.append(read(make_faulty(os.path.join(folder, "model.zip"))))
        return _cache[0]


class StorageTest(unittest.TestCase):
    """File systems and storage that behave otherwise: without locks, with
    a failing flush, without /proc."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.archive = make_faulty(os.path.join(self.tmp.name, "share.zip"))
        self.faulty_bytes = read(self.archive)

    def tearDown(self):
        self.tmp.cleanup()

    def run_with(self, shim, *args):
        env = dict(os.environ, LD_PRELOAD=os.environ[shim])
        return subprocess.run([CLI, *args], env=env, capture_output=True, timeout=60)

    def test_an_archive_on_a_file_system_without_locks_is_repaired(self):
        result = self.run_with("ZIP64MEND_FLOCK_UNSUPPORTED", self.archive)
        self.assertEqual(result.stdout, f"Patch OK: {self.archive}\n".encode())
        self.assertEqual(read(self.archive), SOUND_BYTES)

    def test_a_flush_that_fails_is_a_write_error(self):
        result = self.run_with("ZIP64MEND_FDATASYNC_FAILS", self.archive)
        self.assertEqual(result.stdout, f"Write error 5: {self.archive}\n".encode())
        self.assertEqual(result.returncode, 1)

    def test_a_file_another_program_appends_to_gets_no_write(self):
        # It appends 1 MiB at each look zip64mend takes at the archive's
        # state after opening it: before the byte's write, or before and
        # between the tail's steps. Nothing more is written, and its bytes
        # stay at the file's end.
        past = os.path.join(self.tmp.name, "past.zip")
        without_zip64.past_4gib(past)
        old_end = os.path.getsize(past)
        with open(past, "rb") as f:
            f.seek(old_end - (1 << 16))
            old_tail = f.read()
        appended = 1 << 20
        for path, looks in [(self.archive, [3]), (past, [3, 4, 5, 6, 7, 8])]:
            for look in looks:
                with self.subTest(path=os.path.basename(path), look=look):
                    if path == past:
                        os.truncate(past, old_end)
                    else:
                        with open(path, "wb") as f:
                            f.write(self.faulty_bytes)
                    env = dict(os.environ, LD_PRELOAD=os.environ["ZIP64MEND_ANOTHER_WRITER"],
                               ZIP64MEND_OTHER_FILE=path, ZIP64MEND_OTHER_AT=str(look),
                               ZIP64MEND_OTHER_BYTES=str(appended))
                    result = subprocess.run([CLI, path], env=env, capture_output=True, timeout=120)
                    self.assertEqual(result.stdout, f"Write error 116: {path}\n".encode())
                    self.assertIn(b"another program changed the file", result.stderr)
                    with open(path, "rb") as f:
                        f.seek(-appended, os.SEEK_END)
                        self.assertEqual(f.read(), b"a" * appended, "its bytes stay")
                    if path == past:
                        with open(past, "rb") as f:
                            f.seek(old_end - (1 << 16))
                            self.assertEqual(f.read(1 << 16), old_tail)
                    else:
                        self.assertEqual(read(path)[:len(self.faulty_bytes)], self.faulty_bytes)

    def test_without_proc_archives_still_open(self):
        # An empty /proc in a mount namespace of its own, as in a chroot.
        private = [] if os.geteuid() == 0 else ["-r"]
        def without_proc(*args):
            return subprocess.run(
                ["unshare", *private, "-m", "sh", "-c",
                 'mount -t tmpfs none /proc && exec "$@"', "sh", CLI, *args],
                capture_output=True, timeout=60)
        if without_proc("--version").returncode != 0:
            self.skipTest("no mount namespace here")
        fifo = os.path.join(self.tmp.name, "fifo.zip")
        os.mkfifo(fifo)
        dry = without_proc("-n", self.archive, fifo)
        self.assertEqual(dry.stdout.decode().splitlines(),
                         [f"Would patch: {self.archive}", f"Could not open: {fifo}"])
        self.assertEqual(read(self.archive), self.faulty_bytes)
        self.assertEqual(without_proc(self.archive).stdout,
                         f"Patch OK: {self.archive}\n".encode())
        self.assertEqual(read(self.archive), SOUND_BYTES)


class PromisesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_the_byte_is_on_storage_before_its_line(self):
        archive = make_faulty(os.path.join(self.dir, "a.zip"))
        log = os.path.join(self.dir, "trace")
        subprocess.run(["strace", "-f", "-y", "-o", log, "-e",
                        "trace=write,pwrite64,fsync,fdatasync", CLI, archive],
                       check=True, capture_output=True, timeout=60)
        with open(log) as f:  # each call after its thread's number
            calls = [call.split(None, 1)[1] for call in f.read().splitlines()]
        on_archive = re.compile(r"^(write|pwrite64)\(\d+<%s>" % re.escape(archive))
        synced = re.compile(r"^f(data)?sync\(\d+<%s>\)\s+= 0" % re.escape(archive))
        line = re.compile(r'^write\(1<[^>]*>, "Patch OK: ')
        order = [kind for call in calls
                 for kind, pattern in (("byte", on_archive), ("sync", synced),
                                       ("line", line)) if pattern.match(call)]
        self.assertEqual(order, ["byte", "sync", "line"], calls)

    def test_each_line_comes_while_the_next_archive_is_held_back(self):
        first = make_faulty(os.path.join(self.dir, "first.zip"))
        second = make_faulty(os.path.join(self.dir, "second.zip"))
        # A lease on the second archive: the CLI's open of it waits until
        # the lease is let go, as for a file a file server has handed out.
        previous = signal.signal(signal.SIGIO, lambda *_: None)
        held = os.open(second, os.O_RDONLY)
        try:
            fcntl.fcntl(held, fcntl.F_SETLEASE, fcntl.F_RDLCK)
            batch = subprocess.Popen([CLI, first, second], stdout=subprocess.PIPE)
            # Well before the kernel breaks the lease itself (45 s).
            ready, _, _ = select.select([batch.stdout], [], [], 20)
            self.assertTrue(ready, "no line while the second archive is held")
            self.assertEqual(batch.stdout.readline(),
                             f"Patch OK: {first}\n".encode())
            self.assertIsNone(batch.poll())
            self.assertNotEqual(read(second), SOUND_BYTES, "opened while held")
            fcntl.fcntl(held, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            self.assertEqual(batch.stdout.read(), f"Patch OK: {second}\n".encode())
            self.assertEqual(batch.wait(timeout=60), 0)
        finally:
            os.close(held)
            signal.signal(signal.SIGIO, previous)


if __name__ == "__main__":
    unittest.main()
