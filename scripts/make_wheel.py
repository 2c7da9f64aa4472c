#!/usr/bin/env python3
"""Makes a wheel that installs one static zip64mend-cli: the binary in the
wheel's .data/scripts/ (pip puts it on the PATH beside the environment's
Python), mode 0755 in the zip's external attributes, and WHEEL, METADATA
and RECORD as PyPA's binary distribution format asks. No Python code: the
tag py3-none-manylinux_2_17_ARCH.musllinux_1_1_ARCH lets any Python 3 on
any Linux of that architecture take it, glibc or musl, as the binary needs
neither. The same inputs make the same bytes: entries in a fixed order,
their times from SOURCE_DATE_EPOCH.
Usage: make_wheel.py BINARY VERSION ARCH README LICENSE OUT_DIR"""
import base64
import hashlib
import os
import sys
import time
import zipfile

NAME = "zip64mend"
SUMMARY = ("Repairs ZIP archives that strict readers refuse for a fault in their metadata, "
           "writing only verified bytes")


def description(readme):
    """The README's first part: its title and what comes before the next
    heading."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    first = [lines[0]]
    for line in lines[1:]:
        if line.startswith("## "):
            break
        first.append(line)
    return "\n".join(first).strip() + "\n"


def metadata(version, readme):
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\nSummary: {SUMMARY}\n"
            "License: MIT\nClassifier: License :: OSI Approved :: MIT License\n"
            "Classifier: Operating System :: POSIX :: Linux\n"
            "Classifier: Environment :: Console\n"
            "Classifier: Topic :: System :: Archiving :: Compression\n"
            "Requires-Python: >=3\n"
            "Description-Content-Type: text/markdown\n\n" + description(readme))


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def main():
    binary, version, arch, readme, licence, out = sys.argv[1:7]
    tags = [f"py3-none-manylinux_2_17_{arch}", f"py3-none-musllinux_1_1_{arch}"]
    wheel_name = f"{NAME}-{version}-py3-none-manylinux_2_17_{arch}.musllinux_1_1_{arch}.whl"
    info = f"{NAME}-{version}.dist-info"
    with open(binary, "rb") as f:
        program = f.read()
    with open(licence, "rb") as f:
        licence_text = f.read()
    wheel = ("Wheel-Version: 1.0\nGenerator: zip64mend (scripts/make_wheel.py)\n"
             "Root-Is-Purelib: false\n" + "".join(f"Tag: {tag}\n" for tag in tags))
    files = [  # (name, bytes, mode): the program first, the dist-info last
        (f"{NAME}-{version}.data/scripts/zip64mend-cli", program, 0o755),
        (f"{info}/LICENSE", licence_text, 0o644),
        (f"{info}/METADATA", metadata(version, readme).encode(), 0o644),
        (f"{info}/WHEEL", wheel.encode(), 0o644),
    ]
    record = "".join(record_line(name, data) for name, data, _ in files)
    record += f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode(), 0o644))
    # Zip times start in 1980, and are local times: from the epoch, in UTC.
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    stamp = time.gmtime(epoch)[:6]
    path = os.path.join(out, wheel_name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, stamp)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, for the mode
            archive.writestr(entry, data)
    print(path)


if __name__ == "__main__":
    main()
