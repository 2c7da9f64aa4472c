// A batch whose archives' directories need more memory together than the
// budget they share: the jobs wait for it while it is held, and once it is
// free every archive gets its line, in order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "batch/archive_batch.h"
#include "zip/directory_check.h"
#include "testing/fake_file_system.h"
#include "platform/memory_budget.h"
#include "testing/test_archive.h"

namespace zip64mend {
namespace {

TEST(MemoryBudgetBatchTest, JobsWaitForTheBudgetAndEveryArchiveGetsItsLine) {
  FakeFileSystem fs;
  std::vector<std::string> names;
  for (int k = 0; k < 6; ++k) {
    names.push_back("c" + std::to_string(k) + ".zip");
    fs.files[names.back()] = {0, StoredZip64Archive(3000, 100)};  // a directory of 150 KB
  }
  const DirectoryCheck one = CheckDirectory(fs, names[0]);
  ASSERT_TRUE(one.sound) << one.problem;
  const uint64_t before = MemoryBudget::Shared().total();
  MemoryBudget::Shared().set_total(CheckMemory(one.directory_size));  // one archive at a time
  MemoryReservation all;
  ASSERT_TRUE(MemoryBudget::Shared().Reserve(MemoryBudget::Shared().total(), &all));

  BatchOptions options;
  options.mode = PatchMode::kDryRun;
  options.jobs = 4;
  options.walk_folders = false;
  options.check = true;
  std::vector<BatchLine> lines;
  BatchCallbacks callbacks;
  callbacks.line = [&](const BatchLine& line) { lines.push_back(line); };
  std::thread batch([&] { RunArchiveBatch(BatchNames(names), options, callbacks, fs); });
  EXPECT_TRUE(MemoryBudget::Shared().AwaitWaiting(4, std::chrono::seconds(60)));
  EXPECT_TRUE(lines.empty());
  all.Release();  // and the batch goes on, whatever was seen
  batch.join();
  MemoryBudget::Shared().set_total(before);

  ASSERT_EQ(lines.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(lines[k].name, names[k]);
    EXPECT_TRUE(lines[k].check.sound) << lines[k].check.problem;
  }
  EXPECT_EQ(MemoryBudget::Shared().held(), 0u);
}

}  // namespace
}  // namespace zip64mend
