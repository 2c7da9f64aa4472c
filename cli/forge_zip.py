"""Archives written field by field from PKWARE's APPNOTE, so that a test can
set any one field to what a faulty or hostile writer would: stored entries
with their CRCs, a central directory, the ZIP64 end record and locator when
asked, the end record; bytes in front, between and after where asked.

Every field has a name; `changes` maps names to the values a case wants:
  "cd[1].usize", "cd[0].offset", "cd[0].extra", "local[1].name", "local[0].crc",
  "z64.size_field", "z64.entries", "loc.record", "loc.disks",
  "eocd.entries", "eocd.offset", ...
"local[k].descriptor" the bytes after an entry's data; and a few layouts:
"order" (the entries' order in the directory), "loc.long" (a 24-byte
locator), "prefix" (bytes in front,
offsets left as written),
"gap" (bytes between the directory and its records), "trailing" (after
the comment), "comment".
"""
import struct
import zlib

ZIP64_ALWAYS = object()


class Entry:
    def __init__(self, name, data, method=0):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method  # 0 stored, 8 deflated

    def payload(self):
        if self.method == 0:
            return self.data
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        return deflate.compress(self.data) + deflate.flush()


def _pick(changes, key, value):
    return changes.get(key, value)


def forge(entries, zip64=True, changes=None):
    """The bytes of an archive of `entries` (Entry), with `changes`."""
    changes = changes or {}
    body = bytearray()
    offsets = []
    for k, entry in enumerate(entries):
        offsets.append(len(body))
        crc = zlib.crc32(entry.data)
        name = _pick(changes, f"local[{k}].name", entry.name)
        extra = _pick(changes, f"local[{k}].extra", b"")
        lp = lambda field, value: _pick(changes, f"local[{k}].{field}", value)
        payload = entry.payload()
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, lp("flags", 0), entry.method, 0, 0x21,
                            lp("crc", crc), lp("csize", len(payload)),
                            lp("usize", len(entry.data)), len(name), len(extra))
        body += name + extra + payload + lp("descriptor", b"")
    directory = bytearray()
    for k in changes.get("order", range(len(entries))):
        entry = entries[k]
        p = lambda field, value: _pick(changes, f"cd[{k}].{field}", value)
        name = p("name", entry.name)
        extra = p("extra", b"")
        comment = p("comment", b"")
        directory += struct.pack(
            "<IHHHHHHIIIHHHHHII", p("signature", 0x02014B50), 0x031E, 45, p("flags", 0),
            entry.method, 0, 0x21, zlib.crc32(entry.data), p("csize", len(entry.payload())),
            p("usize", len(entry.data)),
            p("name_length", len(name)), p("extra_length", len(extra)), len(comment),
            p("disk", 0), 0, 0o100644 << 16, p("offset", offsets[k]))
        directory += name + extra + comment
    out = bytearray(changes.get("prefix", b"")) + body + directory
    directory_offset = len(body)
    gap = changes.get("gap", b"")
    out += gap
    records_at = len(out) - len(changes.get("prefix", b""))
    count, size = len(entries), len(directory)
    if zip64:
        z = lambda field, value: _pick(changes, f"z64.{field}", value)
        extensible = z("extensible", b"")
        out += struct.pack("<IQHHIIQQQQ", z("signature", 0x06064B50),
                           z("size_field", 44 + len(extensible)), 45, 45, z("disk", 0),
                           z("directory_disk", 0), z("entries_on_disk", count),
                           z("entries", count), z("directory_size", size),
                           z("directory_offset", directory_offset))
        out += extensible
        # "loc.long": the disk count written as 8 bytes, a locator of 24.
        out += struct.pack("<IIQQ" if changes.get("loc.long") else "<IIQI", 0x07064B50,
                           _pick(changes, "loc.disk", 0),
                           _pick(changes, "loc.record", records_at),
                           _pick(changes, "loc.disks", 1))
    e = lambda field, value: _pick(changes, f"eocd.{field}", value)
    comment = changes.get("comment", b"")
    out += struct.pack("<IHHHHIIH", 0x06054B50, e("disk", 0), e("directory_disk", 0),
                       e("entries_on_disk", count), e("entries", count),
                       e("directory_size", size), e("directory_offset", directory_offset),
                       e("comment_length", len(comment)))
    out += comment + changes.get("trailing", b"")
    return bytes(out)


