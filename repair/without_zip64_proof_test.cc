// A new tail is written only where the archive proves every value it
// holds. Each case below breaks one proof in a small archive that is
// otherwise repaired; the broken one must be left byte for byte as it was.
// The same holds for bytes past an archive's end that a rerun would finish
// but that are not the tail it would write, and for a check that finds the
// repaired directory broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_without_zip64.h"
#include "repair/zip64_patch.h"
#include "zip/end_records.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "unproven.zip";
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// "a.txt", "big.bin" of 4 GiB and 64 bytes (a hole), "c.txt" past 4 GiB,
// each with a data descriptor: big.bin's stored sizes are 64.
std::vector<TestMember> MacMembers() {
  return {{"a.txt", 6}, {"big.bin", k4GiB + 64}, {"c.txt", 6}};
}

const Bytes kTimeField = ExtraField(0x5455, {1, 0x10, 0x20, 0x30, 0x40});
const Bytes kEmptyZip64Field = ExtraField(kZip64ExtraId, {});

// Small stored members without descriptors, enough to wrap the count.
std::vector<TestMember> ManyMembers(int count) {
  std::vector<TestMember> members;
  for (int k = 0; k < count; ++k)
    members.push_back({"n" + std::to_string(100000 + k).substr(1), 1, /*descriptor=*/false});
  return members;
}

struct Unproven {
  Unproven(const char* what_, std::function<SparseArchive(bool)> make_,
           std::optional<Reason> reason_ = std::nullopt)
      : what(what_), make(std::move(make_)), reason(reason_) {}
  const char* what;
  // The archive, with the fault or (as a control) without it.
  std::function<SparseArchive(bool fault)> make;
  std::optional<Reason> reason;  // where only one reason is right
};

const std::vector<Unproven>& Cases() {
  static const std::vector<Unproven> cases = {
      {"c.txt's local header and big.bin's descriptor also where big.bin would end at 64 bytes",
       [](bool fault) {
         SparseArchive zip(MacMembers());
         if (fault) {
           // Both places keep the entries in order and every size matches
           // modulo 2^32: neither is proven.
           const uint64_t early = zip.placed()[2].local - k4GiB;
           zip.Put32(early - 16, 0x08074B50);
           zip.Put32(early - 12, kTestCrc);
           zip.Put32(early - 8, 64);
           zip.Put32(early - 4, 64);
           zip.CopyLocalHeader(2, early);
         }
         return zip;
       }},
      // The size proof refuses this too (c.txt's data would end before it
      // begins); the reason must say that an entry's place is not proven.
      {"the directory lists c.txt before big.bin",
       [](bool fault) {
         SparseArchive zip(MacMembers());
         if (fault) {  // big.bin's central header and c.txt's swapped
           const std::vector<PlacedMember>& at = zip.placed();
           const Bytes from_big = BytesFrom(zip.Data(), static_cast<FilePosition>(at[1].central));
           const auto big = static_cast<std::ptrdiff_t>(at[2].central - at[1].central);
           const auto c = static_cast<std::ptrdiff_t>(zip.end_record() - at[2].central);
           Bytes swapped(from_big.begin() + big, from_big.begin() + big + c);
           swapped.insert(swapped.end(), from_big.begin(), from_big.begin() + big);
           zip.Put(at[1].central, swapped);
         }
         return zip;
       },
       Reason::kWithoutZip64Unsure},
      {"the end record counts 2 of 3 entries",
       [](bool fault) {
         SparseArchive zip(MacMembers());
         if (fault) zip.Put16(zip.end_record() + 8, 2), zip.Put16(zip.end_record() + 10, 2);
         return zip;
       }},
      {"the end record counts 2 of 65,537 entries",
       [](bool fault) {
         SparseArchive zip(ManyMembers(65537));
         if (fault) zip.Put16(zip.end_record() + 8, 2), zip.Put16(zip.end_record() + 10, 2);
         return zip;
       }},
      {"a.txt has no descriptor, and its stored size is 7 where 6 bytes follow",
       [](bool fault) {
         std::vector<TestMember> members = MacMembers();
         members[0].descriptor = false;
         SparseArchive zip(members);
         if (fault) zip.Put32(zip.placed()[0].central + 20, 7);
         return zip;
       }},
      {"an entry of 65,537 without a descriptor has a stored size 1 too long",
       [](bool fault) {
         SparseArchive zip(ManyMembers(65537));
         if (fault) zip.Put32(zip.placed()[40000].central + 20, 2);
         return zip;
       }},
      {"a.txt's descriptor has another CRC",
       [](bool fault) {
         SparseArchive zip(MacMembers());
         if (fault) zip.Put32(zip.placed()[0].descriptor + 4, kTestCrc ^ 1);
         return zip;
       }},
      {"c.txt's stored offset is 0xFFFFFFFF, a ZIP64 placeholder",
       [](bool fault) {
         std::vector<TestMember> members = MacMembers();
         // a.txt's 57 bytes, big.bin's header and name, its data and its
         // descriptor end where c.txt begins: at 2^32 - 1, or one before.
         members[1].size = kNone32 - 57 - 37 - 16 - (fault ? 0 : 1);
         SparseArchive zip(members);
         EXPECT_EQ(zip.placed()[2].local, fault ? kNone32 : kNone32 - 1);
         return zip;
       }},
      {"c.txt, past 4 GiB, already has a ZIP64 extra field",
       [](bool fault) {
         std::vector<TestMember> members = MacMembers();
         members[2].central_extra = fault ? kEmptyZip64Field : kTimeField;
         return SparseArchive(members);
       }},
      {"c.txt's ZIP64 extra field follows another",
       [](bool fault) {
         std::vector<TestMember> members = MacMembers();
         members[2].central_extra = kTimeField;
         if (fault)
           members[2].central_extra.insert(members[2].central_extra.end(), kEmptyZip64Field.begin(),
                                           kEmptyZip64Field.end());
         return SparseArchive(members);
       }},
  };
  return cases;
}

