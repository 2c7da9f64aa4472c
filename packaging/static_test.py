"""The static zip64mend-cli binaries and their wheels (scripts/package-static):
each binary alone in an empty root gives the CLI's lines, inflating
included (it carries zlib); the x86_64 one under chroot, the aarch64 one
under qemu-aarch64 with the empty root as its only library path. Each wheel
holds what the format asks and installs with pip, without the network, as
an unprivileged user into a fresh venv (the x86_64 one), or into a folder
for its platform (the aarch64 one, then run under qemu); pip uninstall
removes it."""
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
import without_zip64  # noqa: E402
from test_archives import SOUND, make_faulty  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PACKAGES = os.path.join(ROOT, "build", "package")
VERSION = os.environ["ZIP64MEND_VERSION"]
PYTHON = "/usr/bin/python3"  # Debian's, with venv and pip
ARCHES = ["x86_64", "aarch64"]


def binary(arch):
    return os.path.join(PACKAGES, f"zip64mend-cli-{VERSION}-linux-{arch}")


def wheel(arch):
    return os.path.join(PACKAGES, f"zip64mend-{VERSION}-py3-none-manylinux_2_17_{arch}."
                                  f"musllinux_1_1_{arch}.whl")


def fill(folder):
    """The archives every run repairs: a faulty one, a sound one, and one
    written without ZIP64 whose large deflated entry must be inflated."""
    make_faulty(os.path.join(folder, "faulty.zip"))
    shutil.copy(SOUND, os.path.join(folder, "sound.zip"))
    big = without_zip64.Member("big.bin", os.urandom(4_300_000), deflate=True)
    without_zip64.many_entries(os.path.join(folder, "many.zip"), 66000, first=[big])


EXPECTED = ["Patch OK: faulty.zip", "Signature2 not found: sound.zip", "Patch OK: many.zip",
            "Could not open: missing.zip"]


def as_nobody():
    """Runs the child as nobody (when this runs as root)."""
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


class StaticBinaryTest(unittest.TestCase):
    def run_alone(self, arch, *args):
        """The binary in an empty root of its own, with the archives."""
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(binary(arch), os.path.join(root, "zip64mend-cli"))
            fill(root)
            if arch == "x86_64":
                jail = ["chroot", root] if os.getuid() == 0 else \
                       ["unshare", "--map-root-user", "chroot", root]
                command = jail + ["/zip64mend-cli", *args]
            else:
                command = ["qemu-aarch64", "-L", root, "./zip64mend-cli", *args]
            return subprocess.run(command, cwd=root, capture_output=True, text=True,
                                  timeout=600)

    def test_alone_in_an_empty_root_it_gives_the_clis_lines(self):
        for arch in ARCHES:
            with self.subTest(arch):
                result = self.run_alone(arch, "faulty.zip", "sound.zip", "many.zip",
                                        "missing.zip")
                self.assertEqual(result.stdout.splitlines(), EXPECTED, result.stderr)
                self.assertEqual(result.returncode, 1)
                version = self.run_alone(arch, "--version")
                self.assertEqual(version.stdout, f"zip64mend-cli {VERSION}\n")

    def test_no_interpreter_and_no_library(self):
        for arch in ARCHES:
            with self.subTest(arch):
                self.assertEqual(os.stat(binary(arch)).st_mode & 0o777, 0o755)
                dynamic = subprocess.run(["readelf", "-d", "-l", binary(arch)],
                                         capture_output=True, text=True).stdout
                self.assertNotIn("NEEDED", dynamic)
                self.assertNotIn("INTERP", dynamic)


