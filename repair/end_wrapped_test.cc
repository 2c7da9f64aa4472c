#include "repair/end_wrapped.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "repair/in_place.h"
#include "repair/in_place_test_support.h"
#include "repair/zip64_patch.h"
#include "testing/fake_file_system.h"
#include "testing/test_archive.h"
#include "words/result_line.h"
#include "zip/without_zip64.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "dotnet.zip";
constexpr uint64_t k5GiB = uint64_t{5} << 30;

// An archive as a .NET writer lays one out: `small` empty stored entries,
// after a stored entry of 5 GiB of zeros (a hole) where `past_4gib`; ZIP64
// records with the true values and an end record holding each modulo its
// width. `extensible` bytes in the ZIP64 end record move the end record
// onto another page.
struct DotNet {
  int small = 0;
  bool past_4gib = false;
  size_t extensible = 0;
  // The end record's fields as written: the true values cut to 16 or 32
  // bits unless set here.
  std::optional<uint64_t> on_disk = {}, entries = {}, size = {}, offset = {};
  std::optional<uint64_t> zip64_entries = {};  // the ZIP64 record's count
};

FakeFileData Build(const DotNet& d) {
  Bytes head, body, directory;
  uint64_t at = 0;
  const auto central = [&](const std::string& name, uint64_t data, uint64_t offset) {
    Bytes extra;
    if (data >= k4GiB) Put(extra, data, 8), Put(extra, data, 8);
    if (offset >= k4GiB) Put(extra, offset, 8);
    Put(directory, 0x02014B50, 4);
    Put(directory, 0x2D002D, 4);
    Put(directory, 0, 12);  // flags, method, time, date, CRC
    Put(directory, data >= k4GiB ? kNone32 : data, 4);
    Put(directory, data >= k4GiB ? kNone32 : data, 4);
    Put(directory, name.size(), 2);
    Put(directory, extra.empty() ? 0 : extra.size() + 4, 2);
    Put(directory, 0, 8);  // comment, disk, attributes
    Put(directory, 0, 2);
    Put(directory, offset >= k4GiB ? kNone32 : offset, 4);
    directory.insert(directory.end(), name.begin(), name.end());
    if (!extra.empty()) {
      Put(directory, 1, 2);
      Put(directory, extra.size(), 2);
      directory.insert(directory.end(), extra.begin(), extra.end());
    }
  };
  const auto local = [&](Bytes& out, const std::string& name, uint64_t data) {
    Put(out, 0x04034B50, 4);
    Put(out, 45, 2);
    Put(out, 0, 12);
    Put(out, data >= k4GiB ? kNone32 : data, 4);
    Put(out, data >= k4GiB ? kNone32 : data, 4);
    Put(out, name.size(), 2);
    Put(out, data >= k4GiB ? 20 : 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    if (data >= k4GiB) Put(out, 0x100001, 4), Put(out, data, 8), Put(out, data, 8);
  };
  int entries = d.small;
  if (d.past_4gib) {
    local(head, "big.bin", k5GiB);
    central("big.bin", k5GiB, 0);
    at = head.size() + k5GiB;
    ++entries;
  }
  for (int k = 0; k < d.small; ++k) {
    const std::string name = "e/" + std::to_string(k);
    central(name, 0, at + body.size());
    local(body, name, 0);
  }
  const uint64_t directory_offset = at + body.size();
  body.insert(body.end(), directory.begin(), directory.end());
  const uint64_t record = at + body.size();
  const uint64_t count = d.zip64_entries.value_or(static_cast<uint64_t>(entries));
  Put(body, 0x06064B50, 4);
  Put(body, 44 + d.extensible, 8);
  Put(body, 0x2D002D, 4);
  Put(body, 0, 8);
  Put(body, count, 8);
  Put(body, count, 8);
  Put(body, directory.size(), 8);
  Put(body, directory_offset, 8);
  body.insert(body.end(), d.extensible, 0);
  const Bytes locator = Zip64LocatorBytes(static_cast<int64_t>(record));
  body.insert(body.end(), locator.begin(), locator.end());
  Put(body, 0x06054B50, 4);
  Put(body, 0, 4);
  Put(body, d.on_disk.value_or(count & kNone16), 2);
  Put(body, d.entries.value_or(count & kNone16), 2);
  Put(body, d.size.value_or(directory.size() & kNone32), 4);
  Put(body, d.offset.value_or(directory_offset & kNone32), 4);
  Put(body, 0, 2);
  if (!d.past_4gib) return FakeFileData(0, body);
  return FakeFileData(static_cast<FilePosition>(at), body, head);
}

FilePosition EndRecordAt(const FakeFileData& archive) { return archive.size() - kEocdFixedSize; }

// The extensible bytes that put a page boundary `into` bytes into the
// end record of the archive `d` otherwise makes.
size_t BoundaryInto(DotNet d, int into) {
  d.extensible = 0;
  const FilePosition field = EndRecordAt(Build(d)) + into;
  return static_cast<size_t>((kStoragePage - field % kStoragePage) % kStoragePage);
}

struct WrappedCase {
  const char* what;
  DotNet archive;
  std::vector<RepairedField> written;  // empty: nothing may be
};
void PrintTo(const WrappedCase& c, std::ostream* os) { *os << c.what; }

std::string CaseName(const testing::TestParamInfo<WrappedCase>& param) {
  std::string name;
  for (const char* p = param.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

using F = RepairedField;
constexpr int kPast16 = 65537;

// A straddling count: the boundary falls between entries on disk's bytes.
DotNet Straddling() {
  DotNet d{kPast16};
  d.extensible = BoundaryInto(d, 9);
  return d;
}

DotNet With(DotNet d, void (*set)(DotNet&)) {
  set(d);
  return d;
}

class WrappedEndTest : public testing::TestWithParam<WrappedCase> {};

TEST_P(WrappedEndTest, SetsOnlyTheWrappedFieldsAndOnlyWhereTheDirectoryHolds) {
  const WrappedCase& c = GetParam();
  const FakeFileData before = Build(c.archive);
  FakeFileSystem fs;
  fs.files[kName] = before;
  DirectoryCheck check;
  const PatchOutcome outcome = PatchArchive(fs, kName, PatchMode::kWrite, &check);
  const FilePosition end = EndRecordAt(before);
  if (c.written.empty()) {
    EXPECT_EQ(outcome.reason, Reason::kRecordsDisagree);
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_EQ(fs.files[kName].bytes, before.bytes);
    return;
  }
  EXPECT_EQ(ResultLine(outcome, kName), std::string("Patch OK: ") + kName);
  EXPECT_EQ(outcome.reason, Reason::kEndWrapped);
  EXPECT_TRUE(check.Holds() && check.problem.empty()) << check.problem;
  ASSERT_EQ(outcome.repairs.size(), c.written.size());
  for (size_t k = 0; k < c.written.size(); ++k) {
    const FieldRepair& repair = outcome.repairs[k];
    EXPECT_EQ(repair.field, c.written[k]);
    EXPECT_EQ(repair.new_value, repair.length() == 2 ? kNone16 : kNone32);
    ASSERT_EQ(fs.writes[k].offset, repair.offset);
    EXPECT_EQ(fs.writes[k].bytes, Bytes(static_cast<size_t>(repair.length()), 0xFF));
    EXPECT_GE(repair.offset, end + 8);
    EXPECT_LE(repair.offset + repair.length(), end + 20);
  }
  EXPECT_EQ(fs.writes.size(), c.written.size());
  // Mended: a rerun finds the records agree and the archive sound.
  const PatchOutcome rerun = PatchArchive(fs, kName);
  EXPECT_EQ(rerun.reason, Reason::kSound);
  EXPECT_EQ(fs.writes.size(), c.written.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WrappedEndTest,
    testing::Values(
        WrappedCase{"counts modulo 65,536", {kPast16}, {F::kEndEntriesOnDisk, F::kEndEntries}},
        WrappedCase{"one count already left to ZIP64",
                    With({kPast16}, [](DotNet& d) { d.on_disk = kNone16; }), {F::kEndEntries}},
        WrappedCase{"offset modulo 2^32", {2, true}, {F::kEndDirectoryOffset}},
        WrappedCase{"counts and offset, the offset on the next page",
                    With({kPast16, true},
                         [](DotNet& d) { d.extensible = BoundaryInto(d, 12); }),
                    {F::kEndEntriesOnDisk, F::kEndEntries, F::kEndDirectoryOffset}},
        // Near misses stay as they were.
        WrappedCase{"a count that is not the true one modulo 65,536",
                    With({kPast16}, [](DotNet& d) { d.entries = 2; d.on_disk = 2; }), {}},
        WrappedCase{"a true count that fits, stored otherwise",
                    With({3}, [](DotNet& d) { d.entries = 2; d.on_disk = 2; }), {}},
        WrappedCase{"a directory that does not hold the ZIP64 count",
                    With({kPast16}, [](DotNet& d) { d.zip64_entries = kPast16 + 65536; }), {}},
        WrappedCase{"an offset off by one more than 2^32",
                    With({2, true},
                         [](DotNet& d) { d.offset = ((k5GiB + 200) & kNone32) + 1; }),
                    {}},
        WrappedCase{"a count across a page boundary", Straddling(), {}}),
    CaseName);

TEST(WrappedEndTest, ADryRunAndTheCheckShowThePlanAndWriteNothing) {
  FakeFileSystem fs;
  fs.files[kName] = Build({kPast16, true});
  DirectoryCheck check;
  const PatchOutcome dry = PatchArchive(fs, kName, PatchMode::kDryRun, &check);
  EXPECT_EQ(ResultLine(dry, kName), std::string("Would patch: ") + kName);
  EXPECT_EQ(dry.reason, Reason::kEndWrapped);
  EXPECT_EQ(dry.entries, uint64_t{kPast16} + 1);
  EXPECT_EQ(dry.repairs.size(), 3u);
  EXPECT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.entries, uint64_t{kPast16} + 1);
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_TRUE(CheckDirectory(fs, kName).sound);
}

// Another program's change between the plan and any write stops the
// writes still to come: each is looked at first.
TEST(WrappedEndTest, NothingIsWrittenOnceAnotherProgramChangedTheFile) {
  const FakeFileData before = Build({kPast16, true});
  ExpectEachWriteLooksFirst(before, kName,
                            [](FakeFileSystem& fs) { return PatchArchive(fs, kName); });
}

// A power cut before any change, whatever storage kept of the pages since
// the last flush, leaves the plan's first fields written and no others (an
// order readers take at each step as well as before), and a rerun writes
// the rest.
TEST(WrappedEndTest, APowerCutLeavesTheFirstFieldsOfThePlanAndARerunFinishes) {
  for (const bool next_page : {false, true}) {
    DotNet d{kPast16, true};
    if (next_page) d.extensible = BoundaryInto(d, 12);
    const FakeFileData before = Build(d);
    FakeFileSystem planner;
    planner.files[kName] = before;
    const PatchOutcome plan = PatchArchive(planner, kName, PatchMode::kDryRun);
    ASSERT_EQ(plan.repairs.size(), 3u);
    SCOPED_TRACE(next_page ? "a page boundary at the offset" : "no page boundary");
    ExpectPowerCutsLeavePrefixes(before, kName, plan, 8,
                                 [](FakeFileSystem& fs) { return PatchArchive(fs, kName); });
  }
}

}  // namespace
}  // namespace zip64mend
