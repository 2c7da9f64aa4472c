#!/usr/bin/env python3
"""Writes a small ZIP64 archive with Python's zipfile.

zipfile writes the ZIP64 end records only past 65535 entries or 4 GiB;
lowering its entry limit makes it write them for a two-entry archive, so
a fixture of a few hundred bytes carries a real writer's ZIP64 tail.
Usage: make_small_zip64.py OUTPUT [COMMENT]
"""
import sys
import zipfile

zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("hello.txt", "Hello, ZIP64.\n" * 4)
    archive.writestr("dir/empty.bin", b"")
    if len(sys.argv) > 2:
        archive.comment = sys.argv[2].encode()
