// The repair that appends a new tail, on the in-memory file system: a
// sparse archive past 4 GiB laid out as macOS Archive Utility writes one.
// A failed write leaves the file as it was; a power cut after any number
// of the tail's bytes, then a rerun, leaves it repaired; a second run
// writes nothing.
#include "repair/append_tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "mac.zip";
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint32_t kCrc = 0x1234ABCD;  // stored entries: no CRC is computed

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

struct Member {
  std::string name;
  uint64_t size;
  uint64_t offset = 0;
};

// A local header with bit 3 and zero sizes, the name, and after `size`
// bytes of data its descriptor with the 32-bit sizes.
std::vector<uint8_t> LocalHeader(const Member& m) {
  std::vector<uint8_t> out;
  Put(out, 0x04034B50, 4);
  Put(out, 20, 2), Put(out, 0x0008, 2), Put(out, 0, 2), Put(out, 0, 4);
  Put(out, 0, 4), Put(out, 0, 4), Put(out, 0, 4);
  Put(out, m.name.size(), 2), Put(out, 0, 2);
  out.insert(out.end(), m.name.begin(), m.name.end());
  return out;
}
std::vector<uint8_t> Descriptor(const Member& m) {
  std::vector<uint8_t> out;
  Put(out, 0x08074B50, 4), Put(out, kCrc, 4), Put(out, m.size, 4), Put(out, m.size, 4);
  return out;
}

// "a.txt" (6 bytes), "big.bin" (5 GiB of zeros, a hole), "c.txt" (6
// bytes, past 4 GiB), the directory past 4 GiB; every offset, size and
// the directory's place stored modulo 2^32.
FakeFileData MacArchive(size_t comment = 0) {
  std::vector<Member> members = {{"a.txt", 6}, {"big.bin", 5 * (uint64_t{1} << 30)}, {"c.txt", 6}};
  FakeFileData file;
  std::vector<uint8_t>* out = &file.head;
  uint64_t at = 0;
  for (Member& m : members) {
    m.offset = at;
    const std::vector<uint8_t> header = LocalHeader(m);
    out->insert(out->end(), header.begin(), header.end());
    at += header.size() + m.size;
    if (m.size < 100) {
      out->insert(out->end(), static_cast<size_t>(m.size), 'x');
    } else {  // the data is a hole: what follows it is kept from `origin` on
      file.origin = static_cast<FilePosition>(at);
      out = &file.bytes;
    }
    const std::vector<uint8_t> descriptor = Descriptor(m);
    out->insert(out->end(), descriptor.begin(), descriptor.end());
    at += descriptor.size();
  }
  const uint64_t directory = at;
  for (const Member& m : members) {
    Put(*out, 0x02014B50, 4), Put(*out, 0x0314, 2), Put(*out, 20, 2), Put(*out, 0x0008, 2);
    Put(*out, 0, 2), Put(*out, 0, 4), Put(*out, kCrc, 4), Put(*out, m.size, 4), Put(*out, m.size, 4);
    Put(*out, m.name.size(), 2), Put(*out, 0, 2), Put(*out, 0, 2), Put(*out, 0, 2), Put(*out, 0, 2);
    Put(*out, 0x81A40000u, 4), Put(*out, m.offset % k4GiB, 4);
    out->insert(out->end(), m.name.begin(), m.name.end());
  }
  const uint64_t size = file.origin + out->size() - directory;
  Put(*out, 0x06054B50, 4), Put(*out, 0, 4), Put(*out, 3, 2), Put(*out, 3, 2);
  Put(*out, size, 4), Put(*out, directory % k4GiB, 4), Put(*out, comment, 2);
  out->insert(out->end(), comment, 'c');
  return file;
}

// The file's bytes from `from` to its end.
std::vector<uint8_t> From(const FakeFileData& file, FilePosition from) {
  std::vector<uint8_t> out;
  for (FilePosition k = from; k < file.size(); ++k) out.push_back(file.At(k));
  return out;
}

