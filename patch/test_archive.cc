/*
 * Builds ZIP64 archives byte by byte, whole or as single tail records that Concat can join, and
 * makes faulty copies of one test file. The copies come from FaultyArchiveBytes, which finds the
 * byte to spoil through SizeFieldOffset, and go into a fake file system or onto disk. IsRepaired
 * compares a file on disk with the same unspoiled test file, so a repair passes only if the whole
 * file matches it again.
 */
#include "patch/test_archive.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zip64mend {
namespace {

// Little-endian, as ZIP stores its numbers: 0x04034B50 in 4 bytes becomes 50 4B 03 04. A value too
// large for its width loses its high bytes.
void Put(Bytes& out, uint64_t value, int width) {
  for (int k = 0; k < width; ++k)
    out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

std::filesystem::path PathOf(const std::string& name) {
#ifdef _WIN32
  // The name is UTF-8; a path made straight from a narrow string would be read in the system's
  // code page.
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

}  // namespace

// size_field goes in as given, right or wrong. The field leaves out the signature's 4 bytes and
// its own 8, so 44 is right for a bare 56-byte record and 56 for one with 12 extensible bytes.
Bytes Zip64EndRecord(uint64_t size_field, size_t extensible) {
  Bytes out = {0x50, 0x4B, 0x06, 0x06};
  Put(out, size_field, 8);
  Put(out, 0x2D002D, 4);  // versions made by and needed
  out.resize(56 + extensible, 0);
  return out;
}

Bytes Zip64Locator(int64_t record_offset, uint32_t disk,
                   uint32_t total_disks) {
  Bytes out = {0x50, 0x4B, 0x06, 0x07};
  Put(out, disk, 4);
  Put(out, static_cast<uint64_t>(record_offset), 8);
  Put(out, total_disks, 4);
  return out;
}

Bytes EndRecord(const std::string& comment) {
  Bytes out = {0x50, 0x4B, 0x05, 0x06};
  Put(out, 0, 8);                     // disks and entry counts (ZIP64)
  Put(out, 0xFFFFFFFFFFFFFFFF, 8);    // directory size and offset (ZIP64)
  Put(out, comment.size(), 2);
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

Bytes Filler(size_t n, uint8_t value) { return Bytes(n, value); }

// With two entries of 10 bytes, each takes 30 + 11 + 10 = 51 bytes: the second starts at 51, the
// directory at 102 and, after 2 * 57 bytes of central headers, the ZIP64 record at 216.
Bytes StoredZip64Archive(int entries, size_t data) {
  Bytes out, directory;
  for (int k = 0; k < entries; ++k) {
    const std::string name = "entry-" + std::to_string(k) + ".bin";
    // Taken before the local header is appended, as the central header must point at its first
    // byte. It is stored in 4 bytes, so entries have to start below 4 GiB.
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
  const uint64_t directory_offset = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  const uint64_t record = out.size();
  Put(out, 0x06064B50, 4);
  Put(out, 44, 8);
  Put(out, 0x2D002D, 4);
  Put(out, 0, 8);                       // disks
  Put(out, static_cast<uint64_t>(entries), 8);
  Put(out, static_cast<uint64_t>(entries), 8);
  Put(out, directory.size(), 8);
  Put(out, directory_offset, 8);
  const Bytes locator = Zip64Locator(static_cast<int64_t>(record));
  out.insert(out.end(), locator.begin(), locator.end());
  Put(out, 0x06054B50, 4);
  Put(out, 0, 4);                       // disks
  Put(out, 0xFFFFFFFF, 4);              // entry counts: in the ZIP64 record
  Put(out, 0xFFFFFFFFFFFFFFFF, 8);      // directory size and offset: likewise
  Put(out, 0, 2);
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
  // Spoils the low byte of the 8-byte field; the other seven stay as they were.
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
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller opens the path.
  std::ofstream(PathOf(path), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Gives no bytes for a file that cannot be opened, where ReadFile throws.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool IsRepaired(const std::string& path) {
  return ReadFile(PathOf(path)) == ReadTestData("small_zip64.zip");
}

// Counts back over the 22-byte end record and the 20-byte locator, so comment_length must be
// exact. In a 314-byte archive without a comment the locator is at 272; if it names a record at
// 216, the result is 220, just past the signature.
size_t SizeFieldOffset(const Bytes& archive, size_t comment_length) {
  size_t locator = archive.size() - comment_length - 22 - 20;
  uint64_t record = 0;
  for (int k = 7; k >= 0; --k) record = record << 8 | archive[locator + 8 + k];
  return static_cast<size_t>(record) + 4;
}

}  // namespace zip64mend
