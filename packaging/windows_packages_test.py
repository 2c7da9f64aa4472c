"""The Windows packages of scripts/package-windows, under Wine in a fresh
prefix: what the zip holds and that it runs; the MSI installed, upgraded
and removed by Wine's msiexec."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from test_archives import SOUND, make_faulty, read  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PACKAGES = os.path.join(ROOT, "build", "package")
VERSION = os.environ["ZIP64MEND_VERSION"]
ZIP = os.path.join(PACKAGES, f"zip64mend-{VERSION}-win64.zip")
MSI = os.path.join(PACKAGES, f"zip64mend-{VERSION}-x64.msi")
APP_KEY = r"HKLM\Software\Classes\Applications\zip64mend.exe"
PROGID_KEY = r"HKLM\Software\Classes\zip64mend.zip"
OPEN_WITH_KEY = r"HKLM\Software\Classes\.zip\OpenWithProgids"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


class WindowsPackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.tmp.name, "prefix"),
                       WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        subprocess.run(["wineboot", "--init"], env=cls.env, check=True,
                       capture_output=True, timeout=600)
        cls.drive_c = os.path.join(cls.env["WINEPREFIX"], "drive_c")
        cls.installed = os.path.join(cls.drive_c, "Program Files", "zip64mend")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env)
        cls.tmp.cleanup()

    def wine(self, *args, check=True):
        result = subprocess.run(["wine", *args], env=self.env, capture_output=True,
                                timeout=600)
        if check:
            self.assertEqual(result.returncode, 0, (args, result.stdout, result.stderr))
        return result

    def reg(self, *args):
        """reg query's output, or None where the key or value is missing."""
        result = self.wine("reg", "query", *args, check=False)
        return result.stdout.decode(errors="replace") if result.returncode == 0 else None

    def zip_default(self):
        """The default program of .zip, None where none is set."""
        out = self.reg(r"HKLM\Software\Classes\.zip", "/ve")
        return None if out is None or "(value not set)" in out else out

    def uninstall_entries(self):
        out = self.reg(UNINSTALL_KEY, "/s") or ""
        return [block for block in out.split("\r\n\r\n")
                if "DisplayName" in block and "zip64mend" in block]

    def repairs(self, program):
        path = make_faulty(os.path.join(self.tmp.name, "faulty.zip"))
        result = self.wine(program, "Z:" + path)
        self.assertIn(b"Patch OK: ", result.stdout)
        self.assertEqual(read(path), read(SOUND))

    def build_msi(self, version, output, stage=None):
        stage = stage or os.path.join(ROOT, "build", "package", "windows-stage")
        subprocess.run([os.path.join(ROOT, "packaging", "build-msi"), version, stage, output],
                       check=True, capture_output=True)

    def test_signed_packages_verify_and_the_signed_msi_installs(self):
        # A throwaway certificate: what scripts/release takes from a real one.
        folder = os.path.join(self.tmp.name, "signing")
        os.makedirs(folder)
        key, cert, p12 = (os.path.join(folder, name) for name in ("key.pem", "cert.pem", "cert.p12"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", key,
                        "-out", cert, "-days", "2", "-nodes", "-subj", "/CN=zip64mend test"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                        "-passout", "pass:throwaway"], check=True, capture_output=True)
        signing = dict(os.environ, ZIP64MEND_SIGN_PKCS12=p12, ZIP64MEND_SIGN_PASSWORD="throwaway")
        script = os.path.join(ROOT, "scripts", "package-windows")
        try:
            subprocess.run([script], env=signing, check=True, capture_output=True)
            for signed in (os.path.join(PACKAGES, "windows-stage", "zip64mend.exe"),
                           os.path.join(PACKAGES, "windows-stage", "zip64mend-cli.exe"), MSI):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                          capture_output=True)
                self.assertEqual(verified.returncode, 0, (signed, verified.stdout))
            self.wine("msiexec", "/i", MSI, "/qn")
            self.repairs(os.path.join(self.installed, "zip64mend-cli.exe"))
            self.wine("msiexec", "/x", MSI, "/qn")
            self.assertFalse(os.path.exists(self.installed))
        finally:  # the unsigned packages again, for the other tests
            subprocess.run([script], check=True, capture_output=True)

    def test_zip_holds_the_programs_and_runs(self):
        with zipfile.ZipFile(ZIP) as package:
            self.assertEqual(sorted(package.namelist()), [
                "LICENSE.txt", "README.txt", "zip64mend-cli.exe", "zip64mend.exe"])
            folder = os.path.join(self.tmp.name, "portable")
            package.extractall(folder)
        self.repairs(os.path.join(folder, "zip64mend-cli.exe"))

    def test_msi_installs_upgrades_and_uninstalls(self):
        zip_default = self.zip_default()
        self.wine("msiexec", "/i", MSI, "/qn")
        self.assertEqual(sorted(os.listdir(self.installed)),
                         ["LICENSE.txt", "zip64mend-cli.exe", "zip64mend.exe"])
        shortcuts = glob.glob(os.path.join(self.drive_c, "**", "Start Menu", "**",
                                           "zip64mend.lnk"), recursive=True)
        self.assertEqual(len(shortcuts), 1, shortcuts)
        command = self.reg(APP_KEY + r"\shell\open\command", "/ve")
        self.assertIn(r'"C:\Program Files\zip64mend\zip64mend.exe" "%1"', command)
        self.assertIsNotNone(self.reg(APP_KEY + r"\SupportedTypes", "/v", ".zip"),
                             self.reg(APP_KEY, "/s"))
        self.assertIsNotNone(self.reg(PROGID_KEY + r"\shell\open\command", "/ve"))
        self.assertIsNotNone(self.reg(OPEN_WITH_KEY, "/v", "zip64mend.zip"))
        self.assertEqual(self.zip_default(), zip_default,
                         "the default program of .zip changed")
        [entry] = self.uninstall_entries()
        self.assertIn(VERSION, entry)
        self.assertIn("The zip64mend authors", entry)
        # Wine's msiexec writes no DisplayIcon; Windows takes it from here.
        properties = subprocess.run(["msiinfo", "export", MSI, "Property"],
                                    capture_output=True, check=True).stdout
        self.assertIn(b"ARPPRODUCTICON\tzip64mend.exe", properties)
        cli = os.path.join(self.installed, "zip64mend-cli.exe")
        self.assertEqual(self.wine(cli, "--version").stdout.strip(),
                         f"zip64mend-cli {VERSION}".encode())
        self.repairs(cli)

        # A rebuild of the same version replaces this one (a new product
        # code, as every build has), and so does a newer version.
        # Other content (a README with one more line) gets other codes.
        stage = os.path.join(self.tmp.name, "rebuilt-stage")
        shutil.copytree(os.path.join(ROOT, "build", "package", "windows-stage"), stage)
        with open(os.path.join(stage, "README.txt"), "a") as readme:
            readme.write("rebuilt\r\n")
        rebuilt = os.path.join(self.tmp.name, f"zip64mend-{VERSION}-rebuilt-x64.msi")
        self.build_msi(VERSION, rebuilt, stage)
        self.wine("msiexec", "/i", rebuilt, "/qn")
        [entry] = self.uninstall_entries()
        self.assertIn(VERSION, entry)
        newer_version = ".".join(VERSION.split(".")[:2] + [str(int(VERSION.split(".")[2]) + 1)])
        newer = os.path.join(self.tmp.name, f"zip64mend-{newer_version}-x64.msi")
        self.build_msi(newer_version, newer)
        self.wine("msiexec", "/i", newer, "/qn")
        [entry] = self.uninstall_entries()
        self.assertIn(newer_version, entry)
        self.assertTrue(os.path.isfile(cli))

        self.wine("msiexec", "/x", newer, "/qn")
        self.assertFalse(os.path.exists(self.installed))
        self.assertEqual(glob.glob(os.path.join(self.drive_c, "**", "zip64mend.lnk"),
                                   recursive=True), [])
        for key in (APP_KEY, PROGID_KEY, r"HKLM\Software\zip64mend"):
            self.assertIsNone(self.reg(key), key)
        self.assertIsNone(self.reg(OPEN_WITH_KEY, "/v", "zip64mend.zip"))
        self.assertEqual(self.uninstall_entries(), [])


if __name__ == "__main__":
    unittest.main()