def descriptor(entry):
    """The data descriptor, with its signature, of `entry` stored."""
    return struct.pack("<IIII", 0x08074B50, zlib.crc32(entry.data), len(entry.data),
                       len(entry.data))


def zip64_extra(*values):
    """A ZIP64 extended information field holding `values`, 8 bytes each."""
    return struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)


ENTRIES = [Entry("hello.txt", b"Hello, ZIP64.\n" * 4), Entry("dir/data.bin", bytes(range(200))),
           Entry("last.txt", b"the end\n")]
FIRST_LENGTH = 30 + len(ENTRIES[0].name) + len(ENTRIES[0].data)
THIRD_OFFSET = FIRST_LENGTH + 30 + len(ENTRIES[1].name) + len(ENTRIES[1].data)


def hostile_cases():
    """(name, bytes, sound, words of the check, words of the reason): one
    archive a rule, each with the verdict the check must give. The reason's
    words are those of its tail; a directory's fault needs the check."""
    e = ENTRIES
    placeholder = 0xFFFFFFFF
    # With --check, a tail that holds over a directory that does not is no
    # "sound".
    broken = ["does not hold together"]
    # A refusal beside a directory that holds: the readers named, not "broken".
    refused = ["refuse"]
    return [
        ("sound64.zip", forge(e), True, ["3 entries", "sound"], ["sound"]),
        ("plain.zip", forge(e, zip64=False), True, ["sound"], ["ordinary ZIP"]),
        ("empty.zip", forge([], zip64=False), True, ["0 entries", "sound"], ["ordinary ZIP"]),
        ("stub.zip", forge(e, zip64=False, changes={"prefix": b"#!/bin/sh\nexit 0\n" * 3}), True,
         ["51 bytes in front of the archive", "sound"], ["51 bytes stand in front"]),
        # Bytes in front of a ZIP64 archive with a local header that does
        # not hold: no new tail is made over it.
        ("stub64-unproven.zip",
         forge(e, changes={"prefix": b"MZ" + bytes(198), "local[1].name": b"dir/DATA.bin"}), False,
         ["200 bytes in front of the archive", "entry 2", "names another file"], broken),
        ("trailing-1k.zip", forge(e, changes={"trailing": bytes(1000)}), True, ["sound"], ["sound"]),
        ("trailing-100k.zip", forge(e, changes={"trailing": bytes(100000)}), False,
         ["readers will not open it", "ends at byte"], ["ends at byte"]),
        ("gap.zip", forge(e, changes={"gap": bytes(12)}), False,
         ["not where they say"], ["not where they say"]),
        ("count-differs.zip", forge(e, changes={"eocd.entries": 2, "eocd.entries_on_disk": 2}),
         False, ["different values"], ["different values"]),
        ("offset-differs.zip", forge(e, changes={"eocd.directory_offset": 7}), False,
         ["different values"], ["different values"]),
        ("record-100.zip", forge(e, changes={"z64.size_field": 100}), False,
         ["size field does not give the record's length"], ["size field"]),
        ("locator-2-63.zip", forge(e, changes={"loc.record": 2**63 - 8}), False,
         ["point past the file's end"], ["point past the file's end"]),
        ("locator-2-64.zip", forge(e, changes={"loc.record": 2**64 - 8}), False,
         ["point past the file's end"], ["point past the file's end"]),
        # A placeholder without its ZIP64 field whose value is not proven: a
        # stored size that does not fill the room to the next entry, an
        # offset where no local header of its name follows the entry before,
        # and a size beside the next entry's offset, both missing.
        ("no-zip64-extra.zip",
         forge(e, changes={"cd[1].usize": placeholder, "cd[1].csize": 199}), False,
         ["central header 2", "uncompressed size is left to a ZIP64 extra field"], broken),
        ("no-zip64-offset-unproven.zip",
         forge(e, changes={"cd[2].offset": placeholder, "local[2].name": b"LAST.txt"}), False,
         ["central header 3", "offset is left to a ZIP64 extra field"], broken),
        ("no-zip64-size-and-offset.zip",
         forge(e, changes={"cd[1].csize": placeholder, "cd[2].offset": placeholder}), False,
         ["central header 2", "left to a ZIP64 extra field"], broken),
        # A 24-byte locator that names no ZIP64 end record, or one whose size
        # field is not its length.
        ("long-locator-elsewhere.zip", forge(e, changes={"loc.long": True, "loc.record": 5}),
         False, ["not where they say"], ["not where they say"]),
        ("long-locator-record-100.zip",
         forge(e, changes={"loc.long": True, "z64.size_field": 100}),
         False, ["not where they say"], ["not where they say"]),
        ("short-zip64-extra.zip",
         forge(e, changes={"cd[1].usize": placeholder, "cd[1].csize": placeholder,
                           "cd[1].extra": zip64_extra(200)}), False,
         ["central header 2", "ZIP64 extra field lacks the compressed size"], broken),
        # Values no placeholder asks for: every reader reads them, 7-Zip
        # warns. Left so where they are not the header's own: a size that
        # differs, a disk number.
        ("long-zip64-extra.zip",
         forge(e, changes={"cd[1].usize": placeholder, "cd[1].extra": zip64_extra(200, 201)}),
         True, ["sound, with a warning: 7-Zip", "central header 2"], ["sound"]),
        ("zip64-extra-all-values.zip",
         forge(e, changes={"cd[0].usize": placeholder, "cd[0].csize": placeholder,
                           "cd[0].extra": struct.pack("<HHQQQI", 1, 28, len(e[0].data),
                                                      len(e[0].data), 0, 0)}),
         True, ["sound, with a warning: 7-Zip", "central header 1"], ["sound"]),
        ("zip64-offset-beside-other-offset.zip",
         forge(e, changes={"cd[2].extra": zip64_extra(THIRD_OFFSET + 1)}),
         True, ["sound, with a warning: 7-Zip", "central header 3"], ["sound"]),
        # Readers take the first ZIP64 field; the second's 999 is no size.
        ("second-zip64-extra.zip",
         forge(e, changes={"cd[1].usize": placeholder,
                           "cd[1].extra": zip64_extra(200) + zip64_extra(999)}),
         True, ["3 entries", "sound"], ["sound"]),
        ("offset-in-zip64-extra.zip",
         forge(e, changes={"cd[2].offset": placeholder,
                           "cd[2].extra": zip64_extra(FIRST_LENGTH + 30 + 12 + 200)}),
         True, ["sound"], ["sound"]),
        ("extra-overrun.zip",
         forge(e, changes={"cd[0].extra": struct.pack("<HH", 0x5455, 40) + bytes(8)}), False,
         ["central header 1", "extra field 0x5455 runs past"], broken),
        ("same-offset.zip", forge(e, changes={"cd[1].offset": 0, "cd[1].name": e[0].name}),
         False, ["overlaps"], broken),
        ("other-name.zip", forge(e, changes={"local[2].name": b"LAST.txt"}), False,
         ["entry 3", "names another file"], broken),
        ("no-local-header.zip", forge(e, changes={"cd[1].offset": FIRST_LENGTH + 5}), False,
         ["entry 2 has no local header"], broken),
        ("into-directory.zip", forge(e, changes={"cd[2].csize": 400}), False,
         ["entry 3 runs into the central directory"], broken),
        # bsdtar, 7-Zip and unzip take the local header's CRC and sizes.
        ("local-crc-differs.zip", forge(e, changes={"local[1].crc": 1234}), False,
         ["not sound: bsdtar and 7-Zip refuse it", "entry 2's local header gives another CRC"], refused),
        ("local-size-differs.zip", forge(e, changes={"local[1].csize": 199}), False,
         ["not sound: bsdtar and 7-Zip refuse it", "entry 2's local header gives another CRC or size"], refused),
        ("local-placeholder.zip",
         forge(e, changes={"local[2].csize": placeholder, "local[2].usize": placeholder}), False,
         ["not sound: bsdtar, 7-Zip and unzip refuse it", "entry 3's local header leaves its sizes to a ZIP64 extra field",
          "Error 79"], refused),
        ("local-zip64-extra.zip",
         forge(e, changes={"local[1].csize": placeholder, "local[1].usize": placeholder,
                           "local[1].extra": zip64_extra(200, 200)}),
         True, ["3 entries", "sound"], ["sound"]),
        # With bit 3 the data descriptor holds them, the local header zeros.
        ("descriptor-zeros.zip",
         forge(e, changes={"local[1].flags": 8, "cd[1].flags": 8, "local[1].crc": 0,
                           "local[1].csize": 0, "local[1].usize": 0,
                           "local[1].descriptor": descriptor(e[1])}),
         True, ["3 entries", "sound"], ["sound"]),
        ("descriptor-values-differ.zip",
         forge(e, changes={"local[1].flags": 8, "cd[1].flags": 8, "local[1].crc": 5,
                           "local[1].csize": 7, "local[1].usize": 7,
                           "local[1].descriptor": descriptor(e[1])}),
         False, ["not sound: bsdtar refuses it", "entry 2's local header gives another CRC"], refused),
        # Near misses of the streamed sizes mended in place: a CRC that is
        # not the directory's, bit 3 in the local header only, and the true
        # sizes in the ZIP64 field, which every reader takes.
        ("streamed-crc-differs.zip",
         forge(e, changes={**streamed(e[1]), "local[1].crc": 5}),
         False, ["not sound: bsdtar refuses it", "entry 2's local header gives another CRC"], refused),
        ("streamed-flag-local-only.zip",
         forge(e, changes={**streamed(e[1]), "cd[1].flags": 0}),
         False, ["not sound: 7-Zip refuses it", "data descriptor"], refused),
        ("streamed-true-zip64.zip",
         forge(e, changes={**streamed(e[1]), "local[1].extra": zip64_extra(200, 200)}),
         True, ["3 entries", "sound"], ["sound"]),
        ("descriptor-flag-differs.zip",
         forge(e, changes={"local[1].flags": 8, "local[1].crc": 0, "local[1].csize": 0,
                           "local[1].usize": 0, "local[1].descriptor": descriptor(e[1])}),
         False, ["not sound: 7-Zip refuses it", "data descriptor"], refused),
        # The directory's order need not be the data's.
        ("directory-out-of-order.zip", forge(e, changes={"order": [2, 0, 1]}), True,
         ["3 entries", "sound"], ["sound"]),
        ("into-directory-start.zip", forge(e, changes={"cd[2].csize": len(e[2].data) + 20}),
         False, ["entry 3 runs into the central directory"], broken),
        # The data begins after the local header's extra fields.
        ("local-extra-into-directory.zip",
         forge(e, changes={"local[2].extra": struct.pack("<HH", 0x5455, 12) + bytes(12),
                           "cd[2].csize": len(e[2].data) + 4}),
         False, ["entry 3 runs into the central directory"], broken),
        ("name-past-directory.zip", forge(e, changes={"cd[2].name_length": len(e[2].name) + 60}),
         False, ["central header 3 is cut off: its name, extra field and comment run past"],
         broken),
        ("count-too-high.zip",
         forge(e, changes={"eocd.entries": 4, "eocd.entries_on_disk": 4, "z64.entries": 4,
                           "z64.entries_on_disk": 4}), False,
         ["holds 3 entries where the records say 4"], broken),
        ("header-signature.zip", forge(e, changes={"cd[1].signature": 0x02014B51}), False,
         ["central header 2", "no central header signature"], broken),
    ] + end_cases()


