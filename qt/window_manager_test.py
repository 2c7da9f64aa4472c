"""The real window under a real window manager (openbox) on a 1280x800
screen: it opens wholly inside the screen's free area, its frame and
title bar included, also scaled twice. Runs the program on an X display
of its own (xvfb-run, from ctest)."""
import os
import re
import subprocess
import tempfile
import time
import unittest

WINDOW = os.environ.get("ZIP64MEND_WINDOW", "zip64mend")
TITLE = "ZIP64 patch tool for ZIP archives >4GB"


def run(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text)]


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display")
class WindowManagerTest(unittest.TestCase):
    def setUp(self):
        self.manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # Up once it names itself and the free area: a busy machine takes a while.
        deadline = time.monotonic() + 60
        while ("_NET_SUPPORTING_WM_CHECK(WINDOW)" not in run("xprop", "-root",
                                                             "_NET_SUPPORTING_WM_CHECK")
               or "=" not in run("xprop", "-root", "_NET_WORKAREA")):
            self.assertLess(time.monotonic(), deadline, "openbox did not start")
            time.sleep(0.1)

    def tearDown(self):
        self.manager.terminate()
        self.manager.wait()

    def frame_of_window(self, scale):
        """The window's frame (left, top, right, bottom) once it is settled."""
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(scale), HOME=home)
            window = subprocess.Popen([WINDOW], env=env, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 60  # a busy machine starts slowly
                last = None
                while time.monotonic() < deadline:
                    ids = run("xdotool", "search", "--name", re.escape(TITLE)).split()
                    extents = run("xprop", "-id", ids[0], "_NET_FRAME_EXTENTS") if ids else ""
                    if ids and "=" in extents:
                        geometry = dict(line.split("=") for line in run(
                            "xdotool", "getwindowgeometry", "--shell", ids[0]).split())
                        left, right, top, bottom = numbers(extents.split("=")[1])
                        x, y = int(geometry["X"]), int(geometry["Y"])
                        w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
                        frame = (x - left, y - top, x + w + right, y + h + bottom)
                        if frame == last:  # the same twice: settled
                            return frame
                        last = frame
                    time.sleep(0.5)
                self.fail("the window did not show")
            finally:
                window.kill()
                window.wait()

    def test_the_frame_fits_the_free_area_at_every_scale(self):
        area = numbers(run("xprop", "-root", "_NET_WORKAREA").split("=")[1])[:4]
        free = (area[0], area[1], area[0] + area[2], area[1] + area[3])
        for scale in (1, 2):
            with self.subTest(scale=scale):
                left, top, right, bottom = self.frame_of_window(scale)
                self.assertGreaterEqual(left, free[0])
                self.assertGreaterEqual(top, free[1])
                self.assertLessEqual(right, free[2])
                self.assertLessEqual(bottom, free[3])


if __name__ == "__main__":
    unittest.main()