void ExpectSame(const FakeFileData& now, const FakeFileData& before) {
  ASSERT_EQ(now.size(), before.size());
  EXPECT_EQ(now.head, before.head);
  EXPECT_EQ(now.origin, before.origin);
  EXPECT_EQ(now.bytes, before.bytes);
}

TEST(WithoutZip64ProofTest, AnArchiveThatDoesNotProveItsValuesIsLeftAsItWas) {
  for (const Unproven& c : Cases()) {
    SCOPED_TRACE(c.what);
    FakeFileSystem control;
    control.files[kName] = c.make(false).Data();
    const PatchOutcome repaired = PatchArchive(control, kName);
    ASSERT_EQ(repaired.result, PatchResult::kPatchOk) << "without the fault it is repaired";
    ASSERT_EQ(repaired.reason, Reason::kAppendedTail);

    FakeFileSystem fs;
    fs.files[kName] = c.make(true).Data();
    const FakeFileData before = fs.files[kName];
    const PatchOutcome outcome = PatchArchive(fs, kName);
    EXPECT_NE(outcome.result, PatchResult::kPatchOk);
    if (c.reason) {
      EXPECT_EQ(outcome.reason, *c.reason);
    }
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_TRUE(fs.truncates.empty());
    ExpectSame(fs.files[kName], before);
  }
}

TEST(WithoutZip64ProofTest, ExactlyTheLimitOfEntriesIsPastIt) {
  // 65,536 entries: the end record counts 0, and readers that trust it
  // find none.
  FakeFileSystem fs;
  SparseArchive zip(ManyMembers(65536));
  fs.files[kName] = zip.Data();
  const PatchOutcome outcome = PatchArchive(fs, kName);
  ASSERT_EQ(outcome.result, PatchResult::kPatchOk);
  EXPECT_EQ(outcome.entries, 65536u);
  const Bytes tail = BytesFrom(fs.files[kName], static_cast<FilePosition>(zip.size()));
  const uint8_t* record =
      tail.data() + tail.size() - kEocdFixedSize - kLocatorSize - kZip64EndRecordSize;
  const Zip64EndRecord decoded = DecodeZip64EndRecord(record, kZip64EndRecordSize);
  ASSERT_TRUE(decoded.signature);
  EXPECT_EQ(decoded.entries, 65536u);
}