# Past a 16-bit count: a .NET writer's end record counts these modulo 65,536.
PAST_65535 = [Entry(f"n/{k}", b"") for k in range(65537)]


def streamed(entry, k=1):
    """Entry k streamed, bit 3 set in both headers, its data descriptor
    after the data and its local sizes 0xFFFFFFFF, as a streaming writer
    leaves them when it cannot know them."""
    return {f"local[{k}].flags": 8, f"cd[{k}].flags": 8, f"local[{k}].crc": 0,
            f"local[{k}].csize": 0xFFFFFFFF, f"local[{k}].usize": 0xFFFFFFFF,
            f"local[{k}].descriptor": descriptor(entry)}


def counts(value):
    """The end record's two counts set to `value`."""
    return {"eocd.entries": value, "eocd.entries_on_disk": value}


def in_place_cases():
    """(name, bytes, the bytes once repaired, what Python's zipfile,
    unzip -t, bsdtar and 7-Zip make of it before, and after, the options
    that mend it): faults a repair mends in place, each reader's verdict as
    measured."""
    e = ENTRIES
    none = 0xFFFFFFFF
    # A header's own offset (sizes) beside the same value in its ZIP64
    # field, as client-zip 2.5 and archiver 5 leave it: 7-Zip "Headers
    # Error". Found where a sound ZIP64 archive's directory is read.
    offset = zip64_extra(THIRD_OFFSET)
    sizes = {"cd[1].usize": none, "cd[1].extra": zip64_extra(200, 200)}
    all_three = zip64_extra(200, 200, FIRST_LENGTH)
    guess = zip64_extra(1 << 32, 1 << 32)
    return [
        ("offset-beside-zip64.zip", forge(e, changes={"cd[2].extra": offset}),
         forge(e, changes={"cd[2].extra": offset, "cd[2].offset": none}),
         (True, True, True, False), (True, True, True, True), ()),
        ("size-beside-zip64.zip", forge(e, changes=sizes),
         forge(e, changes={**sizes, "cd[1].csize": none}),
         (True, True, True, False), (True, True, True, True), ()),
        ("sizes-and-offset-beside-zip64.zip", forge(e, changes={"cd[1].extra": all_three}),
         forge(e, changes={"cd[1].extra": all_three, "cd[1].usize": none, "cd[1].csize": none,
                           "cd[1].offset": none}),
         (True, True, True, False), (True, True, True, True), ()),
        # A streamed entry's local sizes, bit 3 set: 0xFFFFFFFF with no ZIP64
        # field (a streaming Python writer before mid-2023), or a guess in
        # it (zip.js 2.8.11): bsdtar "Inconsistent". Zeros, as bit 3 asks,
        # every reader takes; only the check reads local headers.
        ("streamed-placeholder.zip", forge(e, changes=streamed(e[1])),
         forge(e, changes={**streamed(e[1]), "local[1].csize": 0, "local[1].usize": 0}),
         (True, True, False, True), (True, True, True, True), ("--check",)),
        # The same writer's archive below ZIP64's limits has no ZIP64 records.
        ("streamed-placeholder-small.zip", forge(e, zip64=False, changes=streamed(e[1])),
         forge(e, zip64=False,
               changes={**streamed(e[1]), "local[1].csize": 0, "local[1].usize": 0}),
         (True, True, False, True), (True, True, True, True), ("--check",)),
        ("streamed-guess.zip", forge(e, changes={**streamed(e[1]), "local[1].extra": guess}),
         forge(e, changes={**streamed(e[1]), "local[1].extra": zip64_extra(0, 0)}),
         (True, True, False, True), (True, True, True, True), ("--check",)),
        # A .NET writer's count modulo 65,536 beside ZIP64 records: unzip
        # "-76 bytes too long", 7-Zip "Headers Error".
        ("dotnet-count-wrapped.zip", forge(PAST_65535, changes=counts(1)),
         forge(PAST_65535, changes=counts(0xFFFF)), (True, False, True, False),
         (True, True, True, True), ()),
    ]


