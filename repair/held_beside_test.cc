#include "repair/held_beside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/zip64_patch.h"
#include "testing/fake_file_system.h"
#include "testing/test_archive.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "client.zip";

// A ZIP64 archive of `entries` empty stored entries whose central headers
// keep their sizes and offset while their ZIP64 fields hold them too, as
// client-zip does; each header's comment of `comment` bytes spreads the
// headers over pages.
FakeFileData Build(int entries, size_t comment) {
  Bytes body, directory;
  for (int k = 0; k < entries; ++k) {
    const std::string name = "e/" + std::to_string(k);
    const uint64_t offset = body.size();
    Put(body, 0x04034B50, 4);
    Put(body, 45, 2);
    Put(body, 0, 20);  // flags, method, time, date, CRC, sizes
    Put(body, name.size(), 2);
    Put(body, 0, 2);
    body.insert(body.end(), name.begin(), name.end());
    Put(directory, 0x02014B50, 4);
    Put(directory, 0x2D002D, 4);
    Put(directory, 0, 20);  // flags, method, time, date, CRC, sizes
    Put(directory, name.size(), 2);
    Put(directory, 28, 2);
    Put(directory, comment, 2);
    Put(directory, 0, 8);  // disk, attributes
    Put(directory, offset, 4);
    directory.insert(directory.end(), name.begin(), name.end());
    Put(directory, 0x180001, 4);
    Put(directory, 0, 8), Put(directory, 0, 8), Put(directory, offset, 8);
    directory.insert(directory.end(), comment, 'c');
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

PatchOutcome Repair(FakeFileSystem& fs, PatchMode mode = PatchMode::kWrite,
                    DirectoryCheck* check = nullptr) {
  DirectoryCheck own;
  return PatchArchive(fs, kName, mode, check != nullptr ? check : &own);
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

// With or without the check (the look at a sound ZIP64 archive's
// directory finds them too): every header's three fields, in order, and
// the archive is then sound without the warning.
TEST(HeldBesideTest, EachHeaderLeavesItsFieldsToZip64WithOrWithoutTheCheck) {
  const FakeFileData before = Build(3, 0);
  FakeFileSystem bare;
  bare.files[kName] = before;
  const PatchOutcome unchecked = PatchArchive(bare, kName);
  EXPECT_EQ(unchecked.result, PatchResult::kPatchOk);
  EXPECT_EQ(unchecked.reason, Reason::kHeldBeside);
  EXPECT_EQ(unchecked.repairs.size(), 9u);
  EXPECT_TRUE(CheckDirectory(bare, kName).sound);
  EXPECT_EQ(CheckDirectory(bare, kName).caveat, Caveat::kNone);

  FakeFileSystem fs;
  fs.files[kName] = before;
  DirectoryCheck check;
  const PatchOutcome outcome = Repair(fs, PatchMode::kWrite, &check);
  EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
  EXPECT_EQ(outcome.reason, Reason::kHeldBeside);
  EXPECT_EQ(outcome.entries, 3u);
  ASSERT_EQ(outcome.repairs.size(), 9u);
  const RepairedField order[] = {RepairedField::kCentralUncompressed,
                                 RepairedField::kCentralCompressed, RepairedField::kCentralOffset};
  for (size_t k = 0; k < outcome.repairs.size(); ++k) {
    EXPECT_EQ(outcome.repairs[k].field, order[k % 3]);
    EXPECT_EQ(outcome.repairs[k].new_value, kNone32);
  }
  EXPECT_TRUE(check.sound);
  EXPECT_EQ(check.caveat, Caveat::kNone);
  const DirectoryCheck after = CheckDirectory(fs, kName);
  EXPECT_TRUE(after.sound);
  EXPECT_EQ(after.caveat, Caveat::kNone);
  EXPECT_TRUE(after.held.empty());
}

// Another program's change between the plan and any write stops the
// writes still to come: each is looked at first.
TEST(HeldBesideTest, NothingIsWrittenOnceAnotherProgramChangedTheFile) {
  const FakeFileData before = Build(3, 3000);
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

// A power cut before any change, whatever storage kept of the pages since
// the last flush, leaves a prefix of the plan, which the check finds as
// sound as before; a rerun writes the rest. The comments put the headers
// on pages of their own.
TEST(HeldBesideTest, APowerCutLeavesAPrefixOfThePlanAndARerunFinishes) {
  using Pages = CrashMode::Pages;
  const FakeFileData before = Build(3, 3000);
  FakeFileSystem planner;
  planner.files[kName] = before;
  const PatchOutcome plan = Repair(planner, PatchMode::kDryRun);
  ASSERT_EQ(plan.repairs.size(), 9u);
  const FakeFileData repaired = FirstWritten(before, plan, plan.repairs.size());
  for (size_t n = 0; n <= plan.repairs.size(); ++n) {
    FakeFileSystem prefix;
    prefix.files[kName] = FirstWritten(before, plan, n);
    EXPECT_TRUE(CheckDirectory(prefix, kName).sound) << n << " fields written";
  }
  for (int change = 0; change < 12; ++change) {
    FakeFileSystem fs;
    fs.files[kName] = before;
    fs.faults.crash_at_change = change;
    Repair(fs);
    for (const Pages kept : {Pages::kNone, Pages::kFirst, Pages::kLast, Pages::kAll,
                             Pages::kRandom})
      for (const bool old : {false, true}) {
        SCOPED_TRACE("power cut before change " + std::to_string(change) + ", pages " +
                     std::to_string(static_cast<int>(kept)) + (old ? ", old" : ", zeros"));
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

}  // namespace
}  // namespace zip64mend
