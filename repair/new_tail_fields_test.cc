// The new tail, decoded field by field: each central header is the old one
// with its true values, a value that does not fit 32 bits (0xFFFFFFFF
// included) left as a placeholder to a ZIP64 extended information field
// that holds it in the format's order, "version needed" raised to 4.5
// where that field is added; then the ZIP64 end record, its locator and an
// end record that leaves its values to them.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zip/archive_reader.h"
#include "zip/end_records.h"
#include "repair/inflate.h"
#include "repair/new_tail.h"
#include "platform/seek64.h"
#include "testing/test_without_zip64.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "mac.zip";
constexpr uint64_t k4GiB = uint64_t{1} << 32;

void Add(Bytes& out, uint64_t value, int width) {
  for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

Bytes Zip64Field(std::initializer_list<uint64_t> values) {
  Bytes data;
  for (const uint64_t v : values) Add(data, v, 8);
  return ExtraField(kZip64ExtraId, data);
}

const Bytes kTimeField = ExtraField(0x5455, {1, 0x10, 0x20, 0x30, 0x40});

// What one new central header must hold where it differs from the old.
struct Want {
  uint16_t version_needed;
  uint32_t compressed, uncompressed, offset;
  Bytes extra;
};

// Compares the header at `header` with the old one at `old` and `want`;
// gives the new header's length.
size_t ExpectHeader(const uint8_t* header, const uint8_t* old, const Want& want) {
  EXPECT_EQ(LoadU16(header + 6), want.version_needed);
  EXPECT_EQ(LoadU32(header + 20), want.compressed);
  EXPECT_EQ(LoadU32(header + 24), want.uncompressed);
  EXPECT_EQ(LoadU32(header + 42), want.offset);
  const uint16_t name = LoadU16(header + 28), extra = LoadU16(header + 30),
                 comment = LoadU16(header + 32);
  const uint8_t* extra_bytes = header + kCentralHeaderSize + name;
  EXPECT_EQ(Bytes(extra_bytes, extra_bytes + extra), want.extra);
  // Everything else is the old header's: the fields around, the name, the
  // comment.
  for (const auto& [from, to] : {std::pair{0, 6}, {8, 20}, {28, 30}, {32, 42}})
    EXPECT_EQ(Bytes(header + from, header + to), Bytes(old + from, old + to)) << from;
  const uint8_t* old_name = old + kCentralHeaderSize;
  EXPECT_EQ(Bytes(header + kCentralHeaderSize, extra_bytes), Bytes(old_name, old_name + name));
  const uint8_t* old_comment = old_name + name + LoadU16(old + 30);
  EXPECT_EQ(Bytes(extra_bytes + extra, extra_bytes + extra + comment),
            Bytes(old_comment, old_comment + comment));
  return kCentralHeaderSize + name + extra + comment;
}

TEST(NewTailFieldsTest, EachHeaderHoldsItsTrueValuesAndTheRecordsPlaceThem) {
  // a.txt with an extra field and a comment; big.bin of 5 GiB; c.txt past
  // 4 GiB, needing version 6.3 already.
  std::vector<TestMember> members = {{"a.txt", 6}, {"big.bin", 5 * (k4GiB / 4)}, {"c.txt", 6}};
  members[0].central_extra = kTimeField;
  members[0].comment = "first";
  members[2].version_needed = 63;
  const std::string comment = "the archive's comment";
  const SparseArchive zip(members, comment);
  FakeFileSystem fs;
  fs.files[kName] = zip.Data();
  ASSERT_EQ(PatchArchive(fs, kName).result, PatchResult::kPatchOk);

  const FakeFileData& now = fs.files[kName];
  const Bytes old = BytesFrom(now, static_cast<FilePosition>(zip.directory()));
  const Bytes tail = BytesFrom(now, static_cast<FilePosition>(zip.size()));
  const std::vector<PlacedMember>& at = zip.placed();
  const uint64_t big = members[1].size;
  const Want wants[] = {
      {20, 6, 6, 0, kTimeField},
      {45, kNone32, kNone32, static_cast<uint32_t>(at[1].local), Zip64Field({big, big})},
      {63, 6, 6, kNone32, Zip64Field({at[2].local})},
  };
  size_t here = 0;
  for (size_t k = 0; k < members.size(); ++k) {
    SCOPED_TRACE(members[k].name);
    ASSERT_EQ(LoadU32(tail.data() + here), LoadU32(CentralHeaderSignature));
    here +=
        ExpectHeader(tail.data() + here,
                     old.data() + static_cast<size_t>(at[k].central - zip.directory()), wants[k]);
  }
  const size_t directory = here;

  const uint8_t* record_bytes = tail.data() + directory;
  const Zip64EndRecord record = DecodeZip64EndRecord(record_bytes, kZip64EndRecordSize);
  ASSERT_TRUE(record.signature);
  EXPECT_EQ(record.size_field, 44u);
  EXPECT_EQ(record.version_made_by, 45);
  EXPECT_EQ(record.version_needed, 45);
  EXPECT_EQ(record.this_disk, 0u);
  EXPECT_EQ(record.directory_disk, 0u);
  EXPECT_EQ(record.entries_on_disk, 3u);
  EXPECT_EQ(record.entries, 3u);
  EXPECT_EQ(record.directory_size, directory);
  EXPECT_EQ(record.directory_offset, zip.size());

  const uint8_t* locator_bytes = record_bytes + kZip64EndRecordSize;
  const Zip64Locator locator = DecodeLocator(locator_bytes);
  ASSERT_TRUE(locator.signature);
  EXPECT_EQ(locator.record_disk, 0u);
  EXPECT_EQ(locator.record_offset, zip.size() + directory);
  EXPECT_EQ(locator.total_disks, 1u);

  const uint8_t* end = locator_bytes + kLocatorSize;
  ASSERT_EQ(LoadU32(end), LoadU32(EocdSignature));
  EXPECT_EQ(Bytes(end + 4, end + 20), Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The old end record's comment, whole.
  const Bytes old_end = BytesFrom(now, static_cast<FilePosition>(zip.end_record()));
  const auto end_length = static_cast<std::ptrdiff_t>(kEocdFixedSize + comment.size());
  ASSERT_EQ(tail.data() + tail.size() - end, end_length);
  EXPECT_EQ(Bytes(end + 20, end + end_length),
            Bytes(old_end.begin() + 20, old_end.begin() + end_length));
}

// The new directory PlanNewTail makes for `zip`, given its entries' true
// places directly. Unwrap never hands it a stored 0xFFFFFFFF (a
// placeholder: that writer knew ZIP64), so only here is a true value of
// exactly 0xFFFFFFFF seen going to the ZIP64 field, as readers take it.
Bytes PlannedDirectory(const SparseArchive& zip) {
  FakeFileSystem fs;
  fs.files[kName] = zip.Data();
  const std::unique_ptr<File> file = fs.OpenExisting(kName, Access::kReadOnly);
  const auto size = static_cast<FilePosition>(zip.size());
  const int length = size < TailWindowSize ? static_cast<int>(size) : TailWindowSize;
  std::vector<uint8_t> window(static_cast<size_t>(length));
  EXPECT_EQ(SeekHandle64(*file, size - length, FILE_BEGIN), size - length);
  EXPECT_EQ(file->Read(window.data(), window.size()), 0);
  ArchiveReader reader(*file, window.data(), length, size);
  ArchiveEnd end;
  end.end_record = static_cast<FilePosition>(zip.end_record());
  Unwrapped unwrapped;
  unwrapped.directory_start = zip.directory();
  const auto directory_at =
      static_cast<std::ptrdiff_t>(zip.directory() - static_cast<uint64_t>(reader.window_start()));
  unwrapped.directory.assign(
      window.begin() + directory_at,
      window.begin() + static_cast<std::ptrdiff_t>(zip.end_record() -
                                                   static_cast<uint64_t>(reader.window_start())));
  for (const PlacedMember& m : zip.placed())
    unwrapped.list.push_back({m.central - zip.directory(), m.local});
  NewTail tail;
  uint64_t unsure = 0;
  int status = 0;
  InflateCount inflated;
  EXPECT_EQ(PlanNewTail(reader, end, unwrapped, &tail, &unsure, &status, InflateBound(), &inflated),
            Reason::kNone)
      << unsure;
  return tail.directory;
}

TEST(NewTailFieldsTest, AValueOfExactly0xFFFFFFFFIsLeftToTheZip64Field) {
  {
    SCOPED_TRACE("sizes of 2^32 - 1");
    const SparseArchive zip({{"edge.bin", kNone32}});
    const Bytes directory = PlannedDirectory(zip);
    ASSERT_GE(directory.size(), size_t{kCentralHeaderSize});
    const Bytes old = BytesFrom(zip.Data(), static_cast<FilePosition>(zip.directory()));
    ExpectHeader(directory.data(), old.data(),
                 {45, kNone32, kNone32, 0, Zip64Field({kNone32, kNone32})});
  }
  {
    SCOPED_TRACE("an offset of 2^32 - 1");
    // big.bin's header, name, data and descriptor end at 2^32 - 1.
    const SparseArchive zip({{"big.bin", kNone32 - 30 - 7 - 16}, {"edge.txt", 6}});
    ASSERT_EQ(zip.placed()[1].local, kNone32);
    const Bytes directory = PlannedDirectory(zip);
    const Bytes old = BytesFrom(zip.Data(), static_cast<FilePosition>(zip.directory()));
    const auto second = static_cast<size_t>(zip.placed()[1].central - zip.directory());
    ASSERT_GE(directory.size(), second + kCentralHeaderSize);
    ExpectHeader(directory.data() + second, old.data() + second,
                 {45, 6, 6, kNone32, Zip64Field({kNone32})});
  }
}

}  // namespace
}  // namespace zip64mend