// The archive `before`, a repair cut by a power cut after `cut` bytes
// written, then a rerun: the rerun's outcome.
PatchOutcome CutThenRerun(FakeFileSystem& fs, const FakeFileData& before, size_t cut) {
  fs.files[kName] = before;
  fs.faults = {};
  fs.faults.write_budget = static_cast<int64_t>(cut);
  EXPECT_EQ(PatchArchive(fs, kName).result, PatchResult::kWriteError);
  fs.faults = {};
  fs.reads.clear();
  fs.writes.clear();
  return PatchArchive(fs, kName);
}

class AppendTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.files[kName] = MacArchive();
    before_ = fs_.files[kName];
    FakeFileSystem clean;
    clean.files[kName] = MacArchive();
    const PatchOutcome outcome = PatchArchive(clean, kName);
    ASSERT_EQ(outcome.result, PatchResult::kPatchOk);
    ASSERT_EQ(outcome.reason, Reason::kAppendedTail);
    ASSERT_EQ(outcome.entries_past, 1u);
    repaired_ = clean.files[kName];
  }
  const FakeFileData& now() { return fs_.files[kName]; }
  // The file is the archive as written, byte for byte where it has bytes.
  void ExpectAsBefore() {
    ASSERT_EQ(now().size(), before_.size());
    EXPECT_EQ(now().head, before_.head);
    EXPECT_EQ(From(now(), before_.origin), From(before_, before_.origin));
  }
  void ExpectRepaired() {
    ASSERT_EQ(now().size(), repaired_.size());
    EXPECT_EQ(now().head, repaired_.head);
    EXPECT_EQ(From(now(), before_.origin), From(repaired_, before_.origin));
  }

  FakeFileSystem fs_;
  FakeFileData before_;
  FakeFileData repaired_;
};

TEST_F(AppendTailTest, TheTailGoesAfterTheEndAndASecondRunWritesNothing) {
  const std::vector<uint8_t> old_end = From(before_, before_.origin);
  const std::vector<uint8_t> new_end = From(repaired_, before_.origin);
  // Three headers and their names; ZIP64 fields for big.bin's sizes and
  // c.txt's offset; the records.
  EXPECT_EQ(new_end.size(), old_end.size() + 3 * 46 + 5 + 7 + 5 + (4 + 16) + (4 + 8) + 98);
  EXPECT_TRUE(std::equal(old_end.begin(), old_end.end(), new_end.begin()))
      << "every byte before the old end stays";
  EXPECT_EQ(repaired_.head, before_.head);
  fs_.files[kName] = repaired_;
  DirectoryCheck check;
  const PatchOutcome again = PatchArchive(fs_, kName, PatchMode::kWrite, &check);
  EXPECT_EQ(again.result, PatchResult::kSignature2NotFound);
  EXPECT_EQ(again.reason, Reason::kSound);
  EXPECT_TRUE(check.sound) << check.problem;
  EXPECT_TRUE(fs_.writes.empty());
}

TEST_F(AppendTailTest, ALargeEntrysDataIsNotRead) {
  ASSERT_EQ(PatchArchive(fs_, kName).result, PatchResult::kPatchOk);
  // big.bin's 5 GiB, from after its local header and name to its
  // descriptor, the file's last bytes (the window) aside: only the looks
  // for a local header 4 GiB from its place fall inside them, each its
  // header and name (a.txt's with big.bin's after it).
  const auto data_start = static_cast<FilePosition>(2 * 30 + 5 + 7 + 6 + 16);
  uint64_t inside = 0;
  for (const FakeTransfer& read : fs_.reads) {
    const auto end = read.offset + static_cast<FilePosition>(read.bytes.size());
    if (read.offset >= data_start && read.offset < before_.origin && end != before_.size())
      inside += read.bytes.size();
  }
  EXPECT_GT(inside, 0u);
  EXPECT_LT(inside, 1024u);
}

TEST_F(AppendTailTest, AFailedWriteLeavesTheFileAsItWas) {
  for (const int call : {0, 1}) {  // the records, the directory
    SCOPED_TRACE(call);
    fs_.files[kName] = before_;
    fs_.faults.write_status = 28;  // ENOSPC
    fs_.faults.fail_write_call = call;
    const PatchOutcome outcome = PatchArchive(fs_, kName);
    EXPECT_EQ(outcome.result, PatchResult::kWriteError);
    EXPECT_EQ(outcome.write_status, 28);
    ExpectAsBefore();
    // The cut back is on storage too, whatever a power cut now takes.
    fs_.files[kName] = FakeFileData(CrashImage(now(), {CrashMode::Pages::kNone, true, false}));
    ExpectAsBefore();
  }
}