STUB = b"#!/bin/sh\necho the stub ran\nexit 0\n"
FOLDER = Entry("folder/", b"")
DEFLATED = [ENTRIES[0], Entry("dir/words.txt", b"deflate me, " * 400, method=8), ENTRIES[2]]
EVERY_READER = {"Python's zipfile", "unzip", "bsdtar", "7-Zip"}


def tail_cases():
    """(name, bytes, readers that refuse it, readers that refuse or warn
    once repaired, words of the reason): the faults a new tail mends,
    as the readers were measured on them. Each has its near miss in
    hostile_cases(), left as it was."""
    e = ENTRIES + [FOLDER]
    placeholder = 0xFFFFFFFF
    missing = ["leaves a value to a ZIP64 extra field it does not have"]
    return [
        # A folder's entry, and a small one, whose offset the writer left
        # to a ZIP64 field it never wrote.
        ("folder-offset.zip", forge(e, changes={"cd[3].offset": placeholder}), EVERY_READER,
         set(), ["central header 4"] + missing),
        ("small-offset.zip", forge(e, changes={"cd[2].offset": placeholder}), EVERY_READER,
         set(), ["central header 3"] + missing),
        # The entry before ends with its data descriptor.
        ("offset-after-descriptor.zip",
         forge(e, changes={"local[1].flags": 8, "cd[1].flags": 8, "local[1].crc": 0,
                           "local[1].csize": 0, "local[1].usize": 0,
                           "local[1].descriptor": descriptor(e[1]), "cd[2].offset": placeholder}),
         EVERY_READER, set(), ["central header 3"] + missing),
        ("small-sizes.zip",
         forge(e, changes={"cd[1].usize": placeholder, "cd[1].csize": placeholder}),
         {"Python's zipfile", "bsdtar", "7-Zip"}, set(), ["central header 2"] + missing),
        ("small-size.zip", forge(e, changes={"cd[1].usize": placeholder}), {"bsdtar", "7-Zip"},
         set(), ["central header 2"] + missing),
        # Deflated: its size counted by inflating it to its CRC.
        ("deflated-size.zip", forge(DEFLATED, changes={"cd[1].usize": placeholder}),
         {"bsdtar", "7-Zip"}, set(), ["central header 2"] + missing),
        # 7-Zip told it is a ZIP (7zz t -tzip) reads it; by its name alone it
        # cannot open it before, and warns of the offset after.
        ("stub64.zip", forge(e, changes={"prefix": STUB}), {"unzip", "bsdtar"},
         set(), [f"{len(STUB)} bytes stand in front of this ZIP64 archive",
                     f"them {len(STUB)} bytes too far"]),
        ("long-locator.zip", forge(e, changes={"loc.long": True}), EVERY_READER, set(),
         ["ZIP64 locator is 24 bytes long"]),
        ("long-locator-no-disks.zip", forge(e, changes={"loc.long": True, "loc.disks": 0}),
         EVERY_READER, set(), ["ZIP64 locator is 24 bytes long"]),
        ("long-locator-placeholders.zip",
         forge(e, changes={"loc.long": True, "eocd.directory_offset": placeholder,
                           "eocd.directory_size": placeholder, "eocd.entries": 0xFFFF,
                           "eocd.entries_on_disk": 0xFFFF}),
         {"Python's zipfile", "unzip", "7-Zip"}, set(), ["ZIP64 locator is 24 bytes long"]),
    ]


