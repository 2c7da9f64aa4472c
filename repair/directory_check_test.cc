// The check on the in-memory file system, where the CLI's table of hostile
// archives cannot reach: reads that fail, a check run before a write.
#include "zip/directory_check.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"
#include "platform/memory_budget.h"
#include "testing/test_archive.h"
#include "repair/zip64_patch.h"
#include "zip/zip_tail.h"

namespace zip64mend {
namespace {

constexpr char kName[] = "large.zip";

// 3,000 entries: a directory of some 150 KB, past the tail's 128 KiB.
FakeFileData Large() { return {0, StoredZip64Archive(3000, 100)}; }

TEST(DirectoryCheckTest, AWholeArchiveIsSoundAndItsReadsAreCounted) {
  FakeFileSystem fs;
  fs.files[kName] = Large();
  const DirectoryCheck check = CheckDirectory(fs, kName);
  EXPECT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.entries, 3000u);
  EXPECT_EQ(check.tail, Reason::kSound);
  uint64_t read = 0;
  for (const FakeTransfer& transfer : fs.reads) read += transfer.bytes.size();
  EXPECT_EQ(check.bytes_read, read - 12)  // all but the repair's 12 bytes of the record
      << "every byte read is counted once";
  // The directory's part inside the tail comes from the tail: only the
  // part before it is read, once.
  const uint64_t size = Large().bytes.size();
  const uint64_t directory_start = size - kEocdFixedSize - kLocatorSize - kZip64EndRecordSize -
                                   check.directory_size;
  EXPECT_EQ(check.bytes_read - check.tail_read - check.local_read,
            size - TailWindowSize - directory_start);
  EXPECT_TRUE(fs.writes.empty());
}

// A read the system refuses is said as such, never as a directory cut off.
TEST(DirectoryCheckTest, AFailedReadIsToldAsAFailedRead) {
  // Reads: the tail, the repair's 12 bytes, the directory's signature,
  // the repair's look at the directory for values its headers lack, then
  // the check's: the directory's part before the tail, the local headers.
  const struct {
    int call;
    const char* said;
  } cases[] = {{4, "the central directory could not be read: "},
               {5, "entry 1's local header could not be read: "}};
  for (const auto& c : cases) {
    FakeFileSystem fs;
    fs.files[kName] = Large();
    fs.faults.fail_read_call = c.call;
    fs.faults.read_status = 5;  // EIO
    const DirectoryCheck check = CheckDirectory(fs, kName);
    EXPECT_FALSE(check.sound);
    EXPECT_EQ(check.problem.rfind(c.said, 0), 0u) << check.problem;
    EXPECT_EQ(check.problem.find("cut off"), std::string::npos) << check.problem;
    EXPECT_EQ(check.system_error, 5);
  }
}

// The check comes before the write, over the archive as the repair will
// leave it: a fault over a sound directory is repaired, over a broken one
// nothing is written.
TEST(DirectoryCheckTest, AFaultIsRepairedOnlyWhereTheDirectoryHolds) {
  for (const bool broken : {false, true}) {
    FakeFileSystem fs;
    FakeFileData archive = Large();
    const size_t end = archive.bytes.size() - 22;
    archive.bytes[end - 20 + 16] = 0;  // OneDrive's locator: 0 disks
    // The second local header names "entry-X.bin".
    if (broken) archive.bytes[(30 + 11 + 100) + 30 + 6] = 'X';
    fs.files[kName] = archive;
    DirectoryCheck check;
    const PatchOutcome outcome = PatchArchive(fs, kName, PatchMode::kWrite, &check);
    EXPECT_EQ(check.sound, !broken) << check.problem;
    if (broken) {
      EXPECT_EQ(outcome.result, PatchResult::kWouldPatch);
      EXPECT_EQ(outcome.reason, Reason::kDirectoryBroken);
      EXPECT_TRUE(fs.writes.empty());
      EXPECT_NE(check.problem.find("entry 2: its local header names another file"),
                std::string::npos) << check.problem;
    } else {
      EXPECT_EQ(outcome.result, PatchResult::kPatchOk);
      EXPECT_EQ(fs.files[kName].bytes, Large().bytes);
    }
  }
}

// A directory whose check would take more memory than the whole budget
// that the run's archives share is not read, and the check says why.
TEST(DirectoryCheckTest, ADirectoryPastTheMemoryBudgetIsNotReadAndSaysSo) {
  FakeFileSystem fs;
  fs.files[kName] = Large();
  const DirectoryCheck whole = CheckDirectory(fs, kName);
  const uint64_t need = CheckMemory(whole.directory_size);
  const uint64_t before = MemoryBudget::Shared().total();
  MemoryBudget::Shared().set_total(need - 1);
  fs.reads.clear();
  const DirectoryCheck check = CheckDirectory(fs, kName);
  MemoryBudget::Shared().set_total(before);
  EXPECT_FALSE(check.sound);
  EXPECT_EQ(check.problem, "the central directory would take " + std::to_string(need) +
                               " bytes of memory to check, more than the " +
                               std::to_string(need - 1) +
                               " that this run's archives may take together");
  EXPECT_EQ(fs.reads.size(), 3u) << "the tail, the ZIP64 end record and the directory's place";
}

}  // namespace
}  // namespace zip64mend