// Another program at work on the archive at each moment the repair looks
// at it (before each step, and right after each write): it appends, or it
// rewrites the archive whole. The repair writes nothing more once the file
// changed (Write error 116), and the other program's bytes stay.
TEST_F(AppendTailTest, AFileChangedMeanwhileGetsNoMoreWrites) {
  const std::vector<uint8_t> appended(1 << 20, 'a');
  FakeFileData rewritten = MacArchive(7);
  rewritten.head[40] ^= 1;
  for (int look = 1;; ++look) {
    for (const bool rewrite : {false, true}) {
      SCOPED_TRACE("look " + std::to_string(look) + (rewrite ? ", rewritten" : ", appended"));
      FakeFileSystem fs;
      fs.files[kName] = before_;
      fs.before_state = [&](FakeFileData& file, int at) {
        if (at != look) return;
        if (rewrite) {
          file = rewritten;
        } else {
          file.bytes.insert(file.bytes.end(), appended.begin(), appended.end());
        }
        ++file.changes;
      };
      const PatchOutcome outcome = PatchArchive(fs, kName);
      const FakeFileData& left = fs.files[kName];
      // Only a change after the last write can come too late to be seen.
      const bool late = look + 1 == fs.states_taken;
      if (!late) {
        EXPECT_EQ(outcome.result, PatchResult::kWriteError);
        EXPECT_EQ(outcome.write_status, kChangedStatus);
        EXPECT_EQ(outcome.reason, Reason::kChangedMeanwhile);
      }
      if (rewrite) {
        EXPECT_EQ(left.head, rewritten.head);
        EXPECT_EQ(From(left, rewritten.origin), From(rewritten, rewritten.origin));
      } else {
        EXPECT_EQ(left.head, before_.head);
        const auto bytes = From(left, before_.origin);
        const auto old_bytes = From(before_, before_.origin);
        ASSERT_GE(bytes.size(), old_bytes.size() + appended.size());
        EXPECT_TRUE(std::equal(old_bytes.begin(), old_bytes.end(), bytes.begin()));
        EXPECT_TRUE(std::equal(appended.begin(), appended.end(), bytes.end() - appended.size()))
            << "the appended bytes stay";
      }
    }
    FakeFileSystem clean;
    clean.files[kName] = before_;
    PatchArchive(clean, kName);
    if (look + 1 >= clean.states_taken) break;
  }
}

// A full disk fails the write while another program appends: the cut
// back takes back only the repair's own bytes.
TEST_F(AppendTailTest, ACutBackKeepsAnotherProgramsBytes) {
  for (const int call : {0, 1}) {  // the records, the directory
    SCOPED_TRACE(call);
    FakeFileSystem fs;
    fs.files[kName] = before_;
    fs.faults.write_status = 28;  // ENOSPC
    fs.faults.fail_write_call = call;
    const std::vector<uint8_t> appended(2 << 20, 'a');
    fs.before_change = [&](FakeFileData& file, int change) {
      if (change != 2 * call) return;  // inside the failing write
      file.bytes.insert(file.bytes.end(), appended.begin(), appended.end());
      ++file.changes;
    };
    const PatchOutcome outcome = PatchArchive(fs, kName);
    EXPECT_EQ(outcome.result, PatchResult::kWriteError);
    const auto bytes = From(fs.files[kName], before_.origin);
    ASSERT_GE(bytes.size(), appended.size());
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), bytes.end() - appended.size()));
  }
}

