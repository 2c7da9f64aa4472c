"""The real window as a screen reader sees it, through AT-SPI: a frame
named by its title, a button, and a list named "Results" whose lines read
as they show. Runs the program on an X display with an accessibility bus
of its own (xvfb-run and dbus-run-session, from ctest)."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

WINDOW = os.environ.get("ZIP64MEND_WINDOW", "zip64mend")
TITLE = "ZIP64 patch tool for ZIP archives >4GB"


def find(node, role, depth=0):
    """The first node below `node` with the role name `role`."""
    if depth > 8:
        return None
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role:
            return child
        found = find(child, role, depth + 1)
        if found is not None:
            return found
    return None


@unittest.skipUnless(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
                     "needs an X display and a session bus")
class AccessibilityTest(unittest.TestCase):
    def setUp(self):
        # Its own process group: the bus it starts goes with it.
        self.bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        # The window looks for the bus once, as it starts: wait for it to
        # answer first, however busy the machine.
        deadline = time.monotonic() + 30
        while subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                             capture_output=True).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "no accessibility bus")
            time.sleep(0.1)
        import pyatspi  # once the bus is there
        self.pyatspi = pyatspi
        pyatspi.Registry.getDesktop(0)  # the registry up before the window
        self.folder = tempfile.TemporaryDirectory()
        self.window = self.start_window()

    def start_window(self):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   QT_ACCESSIBILITY="1")
        return subprocess.Popen([WINDOW, os.path.join(self.folder.name, "gone.zip")],
                                env=env, cwd=self.folder.name)

    def tearDown(self):
        self.window.kill()
        self.window.wait()
        os.killpg(self.bus.pid, signal.SIGKILL)
        self.bus.wait()
        self.folder.cleanup()

    def application(self):
        # A busy machine starts slowly; and a window that came up while the
        # bus's registry was still starting may never be listed there: it
        # is started once more.
        for wait in (45, 75):
            found = self.listed(wait)
            if found is not None:
                return found
            self.window.kill()
            self.window.wait()
            self.window = self.start_window()
        self.fail("the window did not show on the accessibility bus")

    def listed(self, seconds):
        desktop = self.pyatspi.Registry.getDesktop(0)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for app in desktop:
                if app is not None and app.name == "zip64mend":
                    frame = find(app, "frame")
                    lines = find(app, "list item") if frame is not None else None
                    if lines is not None:
                        return app
            time.sleep(0.25)
        return None

    def test_a_named_frame_a_button_and_a_list_named_results(self):
        app = self.application()
        frame = find(app, "frame")
        self.assertEqual(frame.name, TITLE)
        self.assertEqual(find(frame, "push button").name, "Select file(s) to patch")
        results = find(frame, "list")
        self.assertEqual(results.name, "Results")
        line = find(results, "list item")
        self.assertTrue(line.name.startswith("Could not open: "), line.name)


if __name__ == "__main__":
    unittest.main()
