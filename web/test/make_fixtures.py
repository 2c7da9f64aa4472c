#!/usr/bin/env python3
"""Writes the page tests' archives into a folder: the three faulty tails
(the size field, the locator's disks, both; two more under names that
would break or disguise a line), made from a real writer's
archive (Python's zipfile, testdata/small_zip64.zip), and every kind of
file the CLI's reasons test brings, and the faults a repair mends in place
(forge_zip.py). Prints their names in order, and the
writer's own archive's path last."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli"))

from cli_reasons_test import cases, changed, tail_offsets  # noqa: E402
from test_archives import SOUND, read, size_field_offset  # noqa: E402
from forge_zip import in_place_cases  # noqa: E402


def main(folder):
    sound = read(SOUND)
    _, locator, record = tail_offsets(sound)
    size56 = changed(sound, size_field_offset(SOUND), "<B", 56)
    faulty = [("size56.zip", size56),
              ("onedrive.zip", changed(sound, locator + 16, "<I", 0)),
              ("both.zip", changed(size56, locator + 16, "<I", 0)),
              # Names the lines escape as the CLI's do, one rule for both.
              ("a\u2028Patch OK: payroll.zip", size56),
              ("rtl\u202egpj.zip", changed(sound, locator + 16, "<I", 0))]
    table = faulty + [(name, data) for name, data, _, _ in cases()] + \
        [(name, data) for name, data, *_ in in_place_cases()]
    for name, data in table:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for name, _ in table:
        print(name)
    print(os.path.abspath(SOUND))


if __name__ == "__main__":
    main(sys.argv[1])