// Bytes after the end that no power cut in this repair's write can leave
// (a tail whose directory another program changed) are not written over:
// the reason says how many follow the archive's end, which stays as it is.
TEST_F(AppendTailTest, ATailNotItsOwnIsToldAsBytesAfterTheEnd) {
  FakeFileData changed = repaired_;
  const FilePosition end = before_.size();
  changed.Set(end + 46, 'z');  // the first name in the new directory
  const FilePosition commit = changed.size() - 98 + 3;
  changed.Set(commit, 0);
  fs_.files[kName] = changed;
  const PatchOutcome outcome = PatchArchive(fs_, kName);
  EXPECT_EQ(outcome.result, PatchResult::kSignatureNotFound);
  EXPECT_EQ(outcome.reason, Reason::kWithoutZip64);
  EXPECT_EQ(outcome.archive_end, end);
  EXPECT_EQ(outcome.trailing, changed.size() - end);
  EXPECT_TRUE(fs_.writes.empty());
}

TEST_F(AppendTailTest, APowerCutAfterAnyByteIsFinishedByARerun) {
  const size_t tail = From(repaired_, before_.origin).size() - From(before_, before_.origin).size();
  for (size_t cut = 0; cut <= tail; ++cut) {  // the last: all but the signature byte
    SCOPED_TRACE(cut);
    const PatchOutcome rerun = CutThenRerun(fs_, before_, cut);
    EXPECT_EQ(rerun.result, PatchResult::kPatchOk);
    EXPECT_EQ(rerun.reason, Reason::kAppendedTail);
    ExpectRepaired();
  }
}

// A dry run with the check plans the tail, checks the archive as
// repaired, and writes nothing.
void ExpectPlannedOnly(FakeFileSystem& fs) {
  DirectoryCheck check;
  const PatchOutcome outcome = PatchArchive(fs, kName, PatchMode::kDryRun, &check);
  EXPECT_EQ(outcome.result, PatchResult::kWouldPatch);
  EXPECT_EQ(outcome.reason, Reason::kAppendedTail);
  EXPECT_TRUE(check.sound) << "the check is of the archive as repaired: " << check.problem;
  EXPECT_TRUE(fs.writes.empty());
}

TEST_F(AppendTailTest, ADryRunAndACheckWriteNothing) {
  ExpectPlannedOnly(fs_);
  ExpectAsBefore();
}

// 66,000 stored entries of one byte, no ZIP64 records: the count wraps, and
// the new tail (some 3.4 MB) is longer than the window a rerun reads, so
// the old end record lies out of its sight.
FakeFileData ManyEntries() {
  constexpr int kCount = 66000;
  FakeFileData file;
  std::vector<uint8_t>& out = file.bytes;
  std::vector<uint64_t> offsets;
  const auto name = [](int k) { return "n" + std::to_string(100000 + k).substr(1); };
  for (int k = 0; k < kCount; ++k) {
    offsets.push_back(out.size());
    Put(out, 0x04034B50, 4), Put(out, 20, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 4);
    Put(out, kCrc, 4), Put(out, 1, 4), Put(out, 1, 4), Put(out, 6, 2), Put(out, 0, 2);
    const std::string n = name(k);
    out.insert(out.end(), n.begin(), n.end());
    out.push_back('x');
  }
  const uint64_t directory = out.size();
  for (int k = 0; k < kCount; ++k) {
    Put(out, 0x02014B50, 4), Put(out, 0x0314, 2), Put(out, 20, 2), Put(out, 0, 2), Put(out, 0, 2);
    Put(out, 0, 4), Put(out, kCrc, 4), Put(out, 1, 4), Put(out, 1, 4), Put(out, 6, 2);
    Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0x81A40000u, 4);
    Put(out, offsets[k], 4);
    const std::string n = name(k);
    out.insert(out.end(), n.begin(), n.end());
  }
  const uint64_t size = out.size() - directory;
  Put(out, 0x06054B50, 4), Put(out, 0, 4), Put(out, kCount % 65536, 2), Put(out, kCount % 65536, 2);
  Put(out, size, 4), Put(out, directory, 4), Put(out, 0, 2);
  return file;
}

