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

    def put_data(self, f):
        if self.zeros:
            f.seek(self.zeros, 1)
        else:
            f.write(self.data)


class _Bits:
    """A deflate bit stream: fields from their lowest bit, Huffman codes
    from their highest (RFC 1951, 3.1.1)."""
    def __init__(self, bits=()):
        self.bits = list(bits)

    def field(self, value, n):
        self.bits += [(value >> k) & 1 for k in range(n)]

    def code(self, value, n):
        self.bits += [(value >> k) & 1 for k in reversed(range(n))]

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for k, bit in enumerate(self.bits):
            out[k // 8] |= bit << (k % 8)
        return bytes(out)


def _zeros_block():
    """One final block with its own codes, in which literal 0's code is
    00000000: literals 0-254 take 8 bits, 255 and the end of block 9, and
    the one distance code 1. Gives its bits up to the first literal, and
    the end of block's code."""
    bits = _Bits()
    bits.field(1, 1), bits.field(2, 2)  # final, own codes
    bits.field(0, 5), bits.field(0, 5), bits.field(15, 4)  # 257 + 1 codes, 19 lengths
    lengths_code = {8: (0b0, 1), 1: (0b10, 2), 9: (0b11, 2)}  # the canonical code
    for symbol in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
        bits.field(lengths_code[symbol][1] if symbol in lengths_code else 0, 3)
    for length in [8] * 255 + [9, 9] + [1]:
        bits.code(*lengths_code[length])
    return bits, (0b111111111, 9)


class DeflatedZeros(Member):
    """`zeros` zero bytes deflated so that the deflated data is zero bytes
    too, left as a hole between a block header and its end: its compressed
    size differs from its size by a few bytes, and both may pass 4 GiB."""
    def __init__(self, name, zeros):
        super().__init__(name, zeros=zeros)
        self.method = 8
        head, end_of_block = _zeros_block()
        # The head's last byte holds its first literals' bits; the rest
        # of the zeros' bits, then the end of block, follow the hole.
        self.head = head.bytes()
        tail = _Bits([0] * (len(head.bits) % 8))
        tail.code(*end_of_block)
        self.tail = tail.bytes()
        self.hole = zeros - 1
        self.csize = len(self.head) + self.hole + len(self.tail)

    def put_data(self, f):
        f.write(self.head)
        f.seek(self.hole, 1)
        f.write(self.tail)


def write(path, members, descriptors=True):
    """Writes the archive at `path`; gives each member's true local header
    offset. Without `descriptors`, each local header holds the CRC and the
    32-bit sizes itself, bit 3 clear, as streaming writers that seek back
    leave it."""
    offsets = []
    flags = 0x0008 if descriptors else 0
    with open(path, "wb") as f:
        for m in members:
            offsets.append(f.tell())
            local = (0, 0, 0) if descriptors else (m.crc, m.csize % FOUR_GIB, m.size % FOUR_GIB)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, m.method, 0, 0x21, *local,
                                len(m.name), 0) + m.name)
            m.put_data(f)
            if descriptors:
                f.write(struct.pack("<IIII", 0x08074B50, m.crc, m.csize % FOUR_GIB,
                                    m.size % FOUR_GIB))
        start = f.tell()
        for m, offset in zip(members, offsets):
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, flags, m.method,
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