// A --check finds the directory as repaired broken (a.txt's extra field runs
// past the header's): the reason says nothing was written, and nothing is.
TEST(WithoutZip64ProofTest, ACheckThatFindsTheDirectoryBrokenHoldsTheTailBack) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    std::vector<TestMember> members = MacMembers();
    members[0].central_extra = kTimeField;
    if (broken) members[0].central_extra[2] = 9;  // 5 bytes follow
    FakeFileSystem fs;
    fs.files[kName] = SparseArchive(members).Data();
    const FakeFileData before = fs.files[kName];
    DirectoryCheck check;
    const PatchOutcome outcome = PatchArchive(fs, kName, PatchMode::kWrite, &check);
    EXPECT_EQ(check.sound, !broken) << check.problem;
    if (!broken) {
      EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
      continue;
    }
    EXPECT_EQ(outcome.reason, Reason::kDirectoryBroken);
    EXPECT_NE(outcome.result, PatchResult::kPatchOk);
    EXPECT_TRUE(fs.writes.empty());
    ExpectSame(fs.files[kName], before);
  }
}

// Bytes past the archive's end that look like the tail begun, but are not
// what the repair would write there, are another's: a rerun leaves them.
// The repair writes the records first, their commit byte (the ZIP64 end
// record signature's last) 0, then the directory, then that byte.
struct Begun {
  const char* what;
  // Gives the bytes after the hole their state; `tail`, `records` and
  // `commit` are indices in them.
  std::function<void(Bytes& bytes, size_t tail, size_t records, size_t commit)> state;
  bool ours;  // a state the repair's own writes leave
};

void ZeroFrom(Bytes& bytes, size_t from, size_t to) {
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
}

const Begun kBegun[] = {
    {"the records written, the directory not yet",
     [](Bytes& b, size_t tail, size_t records, size_t commit) {
       ZeroFrom(b, tail, records), b[commit] = 0;
     },
     true},
    {"all but the commit byte", [](Bytes& b, size_t, size_t, size_t commit) { b[commit] = 0; },
     true},
    {"the records' first 10 bytes",
     [](Bytes& b, size_t tail, size_t records, size_t commit) {
       ZeroFrom(b, tail, records), b[commit] = 0, b.resize(records + 10);
     },
     true},
    {"all but the commit byte, the first name in the new directory 'z...'",
     [](Bytes& b, size_t tail, size_t, size_t commit) {
       b[commit] = 0, b[tail + kCentralHeaderSize] = 'z';
     },
     false},
    {"the commit byte written, the directory not",
     [](Bytes& b, size_t tail, size_t records, size_t) { ZeroFrom(b, tail, records); }, false},
    {"the records' first 10 bytes, the commit byte among them written",
     [](Bytes& b, size_t tail, size_t records, size_t) {
       ZeroFrom(b, tail, records), b.resize(records + 10);
     },
     false},
};

TEST(WithoutZip64ProofTest, ATailBegunIsFinishedOnlyWhereItsBytesAreTheRepairs) {
  // A tail that lies in the window a rerun reads, and one much longer.
  for (const SparseArchive& zip :
       {SparseArchive(MacMembers()), SparseArchive(ManyMembers(65537))}) {
    FakeFileSystem clean;
    clean.files[kName] = zip.Data();
    ASSERT_EQ(PatchArchive(clean, kName).result, PatchResult::kPatchOk);
    const FakeFileData repaired = clean.files[kName];
    const auto tail = static_cast<size_t>(zip.size() - static_cast<uint64_t>(repaired.origin));
    const size_t records =
        repaired.bytes.size() - (kEocdFixedSize + kLocatorSize + kZip64EndRecordSize);
    const size_t commit = records + 3;
    ASSERT_EQ(repaired.bytes[commit], 0x06);
    for (const Begun& b : kBegun) {
      SCOPED_TRACE(std::to_string(zip.placed().size()) + " entries, " + b.what);
      FakeFileSystem fs;
      fs.files[kName] = repaired;
      b.state(fs.files[kName].bytes, tail, records, commit);
      const FakeFileData before = fs.files[kName];
      const PatchOutcome outcome = PatchArchive(fs, kName);
      if (b.ours) {
        EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
        EXPECT_EQ(fs.files[kName].bytes, repaired.bytes);
        continue;
      }
      EXPECT_NE(outcome.result, PatchResult::kPatchOk);
      EXPECT_TRUE(fs.writes.empty());
      EXPECT_TRUE(fs.truncates.empty());
      ExpectSame(fs.files[kName], before);
    }
  }
}

}  // namespace
}  // namespace zip64mend