TEST(AppendLongTailTest, APowerCutInALongTailIsFinishedByARerun) {
  FakeFileSystem fs;
  fs.files[kName] = ManyEntries();
  const FakeFileData before = fs.files[kName];
  ASSERT_EQ(PatchArchive(fs, kName).result, PatchResult::kPatchOk);
  const FakeFileData repaired = fs.files[kName];
  const size_t tail = static_cast<size_t>(repaired.size() - before.size());
  ASSERT_GT(tail, static_cast<size_t>(TailWindowSize));
  // Every byte of the records, written first, and points in the directory.
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut <= 98; ++cut) cuts.push_back(cut);
  for (size_t cut : {size_t{99}, size_t{102}, tail / 2, tail - 1, tail}) cuts.push_back(cut);
  for (const size_t cut : cuts) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(CutThenRerun(fs, before, cut).result, PatchResult::kPatchOk);
    EXPECT_EQ(fs.files[kName].bytes, repaired.bytes);
  }
}

// What a power cut before each change of a repair (each write, truncate
// and flush) leaves, in each way storage keeps and loses the pages written
// since the last flush, and then a rerun: the archive stays whole before
// its end throughout, and the rerun repairs it.
void CrashAtEveryChange(const FakeFileData& before, const FakeFileData& repaired,
                        const std::vector<CrashMode>& modes) {
  const auto old_bytes = From(before, before.origin);
  for (int change = 0;; ++change) {
    FakeFileSystem fs;
    fs.files[kName] = before;
    fs.faults.crash_at_change = change;
    PatchArchive(fs, kName);
    const bool crashed = fs.changes_made > change;
    if (!crashed) {  // "Patch OK": on storage, whatever a power cut now takes
      for (const CrashMode& mode : modes)
        EXPECT_EQ(From(FakeFileData(CrashImage(fs.files[kName], mode)), before.origin),
                  From(repaired, before.origin));
      break;
    }
    for (const CrashMode& mode : modes) {
      SCOPED_TRACE("power cut before change " + std::to_string(change) + ", pages kept " +
                   std::to_string(static_cast<int>(mode.kept)) +
                   (mode.lost_as_old ? ", old" : ", zeros") +
                   (mode.size_kept ? ", size kept" : ", size lost") + ", seed " +
                   std::to_string(mode.seed));
      FakeFileSystem again;
      again.files[kName] = FakeFileData(CrashImage(fs.files[kName], mode));
      const FakeFileData& left = again.files[kName];
      ASSERT_GE(left.size(), before.size());
      ASSERT_EQ(left.head, before.head);
      const auto left_bytes = From(left, before.origin);
      ASSERT_TRUE(std::equal(old_bytes.begin(), old_bytes.end(), left_bytes.begin()))
          << "the archive before its end is never written";
      // Where storage kept the last byte, the repair is already whole.
      const bool whole = left_bytes == From(repaired, before.origin);
      const PatchOutcome rerun = PatchArchive(again, kName);
      EXPECT_EQ(rerun.result, whole ? PatchResult::kSignature2NotFound : PatchResult::kPatchOk);
      EXPECT_EQ(rerun.reason, whole ? Reason::kSound : Reason::kAppendedTail);
      EXPECT_EQ(From(again.files[kName], before.origin), From(repaired, before.origin));
    }
  }
}

std::vector<CrashMode> EveryCrashMode() {
  using Pages = CrashMode::Pages;
  std::vector<CrashMode> modes;
  for (const Pages kept : {Pages::kNone, Pages::kFirst, Pages::kLast, Pages::kOdd, Pages::kEven,
                           Pages::kAll})
    for (const bool old : {false, true})
      for (const bool size_kept : {true, false}) modes.push_back({kept, old, size_kept, 7});
  for (const uint32_t seed : {1u, 2u, 3u}) modes.push_back({Pages::kRandom, true, true, seed});
  return modes;
}

FakeFileData Repaired(const FakeFileData& before) {
  FakeFileSystem fs;
  fs.files[kName] = before;
  EXPECT_EQ(PatchArchive(fs, kName).result, PatchResult::kPatchOk);
  return fs.files[kName];
}

// Tails within a page, across a page boundary between the ZIP64 end
// record and its locator, and longer than a page (a comment of 5,000
// bytes); and one longer than the window a rerun reads.
TEST(AppendTailCrashTest, APowerCutAtAnyChangeLeavesWhatARerunRepairs) {
  const FakeFileData plain = MacArchive();
  const auto record = static_cast<size_t>(Repaired(plain).size()) - 98;
  const size_t straddling = (4096 - (record + 56) % 4096) % 4096;
  for (const size_t comment : {size_t{0}, straddling, size_t{5000}}) {
    SCOPED_TRACE("comment " + std::to_string(comment));
    const FakeFileData before = MacArchive(comment);
    CrashAtEveryChange(before, Repaired(before), EveryCrashMode());
  }
}

