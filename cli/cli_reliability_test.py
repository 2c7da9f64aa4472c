"""zip64mend-cli under stress: killed part-way through a batch, two runs on
the same archives at once, and names that are not plain archives."""
import fcntl
import os
import signal
import subprocess
import tempfile
import unittest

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
        with open(path, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            held = run(path)
            self.assertEqual(held.stdout, f"Could not open: {path}\n".encode())
            self.assertEqual(read(path), self.faulty_bytes)
        self.assertEqual(run(path).stdout, f"Patch OK: {path}\n".encode())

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


if __name__ == "__main__":
    unittest.main()
