// Archive tails for tests, built record by record, and the archives a real
// writer made (testdata/).
#ifndef ZIP64MEND_TESTING_TEST_ARCHIVE_H_
#define ZIP64MEND_TESTING_TEST_ARCHIVE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"

namespace zip64mend {

using Bytes = std::vector<uint8_t>;

// Appends `value`'s low `width` bytes, little-endian as the format stores them.
void Put(Bytes& out, uint64_t value, int width);

// A ZIP64 end record: signature, the given size field, zeros to 56 bytes,
// then `extensible` bytes of extensible data.
Bytes Zip64EndRecordBytes(uint64_t size_field, size_t extensible = 0);
Bytes Zip64LocatorBytes(int64_t record_offset, uint32_t disk = 0,
                   uint32_t total_disks = 1);
Bytes EndRecordBytes(const std::string& comment = "");
Bytes Filler(size_t n, uint8_t value = 0xA5);
Bytes Concat(std::initializer_list<Bytes> parts);

// Appends `directory` of `entries` central headers to the entries in
// `out`, then a ZIP64 end record and its locator, and an end record that
// holds the same values where they fit, or all ones where `placeholders`.
void PutZip64Directory(Bytes& out, const Bytes& directory, uint64_t entries,
                       bool placeholders = false);

// A ZIP64 archive of `entries` stored entries of `data` bytes each, laid
// out as a writer lays one out, with names "entry-N.bin" (CRCs left 0:
// nothing here reads the data). Its records hold neither fault.
Bytes StoredZip64Archive(int entries, size_t data);

// An archive written past 4 GiB without ZIP64 records, as macOS Archive
// Utility writes one: "big.bin", `inflated` bytes of 'z' deflated (as
// stored blocks: long enough, past some 4.2 MB, that its size is counted
// by inflating it), then "hole.bin", 4 GiB of zeros left as a hole, and
// "c.txt" past 4 GiB.
FakeFileData DeflatedPast4GiB(uint64_t inflated);

// A file system over `inner` whose opens of the names in `failing` throw
// std::runtime_error: a failure that is no archive's own.
class FailingOpens : public FileSystem {
 public:
  explicit FailingOpens(FileSystem& inner) : inner_(inner) {}
  std::set<std::string> failing;
  std::unique_ptr<File> OpenExisting(const std::string& name, Access access) override;
  std::string FileKey(const std::string& name) override { return inner_.FileKey(name); }

 private:
  FileSystem& inner_;
};

// The bytes of a file in testdata/.
Bytes ReadTestData(const std::string& name);

// testdata/small_zip64.zip with the size field of its ZIP64 end record set
// to the faulty 56.
Bytes FaultyArchiveBytes();

// Writes FaultyArchiveBytes() at `path` (the system's bytes, UTF-8 on
// Windows); returns the path.
std::string MakeFaultyArchive(const std::string& path);

// Puts `count` faulty archives named prefix0.zip, prefix1.zip, ... into
// `share`, each taking `open_delay_ms` to open; returns their names.
std::vector<std::string> AddFaultyArchives(FakeFileSystem& share, const std::string& prefix,
                                           int count, int open_delay_ms);

// The bytes of the file at `path` (the system's bytes, UTF-8 on Windows).
Bytes ReadBytes(const std::string& path);

// Whether the archive at `path` holds exactly what its writer wrote.
bool IsRepaired(const std::string& path);

// Offset of the size field in a real archive's ZIP64 end record, found the
// way a reader would: through the locator before the end record.
size_t SizeFieldOffset(const Bytes& archive, size_t comment_length = 0);

}  // namespace zip64mend

#endif  // ZIP64MEND_TESTING_TEST_ARCHIVE_H_