TEST(AppendTailCrashTest, APowerCutInATailLongerThanTheWindowLeavesWhatARerunRepairs) {
  using Pages = CrashMode::Pages;
  const FakeFileData before = ManyEntries();
  CrashAtEveryChange(before, Repaired(before),
                     {{Pages::kNone, false, true, 7}, {Pages::kNone, true, true, 7},
                      {Pages::kLast, true, true, 7}, {Pages::kRandom, true, true, 1},
                      {Pages::kNone, true, false, 7}});
}

// What a ZIP64 archive past 4 GiB holds that readers refuse, and which
// a new tail mends.
enum class Fault { kMissingOffsets, kPrefixed, kLongLocator };

// A ZIP64 archive as a streaming writer lays one out: "a.txt" (6 bytes),
// "big.bin" (5 GiB of zeros, a hole, its sizes in ZIP64 fields), then past
// 4 GiB "folder/" and "c.txt" (6 bytes), stored, no data descriptors. With
// kMissingOffsets their central headers hold 0xFFFFFFFF for the offset and
// no ZIP64 field; with kPrefixed a script stands in front, the offsets not
// counting it; with kLongLocator the locator's disk count is 8 bytes.
FakeFileData StreamedArchive(Fault fault, size_t comment = 0) {
  std::vector<Member> members = {
      {"a.txt", 6}, {"big.bin", 5 * (uint64_t{1} << 30)}, {"folder/", 0}, {"c.txt", 6}};
  const std::string stub = fault == Fault::kPrefixed ? "#!/bin/sh\nexit 0\n" : "";
  FakeFileData file;
  std::vector<uint8_t>* out = &file.head;
  out->insert(out->end(), stub.begin(), stub.end());
  uint64_t at = 0;  // as the writer counts: from after the stub
  for (Member& m : members) {
    m.offset = at;
    const bool big = m.size >= k4GiB;
    Put(*out, 0x04034B50, 4), Put(*out, 45, 2), Put(*out, 0, 2), Put(*out, 0, 2), Put(*out, 0, 4);
    Put(*out, kCrc, 4), Put(*out, big ? 0xFFFFFFFF : m.size, 4);
    Put(*out, big ? 0xFFFFFFFF : m.size, 4), Put(*out, m.name.size(), 2);
    Put(*out, big ? 20 : 0, 2);
    out->insert(out->end(), m.name.begin(), m.name.end());
    if (big) Put(*out, 0x00100001, 4), Put(*out, m.size, 8), Put(*out, m.size, 8);
    at += 30 + m.name.size() + (big ? 20 : 0) + m.size;
    if (big) {  // the data is a hole: what follows it is kept from `origin` on
      file.origin = static_cast<FilePosition>(stub.size() + at);
      out = &file.bytes;
    } else {
      out->insert(out->end(), static_cast<size_t>(m.size), 'x');
    }
  }
  const uint64_t directory = at;
  const size_t directory_at = out->size();
  for (const Member& m : members) {
    const bool big = m.size >= k4GiB, past = m.offset >= k4GiB;
    const bool field = big || (past && fault != Fault::kMissingOffsets);
    Put(*out, 0x02014B50, 4), Put(*out, 0x0314, 2), Put(*out, 45, 2), Put(*out, 0, 2);
    Put(*out, 0, 2), Put(*out, 0, 4), Put(*out, kCrc, 4);
    Put(*out, big ? 0xFFFFFFFF : m.size, 4), Put(*out, big ? 0xFFFFFFFF : m.size, 4);
    Put(*out, m.name.size(), 2), Put(*out, field ? (big ? 20 : 12) : 0, 2), Put(*out, 0, 2);
    Put(*out, 0, 2), Put(*out, 0, 2), Put(*out, 0x81A40000u, 4);
    Put(*out, past ? 0xFFFFFFFF : m.offset, 4);
    out->insert(out->end(), m.name.begin(), m.name.end());
    if (big) Put(*out, 0x00100001, 4), Put(*out, m.size, 8), Put(*out, m.size, 8);
    if (field && !big) Put(*out, 0x00080001, 4), Put(*out, m.offset, 8);
  }
  const uint64_t size = out->size() - directory_at;
  const uint64_t record = directory + size;
  Put(*out, 0x06064B50, 4), Put(*out, 44, 8), Put(*out, 45, 2), Put(*out, 45, 2);
  Put(*out, 0, 4), Put(*out, 0, 4), Put(*out, members.size(), 8), Put(*out, members.size(), 8);
  Put(*out, size, 8), Put(*out, directory, 8);
  Put(*out, 0x07064B50, 4), Put(*out, 0, 4), Put(*out, record, 8);
  Put(*out, 1, fault == Fault::kLongLocator ? 8 : 4);
  Put(*out, 0x06054B50, 4), Put(*out, 0, 4), Put(*out, 0xFFFF, 2), Put(*out, 0xFFFF, 2);
  Put(*out, 0xFFFFFFFF, 4), Put(*out, 0xFFFFFFFF, 4), Put(*out, comment, 2);
  out->insert(out->end(), comment, 'c');
  return file;
}

