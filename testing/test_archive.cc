/*
 * Builds ZIP archives and their closing records in memory, field by field through Put, and handles
 * one real archive from the test data in its intact and faulty forms. The synthetic builders
 * append entries first and the directory after them, because the directory and the end records
 * store offsets that are known only once the earlier parts are in place. The faulty form is the
 * real archive with one byte changed, so comparing a file with the intact bytes tells whether it
 * was mended.
 */
#include "testing/test_archive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zip64mend {

void Put(Bytes& out, uint64_t value, int width) {
  for (int k = 0; k < width; ++k)
    out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

namespace {

std::filesystem::path PathOf(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::u8path(name);
#else
  return name;
#endif
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Computes the CRC-32 of a run of one repeated byte, bit by bit, without holding the run in
// memory. The complement on entry and exit lets a result be passed back in as `crc` to continue
// the same checksum.
uint32_t Crc32(uint32_t crc, uint8_t byte, uint64_t count) {
  crc = ~crc;
  for (uint64_t n = 0; n < count; ++n) {
    crc ^= byte;
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// `count` bytes of `byte` as a raw deflate stream of stored blocks.
Bytes StoredDeflate(uint8_t byte, uint64_t count) {
  Bytes out;
  // The body runs once even for a count of 0, since a deflate stream needs a final block. A count
  // of 70,000 gives a block of 65,535 bytes and a last one of 4,465, each behind 5 bytes of
  // header: 70,010 bytes in all.
  do {
    const auto n = static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF));
    count -= n;
    out.push_back(count == 0 ? 1 : 0);  // BFINAL on the last, BTYPE 00
    Put(out, n, 2);
    // A stored block repeats its length as a complement, which an inflater checks.
    Put(out, static_cast<uint16_t>(~n), 2);
    out.insert(out.end(), n, byte);
  } while (count != 0);
  return out;
}

struct Member {
  std::string name;
  uint16_t method;
  uint64_t size;        // inflated
  Bytes data;           // empty: `size` zeros, left as a hole
  uint32_t crc;
  uint64_t offset = 0;
  uint64_t compressed() const { return data.empty() ? size : data.size(); }
};

}  // namespace

// Lays the members out in order while `at` tracks the true offset in the file. `out` is where
// bytes go at present: the head up to the hole, then the bytes after it. The layout has room for
// one hole, so only one member may have empty data.
FakeFileData DeflatedPast4GiB(uint64_t inflated) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  std::vector<Member> members = {
      {"big.bin", 8, inflated, StoredDeflate('z', inflated), Crc32(0, 'z', inflated)},
      {"hole.bin", 0, k4GiB, {}, 0},
      {"c.txt", 0, 6, Bytes(6, 'c'), Crc32(0, 'c', 6)}};
  FakeFileData file;
  Bytes* out = &file.head;
  uint64_t at = 0;
  for (Member& m : members) {
    m.offset = at;
    const size_t start = out->size();
    // Flag 0x0008 says that the CRC and sizes follow the data, which is why they are zeros in this
    // header.
    Put(*out, 0x04034B50, 4), Put(*out, 20, 2), Put(*out, 0x0008, 2), Put(*out, m.method, 2);
    Put(*out, 0, 4), Put(*out, 0, 4), Put(*out, 0, 4), Put(*out, 0, 4);
    Put(*out, m.name.size(), 2), Put(*out, 0, 2);
    out->insert(out->end(), m.name.begin(), m.name.end());
    // Must come before `out` is switched below, as the header's length is measured in the buffer
    // it was written to.
    at += out->size() - start + m.compressed();
    if (m.data.empty()) {  // what follows the hole is kept from `origin` on
      file.origin = static_cast<FilePosition>(at);
      out = &file.bytes;
    } else {
      out->insert(out->end(), m.data.begin(), m.data.end());
    }
    Put(*out, 0x08074B50, 4), Put(*out, m.crc, 4);
    // Sizes keep only their low 32 bits: the 4 GiB of "hole.bin" are stored as 0.
    Put(*out, m.compressed() % k4GiB, 4), Put(*out, m.size % k4GiB, 4);
    at += 16;
  }
  // Every member is placed by now, so the central headers can take their offsets from `m.offset`,
  // again modulo 4 GiB.
  const uint64_t directory = at;
  for (const Member& m : members) {
    Put(*out, 0x02014B50, 4), Put(*out, 0x0314, 2), Put(*out, 20, 2), Put(*out, 0x0008, 2);
    Put(*out, m.method, 2), Put(*out, 0, 4), Put(*out, m.crc, 4);
    Put(*out, m.compressed() % k4GiB, 4), Put(*out, m.size % k4GiB, 4);
    Put(*out, m.name.size(), 2), Put(*out, 0, 2), Put(*out, 0, 2), Put(*out, 0, 2);
    Put(*out, 0, 2), Put(*out, 0x81A40000u, 4), Put(*out, m.offset % k4GiB, 4);
    out->insert(out->end(), m.name.begin(), m.name.end());
  }
  const uint64_t size = static_cast<uint64_t>(file.size()) - directory;
  Put(*out, 0x06054B50, 4), Put(*out, 0, 4), Put(*out, members.size(), 2);
  Put(*out, members.size(), 2), Put(*out, size, 4), Put(*out, directory % k4GiB, 4);
  Put(*out, 0, 2);
  return file;
}

std::unique_ptr<File> FailingOpens::OpenExisting(const std::string& name, Access access) {
  // Throws before `inner_` is asked, so the caller meets an exception and not the null that stands
  // for a failed open.
  if (failing.count(name) != 0) throw std::runtime_error("the test's own failure");
  return inner_.OpenExisting(name, access);
}

// The size field is written as given and not checked against `extensible`, so a test can make the
// two disagree. A consistent record leaves out its first 12 bytes: 44 for the plain 56-byte
// record.
Bytes Zip64EndRecordBytes(uint64_t size_field, size_t extensible) {
  Bytes out = {0x50, 0x4B, 0x06, 0x06};
  Put(out, size_field, 8);
  Put(out, 0x2D002D, 4);  // versions made by and needed
  out.resize(56 + extensible, 0);
  return out;
}

// The result is 20 bytes long, which SizeFieldOffset relies on. A negative offset is stored in
// two's complement, so -1 becomes eight 0xFF bytes.
Bytes Zip64LocatorBytes(int64_t record_offset, uint32_t disk,
                   uint32_t total_disks) {
  Bytes out = {0x50, 0x4B, 0x06, 0x07};
  Put(out, disk, 4);
  Put(out, static_cast<uint64_t>(record_offset), 8);
  Put(out, total_disks, 4);
  return out;
}

Bytes EndRecordBytes(const std::string& comment) {
  Bytes out = {0x50, 0x4B, 0x05, 0x06};
  Put(out, 0, 8);                     // disks and entry counts (ZIP64)
  Put(out, 0xFFFFFFFFFFFFFFFF, 8);    // directory size and offset (ZIP64)
  Put(out, comment.size(), 2);
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

Bytes Filler(size_t n, uint8_t value) { return Bytes(n, value); }

// Offsets are taken from `out.size()`, so `out` must begin at the archive's first byte. `entries`
// is written as given, not counted from `directory`.
void PutZip64Directory(Bytes& out, const Bytes& directory, uint64_t entries, bool placeholders) {
  const uint64_t directory_offset = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  // Taken after the directory is appended and before the record is, as the locator must point at
  // the record's signature.
  const uint64_t record = out.size();
  Put(out, 0x06064B50, 4);
  // The record's 56 bytes less the signature and this field: 56 - 12 = 44.
  Put(out, 44, 8);
  Put(out, 0x2D002D, 4);
  Put(out, 0, 8);                       // disks
  Put(out, entries, 8), Put(out, entries, 8);
  Put(out, directory.size(), 8);
  Put(out, directory_offset, 8);
  const Bytes locator = Zip64LocatorBytes(static_cast<int64_t>(record));
  out.insert(out.end(), locator.begin(), locator.end());
  Put(out, 0x06054B50, 4);
  Put(out, 0, 4);                       // disks
  if (placeholders) {
    Put(out, 0xFFFFFFFF, 4);            // entry counts: in the ZIP64 record
    Put(out, 0xFFFFFFFFFFFFFFFF, 8);    // directory size and offset: likewise
  } else {
    Put(out, entries, 2), Put(out, entries, 2);
    Put(out, directory.size(), 4);
    Put(out, directory_offset, 4);
  }
  Put(out, 0, 2);
}

Bytes StoredZip64Archive(int entries, size_t data) {
  Bytes out, directory;
  for (int k = 0; k < entries; ++k) {
    const std::string name = "entry-" + std::to_string(k) + ".bin";
    // Taken before the header is appended, for the central header below. With 100 bytes of data,
    // entry 0 fills 30 + 11 + 100 bytes, so entry 1 starts at 141.
    const uint64_t offset = out.size();
    Put(out, 0x04034B50, 4);
    Put(out, 20, 2);                    // version needed
    Put(out, 0, 12);                    // flags, method, time, date, CRC
    Put(out, data, 4);
    Put(out, data, 4);
    Put(out, name.size(), 2);
    Put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data, 0x5A);
    Put(directory, 0x02014B50, 4);
    Put(directory, 0x2D031E, 4);        // versions made by and needed
    Put(directory, 0, 12);              // flags, method, time, date, CRC
    Put(directory, data, 4);
    Put(directory, data, 4);
    Put(directory, name.size(), 2);
    Put(directory, 0, 12);              // extra, comment, disk, attributes
    Put(directory, offset, 4);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  PutZip64Directory(out, directory, static_cast<uint64_t>(entries), true);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes ReadTestData(const std::string& name) {
  return ReadFile(std::string(ZIP64MEND_TESTDATA_DIR) + "/" + name);
}

Bytes FaultyArchiveBytes() {
  Bytes bytes = ReadTestData("small_zip64.zip");
  // Changes the lowest byte only; the field reads 56 because the upper seven bytes of a size such
  // as 44 are zero.
  bytes[SizeFieldOffset(bytes)] = 56;
  return bytes;
}

std::vector<std::string> AddFaultyArchives(FakeFileSystem& share, const std::string& prefix,
                                           int count, int open_delay_ms) {
  const Bytes faulty = FaultyArchiveBytes();
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    names.push_back(prefix + std::to_string(k) + ".zip");
    share.files[names.back()] = {0, faulty};
    share.open_delay_ms[names.back()] = open_delay_ms;
  }
  return names;
}

std::string MakeFaultyArchive(const std::string& path) {
  const Bytes bytes = FaultyArchiveBytes();
  std::ofstream(PathOf(path), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file that cannot be opened gives no bytes here, where ReadFile throws.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool IsRepaired(const std::string& path) {
  return ReadFile(PathOf(path)) == ReadTestData("small_zip64.zip");
}

// Counts back over the comment, the 22-byte end record and the 20-byte locator without checking
// signatures, so `comment_length` must be exact.
size_t SizeFieldOffset(const Bytes& archive, size_t comment_length) {
  size_t locator = archive.size() - comment_length - 22 - 20;
  uint64_t record = 0;
  // Reads the little-endian offset from its highest byte down. Bytes 10 27 and six zeros give
  // 0x2710, or 10,000, and the result is 10,004, past the record's signature.
  for (int k = 7; k >= 0; --k) record = record << 8 | archive[locator + 8 + k];
  return static_cast<size_t>(record) + 4;
}

}  // namespace zip64mend
