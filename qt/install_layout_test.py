"""`cmake --install` into a temporary prefix puts every file where the
freedesktop and Debian conventions look for it."""
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["ZIP64MEND_BUILD_DIR"]


class InstallLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = cls.tmp.name
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_programs_are_installed_and_run(self):
        for program in ("bin/zip64mend", "bin/zip64mend-cli"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)
        version = subprocess.run([self.path("bin/zip64mend-cli"), "--version"],
                                 capture_output=True, text=True, check=True)
        self.assertRegex(version.stdout, r"^zip64mend-cli \d+\.\d+\.\d+\n$")

    def test_desktop_entry_validates_and_offers_the_window_for_zip(self):
        entry = self.path("share/applications/zip64mend.desktop")
        result = subprocess.run(["desktop-file-validate", entry],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=zip64mend %F", lines)
        self.assertIn("MimeType=application/zip;", lines)
        self.assertIn("Icon=zip64mend", lines)

    def test_icons_stand_in_the_hicolor_theme(self):
        icons = "share/icons/hicolor"
        self.assertTrue(os.path.isfile(self.path(f"{icons}/scalable/apps/zip64mend.svg")))
        for size in (32, 48, 128):
            png = self.path(f"{icons}/{size}x{size}/apps/zip64mend.png")
            with open(png, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(int.from_bytes(header[16:20], "big"), size)

    def test_manual_pages_render(self):
        for page in ("zip64mend-cli", "zip64mend"):
            gz = self.path(f"share/man/man1/{page}.1.gz")
            text = subprocess.run(["man", "-l", gz], capture_output=True,
                                  text=True, check=True, env={**os.environ, "MANWIDTH": "80"}).stdout
            self.assertIn(page, text)
        cli = subprocess.run(["man", "-l", self.path("share/man/man1/zip64mend-cli.1.gz")],
                             capture_output=True, text=True).stdout
        for section in ("--dry-run", "EXIT STATUS", "Write error"):
            self.assertIn(section, cli)


if __name__ == "__main__":
    unittest.main()
