// The decoder's resolution of the ZIP64 extended information field: which
// values it gives, how much it holds past them, and only the first field.
#include "zip/headers.h"

#include <gtest/gtest.h>

#include <vector>

namespace zip64mend {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low width bytes of value, least significant first, the order ZIP records use;
// Put(out, 45, 2) gives 2D 00.
void Put(Bytes& out, uint64_t value, int width) {
  for (int k = 0; k < width; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// A central header named "n" whose sizes, offset and disk are as given.
Bytes Central(uint32_t compressed, uint32_t uncompressed, uint32_t offset, uint16_t disk,
              const Bytes& extra) {
  Bytes out;
  // The puts from here to the offset make up the 46 fixed bytes, of which the lengths of name,
  // extra field and comment must match what is appended after them.
  Put(out, 0x02014B50, 4), Put(out, 0x031E, 2), Put(out, 45, 2), Put(out, 0, 2), Put(out, 8, 2);
  Put(out, 0, 4), Put(out, 0x12345678, 4), Put(out, compressed, 4), Put(out, uncompressed, 4);
  Put(out, 1, 2), Put(out, extra.size(), 2), Put(out, 2, 2), Put(out, disk, 2), Put(out, 0, 2);
  Put(out, 0, 4), Put(out, offset, 4);
  out.push_back('n');
  out.insert(out.end(), extra.begin(), extra.end());
  out.push_back('c'), out.push_back('c');
  return out;
}

// Builds one extra field: id, data size, then each value in its own width. The size is taken from
// the data, so the two agree.
Bytes Field(uint16_t id, const std::vector<std::pair<uint64_t, int>>& values) {
  Bytes data;
  for (const auto& value : values) Put(data, value.first, value.second);
  Bytes out;
  Put(out, id, 2), Put(out, data.size(), 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HeadersTest, TheFirstZip64FieldGivesThePlaceholdersValuesInOrder) {
  constexpr uint32_t kP = 0xFFFFFFFF;
  // Past 32 bits, so a decoder that cut a value to its low half would give 0; big + 1 and big + 2
  // show whether two values were swapped.
  const uint64_t big = uint64_t{5} << 32;
  const struct {
    const char* what;
    Bytes header;
    uint64_t compressed, uncompressed, offset;
    uint32_t disk;
    uint8_t missing;
    uint16_t surplus;
  } cases[] = {
      {"the offset alone", Central(10, 20, kP, 0, Field(1, {{big, 8}})), 10, 20, big, 0, 0, 0},
      {"all four, the disk 4 bytes",
       Central(kP, kP, kP, 0xFFFF, Field(1, {{big + 2, 8}, {big + 1, 8}, {big, 8}, {3, 4}})),
       big + 1, big + 2, big, 3, 0, 0},
      {"a value past the placeholders", Central(kP, 20, 7, 0, Field(1, {{big, 8}, {big, 8}})),
       big, 20, 7, 0, 0, 8},
      {"no placeholder, an offset beside the real one", Central(10, 20, 7, 0, Field(1, {{9, 8}})),
       10, 20, 7, 0, 0, 8},
      {"a second field passed over",
       Central(10, kP, 7, 0, Concat(Field(1, {{big, 8}}), Field(1, {{1, 8}}))), 10, big, 7, 0, 0, 0},
      {"the compressed size lacking", Central(kP, kP, 7, 0, Field(1, {{big, 8}})), kP, big, 7, 0,
       kZip64Compressed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CentralHeader h;
    // Ends the test on failure, since the checks below follow h.comment, which is only set by a
    // whole decode.
    ASSERT_EQ(DecodeCentral(c.header.data(), c.header.size(), &h), Decoded::kWhole);
    EXPECT_EQ(h.length(), c.header.size());
    EXPECT_EQ(h.method, 8);
    EXPECT_EQ(h.crc, 0x12345678u);
    EXPECT_EQ(h.comment[0], 'c');
    EXPECT_EQ(h.compressed, c.compressed);
    EXPECT_EQ(h.uncompressed, c.uncompressed);
    EXPECT_EQ(h.offset, c.offset);
    EXPECT_EQ(h.disk, c.disk);
    // In the last case both sizes are placeholders over 8 bytes of data: the uncompressed size
    // comes first and takes them, so the compressed size keeps 0xFFFFFFFF and its bit is set.
    EXPECT_EQ(h.zip64.missing(), c.missing);
    // Counted in bytes: two 8-byte values for one placeholder leave 16 - 8 = 8.
    EXPECT_EQ(h.zip64.surplus, c.surplus);
  }
}

TEST(HeadersTest, AHeaderPastTheBytesGivenIsToldApart) {
  const Bytes header = Central(1, 1, 0, 0, {});
  CentralHeader h;
  // One byte less than the 46 fixed ones.
  EXPECT_EQ(DecodeCentral(header.data(), 45, &h), Decoded::kShort);
  // 48 of 49 bytes: the fixed fields decode and give the full length, so a caller can read again
  // with enough, but no pointer to the name is set.
  EXPECT_EQ(DecodeCentral(header.data(), header.size() - 1, &h), Decoded::kFixed);
  EXPECT_EQ(h.name, nullptr);
  EXPECT_EQ(h.length(), header.size());
  Bytes other = header;
  // Byte 3 is the signature's high byte, 0x02 in a central header.
  other[3] = 0x03;
  EXPECT_EQ(DecodeCentral(other.data(), other.size(), &h), Decoded::kNoSignature);
}

}  // namespace
}  // namespace zip64mend
