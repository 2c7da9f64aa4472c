"""The window program itself, on Qt's offscreen platform: every argument
is an archive's name, including those that look like Qt's own options."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import SOUND, make_faulty, read  # noqa: E402

PROGRAM = os.environ["ZIP64MEND_WINDOW"]


class ProgramTest(unittest.TestCase):
    def test_names_like_qt_options_are_archives(self):
        with tempfile.TemporaryDirectory() as folder:
            names = ["-reverse", "-style", "fusion.zip", "-platform", "x.zip"]
            for name in names:
                make_faulty(os.path.join(folder, name))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            window = subprocess.Popen([PROGRAM, *names], cwd=folder, env=env)
            try:
                sound = read(SOUND)
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not all(
                        read(os.path.join(folder, n)) == sound for n in names):
                    time.sleep(0.1)
            finally:
                window.terminate()
                window.wait()
            for name in names:
                self.assertEqual(read(os.path.join(folder, name)), sound, name)


if __name__ == "__main__":
    unittest.main()