class WheelTest(unittest.TestCase):
    def test_each_wheel_holds_what_the_format_asks(self):
        for arch in ARCHES:
            with self.subTest(arch), zipfile.ZipFile(wheel(arch)) as archive:
                info = f"zip64mend-{VERSION}.dist-info"
                script = f"zip64mend-{VERSION}.data/scripts/zip64mend-cli"
                with open(binary(arch), "rb") as program:
                    self.assertEqual(archive.read(script), program.read())
                self.assertEqual(archive.getinfo(script).external_attr >> 16, 0o100755)
                wheel_text = archive.read(f"{info}/WHEEL").decode()
                self.assertIn(f"Tag: py3-none-manylinux_2_17_{arch}\n", wheel_text)
                self.assertIn(f"Tag: py3-none-musllinux_1_1_{arch}\n", wheel_text)
                metadata = archive.read(f"{info}/METADATA").decode()
                for field in ["Name: zip64mend", f"Version: {VERSION}", "License: MIT",
                              "Summary: ", "Description-Content-Type: text/markdown"]:
                    self.assertIn(field, metadata)
                self.assertIn("\n\n# zip64mend\n", metadata)
                # RECORD names every other file with its hash and size.
                record = archive.read(f"{info}/RECORD").decode().splitlines()
                named = {line.split(",")[0]: line for line in record}
                self.assertEqual(set(named), set(archive.namelist()))
                for name in archive.namelist():
                    if name.endswith("/RECORD"):
                        continue
                    data = archive.read(name)
                    digest = base64.urlsafe_b64encode(
                        hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    self.assertEqual(named[name], f"{name},sha256={digest},{len(data)}")
                # Python's own wheel tool reads it and checks every hash.
                with tempfile.TemporaryDirectory() as folder:
                    unpacked = subprocess.run([PYTHON, "-m", "wheel", "unpack", "-d", folder,
                                               wheel(arch)], capture_output=True, text=True)
                    self.assertEqual(unpacked.returncode, 0, unpacked.stderr)

    def test_pip_installs_it_into_a_venv_as_a_user_without_root(self):
        with tempfile.TemporaryDirectory() as home:
            os.chmod(home, 0o777)
            shutil.copy(wheel("x86_64"), home)
            fill(home)
            for name in os.listdir(home):
                os.chmod(os.path.join(home, name), 0o666)
            env = {"HOME": home, "PATH": "/usr/bin:/bin", "PIP_NO_INDEX": "1"}

            def user(*command):
                return subprocess.run(command, cwd=home, env=env, capture_output=True,
                                      text=True, preexec_fn=as_nobody, timeout=600)
            made = user(PYTHON, "-m", "venv", "env")
            self.assertEqual(made.returncode, 0, made.stderr)
            installed = user("env/bin/pip", "install", "--no-index",
                             os.path.basename(wheel("x86_64")))
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertEqual(user("env/bin/zip64mend-cli", "--version").stdout,
                             f"zip64mend-cli {VERSION}\n")
            repaired = user("env/bin/zip64mend-cli", "faulty.zip", "sound.zip", "many.zip",
                            "missing.zip")
            self.assertEqual(repaired.stdout.splitlines(), EXPECTED, repaired.stderr)
            removed = user("env/bin/pip", "uninstall", "-y", "zip64mend")
            self.assertEqual(removed.returncode, 0, removed.stderr)
            self.assertFalse(os.path.exists(os.path.join(home, "env", "bin", "zip64mend-cli")))

    def test_the_aarch64_wheel_installs_for_its_platform_and_runs(self):
        with tempfile.TemporaryDirectory() as target:
            installed = subprocess.run(
                [PYTHON, "-m", "pip", "install", "--no-index", "--no-deps", "--only-binary=:all:",
                 "--platform", "manylinux_2_17_aarch64", "--target", target, wheel("aarch64")],
                capture_output=True, text=True)
            self.assertEqual(installed.returncode, 0, installed.stderr)
            program = os.path.join(target, "bin", "zip64mend-cli")
            self.assertEqual(os.stat(program).st_mode & 0o777, 0o755)
            self.assertEqual(subprocess.run(["qemu-aarch64", program, "--version"],
                                            capture_output=True, text=True).stdout,
                             f"zip64mend-cli {VERSION}\n")


if __name__ == "__main__":
    unittest.main()
