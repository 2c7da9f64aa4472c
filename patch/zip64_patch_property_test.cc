// Random damage to a real writer's archive tail: whatever the bytes, the
// patch writes at most one byte, 0x2C over 0x38, at the size field of a
// record that ends where its locator begins, and only with "Patch OK".
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "patch/fake_file_system.h"
#include "patch/test_archive.h"
#include "patch/zip64_patch.h"
#include "patch/zip_tail.h"

namespace zip64mend {
namespace {

Bytes FaultyRealArchive() {
  Bytes archive = ReadTestData("small_zip64.zip");
  archive[SizeFieldOffset(archive)] = 0x38;
  return archive;
}

// Damage of the kinds a broken writer or a bad copy leaves behind.
Bytes Mutate(Bytes archive, std::mt19937& random) {
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const size_t tail = std::min<size_t>(archive.size(), 120);
  for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
    switch (pick(5)) {
      case 0:  // a byte of the tail changes
        archive[archive.size() - 1 - pick(tail)] =
            static_cast<uint8_t>(pick(256));
        break;
      case 1:  // a byte becomes one the walk looks for
        archive[archive.size() - 1 - pick(tail)] =
            static_cast<uint8_t>(std::array<int, 6>{0x50, 0x4B, 5, 6, 7, 0x38}[pick(6)]);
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
    }
    if (archive.empty()) break;
  }
  return archive;
}

TEST(PatchPropertyTest, OnlyTheVerifiedSizeFieldEverChanges) {
  const Bytes original = FaultyRealArchive();
  std::mt19937 random(20261214);
  int patched = 0;
  for (int round = 0; round < 20000; ++round) {
    const Bytes before = Mutate(original, random);
    FakeFileSystem fs;
    fs.files["a.zip"] = {0, before};
    const PatchOutcome outcome = PatchArchive(fs, "a.zip");
    const Bytes& after = fs.files["a.zip"].bytes;

    ASSERT_EQ(after.size(), before.size());
    ASSERT_LE(fs.writes.size(), 1u);
    ASSERT_EQ(outcome.result == PatchResult::kPatchOk, fs.writes.size() == 1)
        << "round " << round;
    if (fs.writes.empty()) {
      ASSERT_EQ(after, before) << "round " << round;
      continue;
    }
    ++patched;
    const size_t at = static_cast<size_t>(fs.writes[0].offset);
    ASSERT_GE(at, 4u);
    ASSERT_EQ(before[at], 0x38);
    ASSERT_EQ(after[at], 0x2C);
    ASSERT_EQ(0, std::memcmp(&before[at - 4], Zip64EndHeader56, 12));
    ASSERT_EQ(0, std::memcmp(&before[at - 4 + 56], Zip64LocatorSignature, 4));
    Bytes expected = before;
    expected[at] = 0x2C;
    ASSERT_EQ(after, expected);
  }
  // The damage leaves many archives patchable, or the test proves little.
  EXPECT_GT(patched, 1000);
}

}  // namespace
}  // namespace zip64mend