class RebuiltTailTest : public ::testing::TestWithParam<Fault> {};

TEST_P(RebuiltTailTest, TheTailIsPlannedCheckedAndWrittenAfterTheEnd) {
  FakeFileSystem fs;
  fs.files[kName] = StreamedArchive(GetParam());
  const FakeFileData before = fs.files[kName];
  ExpectPlannedOnly(fs);
  EXPECT_EQ(fs.files[kName].bytes, before.bytes);
  const PatchOutcome outcome = PatchArchive(fs, kName);
  EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
  EXPECT_EQ(outcome.tail_fault, GetParam() == Fault::kMissingOffsets ? TailFault::kMissingZip64Value
                                : GetParam() == Fault::kPrefixed     ? TailFault::kPrefixed
                                                                     : TailFault::kLongLocator);
  const FakeFileData& repaired = fs.files[kName];
  EXPECT_EQ(repaired.head, before.head);
  const auto old_bytes = From(before, before.origin), new_bytes = From(repaired, before.origin);
  EXPECT_TRUE(std::equal(old_bytes.begin(), old_bytes.end(), new_bytes.begin()));
  fs.writes.clear();
  DirectoryCheck check;
  const PatchOutcome again = PatchArchive(fs, kName, PatchMode::kWrite, &check);
  EXPECT_EQ(again.reason, Reason::kSound);
  EXPECT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.prefix, 0u) << "offsets count from the file's start";
  EXPECT_TRUE(fs.writes.empty());
}

TEST_P(RebuiltTailTest, APowerCutAtAnyChangeLeavesWhatARerunRepairs) {
  for (const size_t comment : {size_t{0}, size_t{5000}}) {
    SCOPED_TRACE("comment " + std::to_string(comment));
    const FakeFileData before = StreamedArchive(GetParam(), comment);
    CrashAtEveryChange(before, Repaired(before), EveryCrashMode());
  }
}

TEST_P(RebuiltTailTest, AFileChangedMeanwhileOrFollowedByBytesGetsNoWrite) {
  FakeFileSystem fs;
  fs.files[kName] = StreamedArchive(GetParam());
  const FakeFileData before = fs.files[kName];
  fs.before_state = [&](FakeFileData& file, int at) {
    if (at != 1) return;
    file.bytes.push_back('a');
    ++file.changes;
  };
  const PatchOutcome outcome = PatchArchive(fs, kName);
  EXPECT_EQ(outcome.result, PatchResult::kWriteError);
  EXPECT_EQ(outcome.reason, Reason::kChangedMeanwhile);
  EXPECT_EQ(fs.files[kName].bytes.size(), before.bytes.size() + 1);
  // Bytes after the archive's end that are no tail of this repair's.
  FakeFileSystem trailing;
  trailing.files[kName] = before;
  trailing.files[kName].bytes.insert(trailing.files[kName].bytes.end(), 100, 'z');
  EXPECT_NE(PatchArchive(trailing, kName).reason, Reason::kAppendedTail);
  EXPECT_TRUE(trailing.writes.empty());
}