def end_cases():
    """The rules of the archive's end that readers hold one way or another:
    what each reader does, not what a field's name suggests."""
    e = ENTRIES
    # Python's zipfile writes 65,535 entries with no ZIP64 records: the
    # 16-bit count holds them.
    count = [Entry(f"e/{k}", b"") for k in range(65535)]
    # A name ending in what looks like a locator right before the end record.
    def stray(fields):
        return e[:2] + [Entry(b"last" + b"PK\x06\x07" + fields, e[2].data)]
    refused = "refuse"
    disagree = "different values"
    return [
        ("count-65535.zip", forge(count, zip64=False), True, ["65,535 entries", "sound"],
         ["ordinary ZIP"]),
        # Near misses of a .NET writer's count modulo 65,536: left as they are.
        ("count-not-wrapped.zip", forge(PAST_65535, changes=counts(2)), False, [disagree],
         [disagree]),
        ("count-not-the-directory.zip",
         forge(PAST_65535, changes={**counts(1), "z64.entries": 131073,
                                    "z64.entries_on_disk": 131073}), False, [disagree],
         [disagree]),
        ("stray-locator.zip", forge(stray(bytes(16)), zip64=False), True, ["sound"],
         ["ordinary ZIP"]),
        # Disk 0 of 1 with no record behind it, unzip refuses.
        ("stray-locator-one-disk.zip",
         forge(stray(struct.pack("<IQI", 0, 0, 1)), zip64=False), False, ["damaged"],
         ["damaged"]),
        ("zip64-record-lost.zip", forge(e, changes={"z64.signature": 0x06064B51}), False,
         ["damaged"], ["damaged"]),
        ("directory-disk-1.zip", forge(e, zip64=False, changes={"eocd.directory_disk": 1}), True,
         ["sound"], ["ordinary ZIP"]),
        ("disk-ffff-zip64.zip",
         forge(e, changes={"eocd.disk": 0xFFFF, "eocd.directory_disk": 0xFFFF}), True,
         ["sound"], ["sound"]),
        ("disk-ffff.zip",
         forge(e, zip64=False, changes={"eocd.disk": 0xFFFF, "eocd.directory_disk": 0xFFFF}),
         False, ["7-Zip refuses it", "0xFFFF", "Missing volume"], ["7-Zip refuses it"]),
        ("on-disk-2.zip", forge(e, zip64=False, changes={"eocd.entries_on_disk": 2}), False,
         ["7-Zip refuses it", "entries on this disk"], ["7-Zip " + refused]),
        ("zip64-on-disk-2.zip", forge(e, changes={"z64.entries_on_disk": 2}), False,
         ["unzip and bsdtar refuse it", "entries on this disk"], ["unzip and bsdtar " + refused]),
        ("extensible-12.zip", forge(e, changes={"z64.extensible": bytes(12)}), False,
         ["Python's zipfile 3.11 to 3.13 refuses it", "extensible data"],
         ["Python's zipfile 3.11 to 3.13 refuses it"]),
        ("last-disk.zip", forge(e, zip64=False, changes={"eocd.disk": 1}), False, ["split"],
         ["split"]),
        ("zip64-last-disk.zip", forge(e, changes={"z64.disk": 1}), False, ["split"], ["split"]),
        ("zip64-directory-disk-1.zip", forge(e, changes={"z64.directory_disk": 1}), False,
         ["unzip and bsdtar refuse it", "another disk"], ["unzip and bsdtar " + refused]),
        ("zip64-end-directory-disk-1.zip", forge(e, changes={"eocd.directory_disk": 1}), False,
         ["unzip refuses it", "another disk"], ["unzip refuses it"]),
        ("locator-disks-2.zip", forge(e, changes={"loc.disks": 2}), False, ["split"], ["split"]),
        # 0 disks is the fault a repair mends, no split: here it is left for
        # the record's length.
        ("locator-disks-0-record-100.zip",
         forge(e, changes={"loc.disks": 0, "z64.size_field": 100}), False, ["size field"],
         ["size field"]),
    ]
