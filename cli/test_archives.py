"""Archives for the CLI's tests: copies of a real writer's ZIP64 archive
with the size field of its ZIP64 end record set to the faulty 56."""
import os
import shlex
import shutil
import struct
import subprocess

CLI = os.environ.get("ZIP64MEND_CLI", "zip64mend-cli")
# A cross build runs under its emulator: Wine (which prints lines ended by
# CR LF) or qemu-user.
EMULATOR = shlex.split(os.environ.get("ZIP64MEND_EMULATOR", ""))
WINE = bool(EMULATOR) and "wine" in os.path.basename(EMULATOR[0])
SOUND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                     "testdata", "small_zip64.zip")


def size_field_offset(path):
    """The ZIP64 end record's size field, through the locator before the
    end record at the archive's very end (no comment)."""
    with open(path, "rb") as f:
        f.seek(-42, os.SEEK_END)
        locator = f.read(20)
    assert locator[:4] == b"PK\x06\x07", locator
    (record,) = struct.unpack("<Q", locator[8:16])
    return record + 4


def set_byte(path, offset, value):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(bytes([value]))


def make_faulty(path, sound=SOUND):
    shutil.copyfile(sound, path)
    set_byte(path, size_field_offset(path), 56)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, cwd=None, timeout=60, stdout=subprocess.PIPE):
    result = subprocess.run(EMULATOR + [CLI, *args], stdout=stdout,
                            stderr=subprocess.PIPE, cwd=cwd, timeout=timeout)
    # Wine's own loader failing to start the program, on a loaded machine,
    # says so itself ("wine: failed to open ..."); the program never ran,
    # so it is started once more. A failure of the program says
    # "zip64mend-cli: ..." and stands.
    if WINE and result.stderr.startswith(b"wine: ") and not result.stdout:
        result = subprocess.run(EMULATOR + [CLI, *args], stdout=stdout,
                                stderr=subprocess.PIPE, cwd=cwd, timeout=timeout)
    if WINE and result.stdout is not None:
        result.stdout = result.stdout.replace(b"\r\n", b"\n")
    if WINE:
        result.stderr = result.stderr.replace(b"\r\n", b"\n")
    return result
