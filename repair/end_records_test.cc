/*
 * Builds the bytes of each ZIP end structure by hand and checks what the decoders make of them.
 * Each test hands a signature and a list of value and width pairs to a helper that lays them out
 * back to back, then decodes the buffer and compares every field. The layout is thus stated here
 * apart from the decoders' own offsets, so list order and widths must match the format exactly.
 */
#include "zip/end_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zip64mend {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian fields in order, each value distinct, so that a field read
// from its neighbour's place or at the wrong width shows.
void Put(Bytes& out, uint64_t value, int width) {
  // Lowest byte first: 0x0102 at width 2 becomes 02 01. Bits above the width are dropped, and a
  // width past 8 would shift a 64-bit value too far.
  for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

Bytes Fields(const uint8_t (&signature)[4], std::initializer_list<std::pair<uint64_t, int>> fields) {
  Bytes out(signature, signature + 4);
  for (const auto& [value, width] : fields) Put(out, value, width);
  return out;
}

TEST(EndRecordsTest, EachFieldOfTheEndRecordIsReadFromItsOwnPlace) {
  const Bytes bytes = Fields(EocdSignature, {{0x0102, 2}, {0x0304, 2}, {0x0506, 2}, {0x0708, 2},
                                             {0x090A0B0C, 4}, {0x0D0E0F10, 4}, {0x1112, 2}});
  const EndRecord record = DecodeEndRecord(bytes.data());
  EXPECT_TRUE(record.signature);
  EXPECT_EQ(record.this_disk, 0x0102);
  EXPECT_EQ(record.directory_disk, 0x0304);
  EXPECT_EQ(record.entries_on_disk, 0x0506);
  EXPECT_EQ(record.entries, 0x0708);
  EXPECT_EQ(record.directory_size, 0x090A0B0Cu);
  EXPECT_EQ(record.directory_offset, 0x0D0E0F10u);
  EXPECT_EQ(record.comment_length, 0x1112);
  // The comment's length counts towards the end: 1000 + 22 + 4370 = 5392.
  EXPECT_EQ(record.EndAt(1000), 1000 + 22 + 0x1112);
}

TEST(EndRecordsTest, EachFieldOfTheLocatorIsReadFromItsOwnPlace) {
  const Bytes bytes =
      Fields(Zip64LocatorSignature, {{0x01020304, 4}, {0x05060708090A0B0C, 8}, {0x0D0E0F10, 4}});
  const Zip64Locator locator = DecodeLocator(bytes.data());
  EXPECT_TRUE(locator.signature);
  EXPECT_EQ(locator.record_disk, 0x01020304u);
  EXPECT_EQ(locator.record_offset, 0x05060708090A0B0Cu);
  EXPECT_EQ(locator.total_disks, 0x0D0E0F10u);
}

TEST(EndRecordsTest, TheZip64EndRecordIsReadWholeOrAsFarAsItsBytesGo) {
  const Bytes bytes = Fields(Zip64EndSignature,
                             {{44 + 12, 8}, {0x0102, 2}, {0x0304, 2}, {0x05060708, 4},
                              {0x090A0B0C, 4}, {0x11, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}});
  // 4 + 8 + 2 + 2 + 4 + 4 + 4 * 8 = 56, the fixed part alone.
  ASSERT_EQ(bytes.size(), 56u);
  const Zip64EndRecord record = DecodeZip64EndRecord(bytes.data(), bytes.size());
  EXPECT_TRUE(record.signature && record.whole);
  EXPECT_EQ(record.size_field, 56u);
  // The size field leaves out the signature and itself, so 56 less the 44 fixed bytes after them
  // gives 12. Those 12 bytes are not in the buffer, yet the record counts as whole.
  EXPECT_EQ(record.extensible_length, 12u);
  EXPECT_EQ(record.version_made_by, 0x0102);
  EXPECT_EQ(record.version_needed, 0x0304);
  EXPECT_EQ(record.this_disk, 0x05060708u);
  EXPECT_EQ(record.directory_disk, 0x090A0B0Cu);
  EXPECT_EQ(record.entries_on_disk, 0x11u);
  EXPECT_EQ(record.entries, 0x12u);
  EXPECT_EQ(record.directory_size, 0x13u);
  EXPECT_EQ(record.directory_offset, 0x14u);

  // The repair reads 24 bytes: the disks are there, the counts not.
  const Zip64EndRecord start = DecodeZip64EndRecord(bytes.data(), 24);
  EXPECT_FALSE(start.whole);
  EXPECT_EQ(start.directory_disk, 0x090A0B0Cu);
  // Byte 24 is where this field would begin, so it stays zero although the buffer holds 0x11
  // there.
  EXPECT_EQ(start.entries_on_disk, 0u);
  EXPECT_EQ(start.directory_offset, 0u);
  // Three bytes are no signature.
  EXPECT_FALSE(DecodeZip64EndRecord(bytes.data(), 3).signature);
}

}  // namespace
}  // namespace zip64mend
