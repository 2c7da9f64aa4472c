// Random damage to a real writer's archive tail, with either fault or both:
// whatever the bytes, the patch writes at most two bytes, 0x2C over the
// 0x38 of the size field of a record that ends where its locator begins,
// and 0x01 over the 0 total disks of a locator before its end record, and
// only with "Patch OK"; both only at the end record that readers take.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "zip/archive_end.h"
#include "testing/fake_file_system.h"
#include "testing/test_archive.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

// The first 12 bytes of a ZIP64 end record whose size field holds the
// faulty 56, which counts the record's leading 12 bytes.
constexpr uint8_t Zip64EndHeader56[12] = {0x50, 0x4B, 0x06, 0x06, 0x38, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The real archive with the size fault, the disks fault, or both.
Bytes FaultyRealArchive(int faults) {
  Bytes archive = ReadTestData("small_zip64.zip");
  if (faults & 1) archive[SizeFieldOffset(archive)] = 0x38;
  if (faults & 2) archive[archive.size() - 22 - 4] = 0;  // the locator's total disks
  return archive;
}

bool HoldsAt(const Bytes& bytes, size_t at, const uint8_t* expected, size_t n) {
  return at + n <= bytes.size() && std::memcmp(&bytes[at], expected, n) == 0;
}

// Damage of the kinds a broken writer or a bad copy leaves behind.
Bytes Mutate(Bytes archive, std::mt19937& random) {
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const size_t tail = std::min<size_t>(archive.size(), 120);
  for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
    switch (pick(6)) {
      case 0:  // a byte of the tail changes
        archive[archive.size() - 1 - pick(tail)] =
            static_cast<uint8_t>(pick(256));
        break;
      case 1:  // a byte becomes one the walk looks for
        archive[archive.size() - 1 - pick(tail)] =
            static_cast<uint8_t>(std::array<int, 7>{0x50, 0x4B, 5, 6, 7, 0x38, 0}[pick(7)]);
        break;
      case 2:  // bytes appended, like a comment
        archive.resize(archive.size() + 1 + pick(40), static_cast<uint8_t>(pick(256)));
        break;
      case 3:  // the end cut off
        archive.resize(archive.size() - std::min(archive.size(), 1 + pick(60)));
        break;
      case 4: {  // a record offset shifted
        if (archive.size() < 34) break;
        archive[archive.size() - 34 + pick(2)] ^= static_cast<uint8_t>(1 << pick(8));
        break;
      }
      case 5: {  // an end record after the tail, the last one readers take
        const Bytes end = EndRecordBytes();
        archive.insert(archive.end(), end.begin(), end.end());
        break;
      }
    }
    if (archive.empty()) break;
  }
  return archive;
}

TEST(PatchPropertyTest, OnlyTheVerifiedFieldsEverChange) {
  const Bytes originals[] = {FaultyRealArchive(1), FaultyRealArchive(2), FaultyRealArchive(3)};
  static constexpr uint8_t kNoDisks[4] = {0, 0, 0, 0};
  std::mt19937 random(20261214);
  int patched = 0;
  for (int round = 0; round < 30000; ++round) {
    const Bytes before = Mutate(originals[round % 3], random);
    FakeFileSystem fs;
    fs.files["a.zip"] = {0, before};
    const PatchOutcome outcome = PatchArchive(fs, "a.zip");
    const Bytes& after = fs.files["a.zip"].bytes;

    ASSERT_EQ(after.size(), before.size());
    ASSERT_LE(fs.writes.size(), 2u);
    ASSERT_EQ(outcome.result == PatchResult::kPatchOk, !fs.writes.empty())
        << "round " << round;
    // Only at the archive's own end: the locator before the end record
    // readers take, and the record it names.
    const size_t window = before.size() - std::min<size_t>(before.size(), TailWindowSize);
    const int last =
        LastEndRecord(before.data() + window, static_cast<int>(before.size() - window));
    const size_t locator = window + static_cast<size_t>(last) - kLocatorSize;
    Bytes expected = before;
    for (const FakeTransfer& write : fs.writes) {
      ASSERT_GE(last, kLocatorSize) << "round " << round;
      const size_t at_end = write.bytes[0] == kPatchByte
                                ? static_cast<size_t>(DecodeLocator(&before[locator]).record_offset +
                                                      kZip64EndSizeFieldOffset)
                                : locator + kLocatorTotalDisksOffset;
      ASSERT_EQ(static_cast<size_t>(write.offset), at_end) << "round " << round;
      ASSERT_EQ(write.bytes.size(), 1u);
      const size_t at = static_cast<size_t>(write.offset);
      if (write.bytes[0] == kPatchByte) {
        ASSERT_GE(at, 4u);
        ASSERT_TRUE(HoldsAt(before, at - 4, Zip64EndHeader56, 12)) << "round " << round;
        ASSERT_TRUE(HoldsAt(before, at - 4 + 56, Zip64LocatorSignature, 4));
      } else {
        ASSERT_EQ(write.bytes[0], kTotalDisksByte) << "round " << round;
        ASSERT_GE(at, 16u);
        ASSERT_TRUE(HoldsAt(before, at - 16, Zip64LocatorSignature, 4));
        ASSERT_TRUE(HoldsAt(before, at - 12, kNoDisks, 4));  // disk 0
        ASSERT_TRUE(HoldsAt(before, at, kNoDisks, 4));       // of 0
        ASSERT_TRUE(HoldsAt(before, at + 4, EocdSignature, 4));
      }
      expected[at] = write.bytes[0];
    }
    ASSERT_EQ(after, expected) << "round " << round;
    if (!fs.writes.empty()) ++patched;
  }
  // The damage leaves many archives patchable, or the test proves little.
  EXPECT_GT(patched, 3000);
}

}  // namespace
}  // namespace zip64mend
