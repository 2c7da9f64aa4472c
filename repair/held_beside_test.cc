#include "repair/held_beside.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/in_place_test_support.h"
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
  PutZip64Directory(body, directory, static_cast<uint64_t>(entries));
  return FakeFileData(0, body);
}

PatchOutcome Repair(FakeFileSystem& fs, PatchMode mode = PatchMode::kWrite,
                    DirectoryCheck* check = nullptr) {
  DirectoryCheck own;
  return PatchArchive(fs, kName, mode, check != nullptr ? check : &own);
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
  ExpectEachWriteLooksFirst(before, kName, [](FakeFileSystem& fs) { return Repair(fs); });
}

// A power cut before any change, whatever storage kept of the pages since
// the last flush, leaves a prefix of the plan, which the check finds as
// sound as before; a rerun writes the rest. The comments put the headers
// on pages of their own.
TEST(HeldBesideTest, APowerCutLeavesAPrefixOfThePlanAndARerunFinishes) {
  const FakeFileData before = Build(3, 3000);
  FakeFileSystem planner;
  planner.files[kName] = before;
  const PatchOutcome plan = Repair(planner, PatchMode::kDryRun);
  ASSERT_EQ(plan.repairs.size(), 9u);
  for (size_t n = 0; n <= plan.repairs.size(); ++n) {
    FakeFileSystem prefix;
    prefix.files[kName] = FirstWritten(before, plan, n);
    EXPECT_TRUE(CheckDirectory(prefix, kName).sound) << n << " fields written";
  }
  ExpectPowerCutsLeavePrefixes(before, kName, plan, 12,
                               [](FakeFileSystem& fs) { return Repair(fs); });
}

}  // namespace
}  // namespace zip64mend