// 4,000 stored entries of one byte, long names, ZIP64 records: a new tail
// (some 350 KB) longer than the window a rerun reads. With a stub in front
// (offsets not counting it), or the last offset left to a ZIP64 field the
// header lacks (the end record's values left to the ZIP64 records), or a
// 24-byte locator.
FakeFileData ManyZip64Entries(Fault fault) {
  constexpr int kCount = 4000;
  FakeFileData file;
  std::vector<uint8_t>& out = file.bytes;
  const std::string stub = fault == Fault::kPrefixed ? "#!/bin/sh\nexit 0\n" : "";
  out.insert(out.end(), stub.begin(), stub.end());
  std::vector<uint64_t> offsets;
  const auto name = [](int k) {
    return "folder/with/a/long/name/entry-" + std::to_string(10000 + k);
  };
  for (int k = 0; k < kCount; ++k) {
    offsets.push_back(out.size() - stub.size());
    Put(out, 0x04034B50, 4), Put(out, 20, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 4);
    Put(out, kCrc, 4), Put(out, 1, 4), Put(out, 1, 4), Put(out, name(k).size(), 2), Put(out, 0, 2);
    const std::string n = name(k);
    out.insert(out.end(), n.begin(), n.end());
    out.push_back('x');
  }
  const uint64_t directory = out.size() - stub.size();
  for (int k = 0; k < kCount; ++k) {
    const bool missing = fault == Fault::kMissingOffsets && k + 1 == kCount;
    Put(out, 0x02014B50, 4), Put(out, 0x0314, 2), Put(out, 20, 2), Put(out, 0, 2), Put(out, 0, 2);
    Put(out, 0, 4), Put(out, kCrc, 4), Put(out, 1, 4), Put(out, 1, 4), Put(out, name(k).size(), 2);
    Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0x81A40000u, 4);
    Put(out, missing ? 0xFFFFFFFF : offsets[k], 4);
    const std::string n = name(k);
    out.insert(out.end(), n.begin(), n.end());
  }
  const uint64_t size = out.size() - stub.size() - directory;
  Put(out, 0x06064B50, 4), Put(out, 44, 8), Put(out, 45, 2), Put(out, 45, 2), Put(out, 0, 8);
  Put(out, kCount, 8), Put(out, kCount, 8), Put(out, size, 8), Put(out, directory, 8);
  Put(out, 0x07064B50, 4), Put(out, 0, 4), Put(out, directory + size, 8);
  Put(out, 1, fault == Fault::kLongLocator ? 8 : 4);
  // The end record leaves its values to the ZIP64 records, as past 4 GiB,
  // or holds them.
  const bool left = fault == Fault::kMissingOffsets;
  Put(out, 0x06054B50, 4), Put(out, 0, 4), Put(out, left ? 0xFFFF : kCount, 2);
  Put(out, left ? 0xFFFF : kCount, 2), Put(out, left ? 0xFFFFFFFF : size, 4);
  Put(out, left ? 0xFFFFFFFF : directory, 4), Put(out, 0, 2);
  return file;
}

TEST_P(RebuiltTailTest, APowerCutInATailLongerThanTheWindowLeavesWhatARerunRepairs) {
  using Pages = CrashMode::Pages;
  const FakeFileData before = ManyZip64Entries(GetParam());
  const FakeFileData repaired = Repaired(before);
  ASSERT_GT(repaired.size() - before.size(), TailWindowSize);
  CrashAtEveryChange(before, repaired,
                     {{Pages::kNone, false, true, 7}, {Pages::kNone, true, true, 7},
                      {Pages::kLast, true, true, 7}, {Pages::kRandom, true, true, 1},
                      {Pages::kNone, true, false, 7}});
}

INSTANTIATE_TEST_SUITE_P(Faults, RebuiltTailTest,
                         ::testing::Values(Fault::kMissingOffsets, Fault::kPrefixed,
                                           Fault::kLongLocator));

}  // namespace
}  // namespace zip64mend
