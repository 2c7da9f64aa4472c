"""Archives laid out as a writer without ZIP64 lays them out past its
limits, field by field from PKWARE's APPNOTE, as macOS Archive Utility
writes one: each local header with general-purpose bit 3 and sizes and
CRC of 0, a data descriptor (signature, CRC, 32-bit sizes) after the
data, and no ZIP64 records; every offset and size in the central directory
and the end record stored modulo 2^32, the count modulo 65,536. Large
members are runs of zeros left as holes of a sparse file."""
import struct
import zlib

FOUR_GIB = 1 << 32
_ZEROS = bytes(1 << 20)
_zero_crcs = {}


def zeros_crc(size):
    """The CRC-32 of `size` zero bytes (computed once a size)."""
    if size not in _zero_crcs:
        crc = 0
        for _ in range(size >> 20):
            crc = zlib.crc32(_ZEROS, crc)
        _zero_crcs[size] = zlib.crc32(bytes(size & ((1 << 20) - 1)), crc)
    return _zero_crcs[size]


class Member:
    """`data` bytes, or `zeros` of them left as a hole; deflated where
    asked."""
    def __init__(self, name, data=b"", zeros=0, deflate=False):
        self.name = name.encode()
        self.zeros = zeros
        self.size = zeros or len(data)
        self.crc = zeros_crc(zeros) if zeros else zlib.crc32(data)
        self.method = 8 if deflate else 0
        if deflate:
            packer = zlib.compressobj(1, zlib.DEFLATED, -15)
            data = packer.compress(data) + packer.flush()
        self.data = data
        self.csize = zeros or len(data)


def write(path, members):
    """Writes the archive at `path`; gives each member's true local header
    offset."""
    offsets = []
    with open(path, "wb") as f:
        for m in members:
            offsets.append(f.tell())
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0008, m.method, 0, 0x21, 0,
                                0, 0, len(m.name), 0) + m.name)
            if m.zeros:
                f.seek(m.zeros, 1)
            else:
                f.write(m.data)
            f.write(struct.pack("<IIII", 0x08074B50, m.crc, m.csize % FOUR_GIB,
                                m.size % FOUR_GIB))
        start = f.tell()
        for m, offset in zip(members, offsets):
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x0008, m.method,
                                0, 0x21, m.crc, m.csize % FOUR_GIB, m.size % FOUR_GIB,
                                len(m.name), 0, 0,
                                0, 0, 0o100644 << 16, offset % FOUR_GIB) + m.name)
        size = f.tell() - start
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members) % 65536,
                            len(members) % 65536, size, start % FOUR_GIB, 0))
    return offsets


def past_4gib(path):
    """Archive Utility's kind: four members, the directory past 4 GiB and
    the last member too. Gives the true local header offsets."""
    return write(path, [Member("a.txt", b"hello\n"), Member("big1.bin", zeros=3 << 30),
                        Member("big2.bin", zeros=2 << 30), Member("c.txt", b"past 4 GiB\n")])


def many_entries(path, count=70000, first=()):
    """More than 65,535 small members, well under 4 GiB, after `first`."""
    return write(path, [*first, *(Member(f"f{k:05}.txt", b"%d\n" % k) for k in range(count))])
