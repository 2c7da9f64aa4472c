#include "repair/streamed_local.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/in_place_test_support.h"
#include "repair/zip64_patch.h"
#include "testing/fake_file_system.h"
#include "testing/test_archive.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "streamed.zip";
constexpr uint32_t kCrc = 0x1234ABCD;

// A ZIP64 archive of `entries` streamed stored entries of `size` bytes
// each, bit 3 set in both headers, a data descriptor after the data, the
// local sizes 0xFFFFFFFF: with no ZIP64 field where `guess` is 0, else a
// ZIP64 field holding `guess` for both. A `size` of some 4,000 bytes puts
// each local header on a page of its own.
FakeFileData Build(int entries, size_t size, uint64_t guess) {
  Bytes body, directory;
  for (int k = 0; k < entries; ++k) {
    const std::string name = "s/" + std::to_string(k);
    const uint64_t offset = body.size();
    Put(body, 0x04034B50, 4);
    Put(body, 45, 2);
    Put(body, 8, 2);  // bit 3
    Put(body, 0, 10);  // method, time, date, CRC
    Put(body, kNone32, 4), Put(body, kNone32, 4);
    Put(body, name.size(), 2);
    Put(body, guess != 0 ? 20 : 0, 2);
    body.insert(body.end(), name.begin(), name.end());
    if (guess != 0) Put(body, 0x100001, 4), Put(body, guess, 8), Put(body, guess, 8);
    body.insert(body.end(), size, 'd');
    Put(body, 0x08074B50, 4);
    Put(body, kCrc, 4), Put(body, size, 4), Put(body, size, 4);
    Put(directory, 0x02014B50, 4);
    Put(directory, 0x2D002D, 4);
    Put(directory, 8, 2);
    Put(directory, 0, 6);  // method, time, date
    Put(directory, kCrc, 4), Put(directory, size, 4), Put(directory, size, 4);
    Put(directory, name.size(), 2);
    Put(directory, 0, 4);  // extra fields, comment
    Put(directory, 0, 8);  // disk, attributes
    Put(directory, offset, 4);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  PutZip64Directory(body, directory, static_cast<uint64_t>(entries));
  return FakeFileData(0, body);
}

PatchOutcome Repair(FakeFileSystem& fs, PatchMode mode = PatchMode::kWrite) {
  DirectoryCheck check;
  return PatchArchive(fs, kName, mode, &check);
}

struct Variant {
  const char* name;
  uint64_t guess;
  Caveat caveat;
  std::vector<RepairedField> order;  // one header's fields
};

const Variant kVariants[] = {
    {"no ZIP64 field", 0, Caveat::kStreamedPlaceholder,
     {RepairedField::kLocalCompressed, RepairedField::kLocalUncompressed}},
    // Both halves of each value, where neither is zero.
    {"a guess in its ZIP64 field", (uint64_t{1} << 32) + 7, Caveat::kStreamedGuess,
     {RepairedField::kLocalZip64Compressed, RepairedField::kLocalZip64Compressed,
      RepairedField::kLocalZip64Uncompressed, RepairedField::kLocalZip64Uncompressed}},
};

// Only the check reads local headers: a repair without it leaves them;
// with it, each header's sizes become zeros in their order, and the
// archive is then sound, the check finding nothing left to mend.
TEST(StreamedLocalTest, TheCheckFindsThemAndEachSizeBecomesZero) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const FakeFileData before = Build(3, 100, v.guess);
    FakeFileSystem fs;
    fs.files[kName] = before;
    EXPECT_NE(PatchArchive(fs, kName).reason, Reason::kStreamedLocal);
    EXPECT_EQ(fs.files[kName].bytes, before.bytes);

    const PatchOutcome dry = Repair(fs, PatchMode::kDryRun);
    EXPECT_EQ(dry.result, PatchResult::kWouldPatch);
    EXPECT_EQ(fs.files[kName].bytes, before.bytes);
    const PatchOutcome outcome = Repair(fs);
    EXPECT_EQ(outcome.repairs, dry.repairs);
    EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
    EXPECT_EQ(outcome.reason, Reason::kStreamedLocal);
    EXPECT_EQ(outcome.entries, 3u);
    ASSERT_EQ(outcome.repairs.size(), 3 * v.order.size());
    for (size_t k = 0; k < outcome.repairs.size(); ++k) {
      EXPECT_EQ(outcome.repairs[k].field, v.order[k % v.order.size()]);
      EXPECT_EQ(outcome.repairs[k].new_value, 0u);
    }
    const DirectoryCheck after = CheckDirectory(fs, kName);
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.caveat, Caveat::kNone);
    EXPECT_TRUE(after.streamed.empty());
  }
}

// Another program's change between the plan and any write stops the
// writes still to come: each is looked at first.
TEST(StreamedLocalTest, NothingIsWrittenOnceAnotherProgramChangedTheFile) {
  const FakeFileData before = Build(3, 4000, 0);
  ExpectEachWriteLooksFirst(before, kName, [](FakeFileSystem& fs) { return Repair(fs); });
}

// A header's bytes changed by another program with the file's stamp kept
// (a change within the stamp's resolution) stop the writes to it: each
// write looks again at the header it lands in.
TEST(StreamedLocalTest, AHeaderChangedInPlaceIsNotWritten) {
  const FakeFileData before = Build(3, 4000, 0);
  FakeFileSystem planner;
  planner.files[kName] = before;
  const PatchOutcome plan = Repair(planner, PatchMode::kDryRun);
  ASSERT_EQ(plan.repairs.size(), 6u);
  const int64_t last = plan.repairs[4].offset - 18;  // the last header
  bool stopped_midway = false;
  for (int look = 1;; ++look) {
    SCOPED_TRACE(look);
    FakeFileSystem fs;
    fs.files[kName] = before;
    size_t written_then = 0;
    fs.before_state = [&](FakeFileData& data, int now) {
      if (now != look) return;
      data.Set(last + 30, 'S');  // its name's first byte
      written_then = fs.writes.size();
    };
    const PatchOutcome outcome = Repair(fs);
    if (fs.states_taken <= look) break;
    if (written_then >= 4) continue;  // changed once it was written
    EXPECT_EQ(outcome.reason, Reason::kChangedMeanwhile);
    EXPECT_LE(fs.writes.size(), 4u);
    stopped_midway |= written_then > 0;
  }
  EXPECT_TRUE(stopped_midway);
}

// A power cut, whatever storage kept of the pages since the last flush,
// leaves a prefix of the plan: each reads as the fault did or as mended,
// never worse; a rerun writes the rest.
TEST(StreamedLocalTest, APowerCutLeavesAPrefixOfThePlanAndARerunFinishes) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const FakeFileData before = Build(3, 4000, v.guess);
    FakeFileSystem planner;
    planner.files[kName] = before;
    const PatchOutcome plan = Repair(planner, PatchMode::kDryRun);
    ASSERT_EQ(plan.repairs.size(), 3 * v.order.size());
    for (size_t n = 0; n <= plan.repairs.size(); ++n) {
      FakeFileSystem prefix;
      prefix.files[kName] = FirstWritten(before, plan, n);
      const DirectoryCheck check = CheckDirectory(prefix, kName);
      EXPECT_TRUE(check.problem.empty()) << n << " fields written";
      EXPECT_TRUE(check.caveat == v.caveat || check.caveat == Caveat::kNone) << n;
    }
    ExpectPowerCutsLeavePrefixes(before, kName, plan, 14,
                                 [](FakeFileSystem& fs) { return Repair(fs); });
  }
}

}  // namespace
}  // namespace zip64mend
