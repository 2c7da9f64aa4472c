#include "repair/streamed_local.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  const uint64_t directory_offset = body.size();
  body.insert(body.end(), directory.begin(), directory.end());
  const uint64_t record = body.size();
  Put(body, 0x06064B50, 4);
  Put(body, 44, 8);
  Put(body, 0x2D002D, 4);
  Put(body, 0, 8);
  Put(body, entries, 8), Put(body, entries, 8);
  Put(body, directory.size(), 8);
  Put(body, directory_offset, 8);
  const Bytes locator = Zip64LocatorBytes(static_cast<int64_t>(record));
  body.insert(body.end(), locator.begin(), locator.end());
  Put(body, 0x06054B50, 4);
  Put(body, 0, 4);
  Put(body, entries, 2), Put(body, entries, 2);
  Put(body, directory.size(), 4);
  Put(body, directory_offset, 4);
  Put(body, 0, 2);
  return FakeFileData(0, body);
}

PatchOutcome Repair(FakeFileSystem& fs, PatchMode mode = PatchMode::kWrite) {
  DirectoryCheck check;
  return PatchArchive(fs, kName, mode, &check);
}

// The plan's first `n` fields written.
FakeFileData FirstWritten(const FakeFileData& before, const PatchOutcome& plan, size_t n) {
  FakeFileData after = before;
  for (size_t k = 0; k < n; ++k)
    for (int b = 0; b < plan.repairs[k].length(); ++b)
      after.Set(plan.repairs[k].offset + b,
                static_cast<uint8_t>(plan.repairs[k].new_value >> (8 * b)));
  return after;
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
  bool stopped_midway = false;
  for (int look = 1;; ++look) {
    SCOPED_TRACE(look);
    FakeFileSystem fs;
    fs.files[kName] = before;
    size_t written_then = 0;
    fs.before_state = [&](FakeFileData& data, int now) {
      if (now != look) return;
      ++data.changes;
      written_then = fs.writes.size();
    };
    const PatchOutcome outcome = Repair(fs);
    if (fs.states_taken <= look) break;
    if (outcome.reason != Reason::kChangedMeanwhile) continue;
    EXPECT_EQ(fs.writes.size(), written_then);
    EXPECT_EQ(outcome.repairs.size(), written_then);
    stopped_midway |= written_then > 0;
  }
  EXPECT_TRUE(stopped_midway);
}

// A power cut, whatever storage kept of the pages since the last flush,
// leaves a prefix of the plan: each reads as the fault did or as mended,
// never worse; a rerun writes the rest.
TEST(StreamedLocalTest, APowerCutLeavesAPrefixOfThePlanAndARerunFinishes) {
  using Pages = CrashMode::Pages;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const FakeFileData before = Build(3, 4000, v.guess);
    FakeFileSystem planner;
    planner.files[kName] = before;
    const PatchOutcome plan = Repair(planner, PatchMode::kDryRun);
    ASSERT_EQ(plan.repairs.size(), 3 * v.order.size());
    const FakeFileData repaired = FirstWritten(before, plan, plan.repairs.size());
    for (size_t n = 0; n <= plan.repairs.size(); ++n) {
      FakeFileSystem prefix;
      prefix.files[kName] = FirstWritten(before, plan, n);
      const DirectoryCheck check = CheckDirectory(prefix, kName);
      EXPECT_TRUE(check.problem.empty()) << n << " fields written";
      EXPECT_TRUE(check.caveat == v.caveat || check.caveat == Caveat::kNone) << n;
    }
    for (int change = 0; change < 14; ++change) {
      FakeFileSystem fs;
      fs.files[kName] = before;
      fs.faults.crash_at_change = change;
      Repair(fs);
      for (const Pages kept :
           {Pages::kNone, Pages::kFirst, Pages::kLast, Pages::kAll, Pages::kRandom})
        for (const bool old : {false, true}) {
          SCOPED_TRACE("power cut before change " + std::to_string(change));
          FakeFileSystem again;
          again.files[kName] = FakeFileData(CrashImage(fs.files[kName], {kept, old, true, 3}));
          bool a_prefix = false;
          for (size_t n = 0; n <= plan.repairs.size(); ++n)
            a_prefix |= again.files[kName].bytes == FirstWritten(before, plan, n).bytes;
          EXPECT_TRUE(a_prefix);
          Repair(again);
          EXPECT_EQ(again.files[kName].bytes, repaired.bytes);
        }
    }
  }
}

}  // namespace
}  // namespace zip64mend
