// What both windows share, tested once: the reading of a chooser's result
// and the batches a window runs on a thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patch/fake_file_system.h"
#include "patch/test_archive.h"
#include "patch/result_line.h"
#include "window/chooser_choice.h"
#include "window/line_meaning.h"
#include "window/report.h"
#include "window/window_batches.h"

namespace zip64mend {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitZeroTerminatedListTest, ReadsUpToTheEmptyString) {
  const struct {
    std::string buffer;
    Strings expected;
  } cases[] = {
      {std::string("C:\\dir\\a.zip\0\0", 14), {"C:\\dir\\a.zip"}},
      {std::string("C:\\dir\0c.zip\0a.zip\0\0junk", 25), {"C:\\dir", "c.zip", "a.zip"}},
      {std::string("\0\0", 2), {}},
      {std::string("no end", 6), {"no end"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitZeroTerminatedList(c.buffer.data(), c.buffer.size()), c.expected)
        << c.buffer;
  const wchar_t wide[] = L"D:\\\u00e9\0b.zip\0";
  EXPECT_EQ(SplitZeroTerminatedList(wide, sizeof wide / sizeof *wide),
            (std::vector<std::wstring>{L"D:\\\u00e9", L"b.zip"}));
}

#ifdef _WIN32
#define SEP "\\"
#define ROOT "C:\\"
#else
#define SEP "/"
#define ROOT "/"
#endif

// Opened in the chosen folder, shown as the chooser gave them.
TEST(ChoiceNamesTest, BareNamesOpenInTheChosenFolderAndShowBare) {
  const std::vector<BatchName> one = ChoiceNames({ROOT "dir" SEP "a.zip"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].opened_as, ROOT "dir" SEP "a.zip");
  EXPECT_EQ(one[0].shown, ROOT "dir" SEP "a.zip");
  const std::vector<BatchName> several =
      ChoiceNames({ROOT "dir", "c.zip", "a.zip", ROOT "else" SEP "typed.zip"});
  ASSERT_EQ(several.size(), 3u);
  EXPECT_EQ(several[0].opened_as, ROOT "dir" SEP "c.zip");
  EXPECT_EQ(several[0].shown, "c.zip");
  EXPECT_EQ(several[1].opened_as, ROOT "dir" SEP "a.zip");
  EXPECT_EQ(several[2].opened_as, ROOT "else" SEP "typed.zip");
  EXPECT_EQ(ChoiceNames({ROOT, "a.zip"})[0].opened_as, ROOT "a.zip");
}

TEST(ChoiceFolderTest, IsTheFolderOfTheChoice) {
  EXPECT_EQ(ChoiceFolder({ROOT "dir" SEP "a.zip"}), ROOT "dir");
  EXPECT_EQ(ChoiceFolder({ROOT "a.zip"}), ROOT);
  EXPECT_EQ(ChoiceFolder({ROOT "dir", "a.zip", "b.zip"}), ROOT "dir");
  EXPECT_EQ(ChoiceFolder({}), "");
}

TEST(ChooserStartFolderTest, TheLastFolderWhileItExistsElseTheUsersOwn) {
  const std::string here = std::filesystem::current_path().u8string();
  EXPECT_EQ(ChooserStartFolder(here, "fallback"), here);
  EXPECT_EQ(ChooserStartFolder(here + SEP "gone", "fallback"), "fallback");
  EXPECT_EQ(ChooserStartFolder("", "fallback"), "fallback");
}

// Every line a batch can give has its explanation; other text has none.
TEST(LineMeaningTest, EveryResultLineIsExplained) {
  for (int result = 0; result <= static_cast<int>(PatchResult::kWouldPatch); ++result) {
    const std::string line = ResultLine({static_cast<PatchResult>(result), 28}, "a.zip");
    EXPECT_FALSE(LineMeaning(line).empty()) << line;
  }
  EXPECT_NE(LineMeaning("Signature2 not found: a.zip").find("already repaired"),
            std::string::npos);
  EXPECT_EQ(LineMeaning("a.zip"), "");
  EXPECT_NE(AboutText("1.2.3").find("zip64mend 1.2.3"), std::string::npos);
}

TEST(ReportTest, SavesOneLinePerResultAsUtf8) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "zip64mend report \xC3\xA9.txt";
  const std::vector<std::string> lines = {"Patch OK: caf\xC3\xA9.zip", "Could not open: b.zip"};
  ASSERT_TRUE(SaveReport(path.u8string(), lines));
  std::ifstream in(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
#ifdef _WIN32
  EXPECT_EQ(saved, "Patch OK: caf\xC3\xA9.zip\r\nCould not open: b.zip\r\n");
#else
  EXPECT_EQ(saved, "Patch OK: caf\xC3\xA9.zip\nCould not open: b.zip\n");
#endif
  in.close();
  std::filesystem::remove(path);
  EXPECT_FALSE(SaveReport((path / "no such folder" / "r.txt").u8string(), lines));
}

// A window's side of the batches: woken from their thread, it takes what
// is ready, as a window does when its posted message arrives.
class WindowBatchesTest : public testing::Test {
 protected:
  WindowBatchesTest()
      : batches_([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        }, 4, fs_) {}

  // Takes lines as woken until the batches are idle with `count` lines.
  Strings TakeUntil(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      BatchProgress progress;
      for (std::string& line : batches_.Take(&progress)) lines_.push_back(std::move(line));
      if (!progress.busy && lines_.size() >= count) return lines_;
      std::unique_lock<std::mutex> lock(mutex_);
      if (woken_.wait_until(lock, deadline) == std::cv_status::timeout) return lines_;
    }
  }

  Strings MakeArchives(const std::string& prefix, int count, int open_ms) {
    return AddFaultyArchives(fs_, prefix, count, open_ms);
  }

  FakeFileSystem fs_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  Strings lines_;
  WindowBatches batches_;  // last: its thread ends before the rest goes
};

TEST_F(WindowBatchesTest, BatchesRunInTheOrderQueuedLinesInTheOrderOfTheNames) {
  const Strings first = MakeArchives("a", 6, 20);
  const Strings second = MakeArchives("b", 3, 0);
  batches_.Queue(BatchNames(first));
  batches_.Queue(BatchNames(second));  // a drop during the first batch waits
  Strings expected;
  for (const Strings* batch : {&first, &second})
    for (const std::string& name : *batch) expected.push_back("Patch OK: " + name);
  EXPECT_EQ(TakeUntil(expected.size()), expected);
}

// A window busy elsewhere gets one message for everything ready, not one
// per line.
TEST_F(WindowBatchesTest, WakesOnceUntilTheWindowTakes) {
  batches_.Queue(BatchNames(MakeArchives("a", 30, 0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wakes_, 1);
  EXPECT_EQ(TakeUntil(30).size(), 30u);
}

TEST_F(WindowBatchesTest, ProgressCountsDoneOfTotal) {
  batches_.Queue(BatchNames(MakeArchives("a", 5, 30)));
  BatchProgress progress;
  batches_.Take(&progress);
  EXPECT_TRUE(progress.busy);
  EXPECT_EQ(progress.total, 5u);
  TakeUntil(5);
  batches_.Take(&progress);
  EXPECT_FALSE(progress.busy);
}

// The progress is due a moment after the batches began, whether lines
// came meanwhile or not.
TEST_F(WindowBatchesTest, ProgressIsDueAMomentAfterTheStart) {
  batches_.Queue(BatchNames(MakeArchives("a", 2, 1500)));
  BatchProgress progress;
  batches_.Take(&progress);
  EXPECT_FALSE(progress.due);
  std::this_thread::sleep_for(kProgressDelay + std::chrono::milliseconds(50));
  batches_.Take(&progress);
  EXPECT_TRUE(progress.busy);
  EXPECT_TRUE(progress.due);
  TakeUntil(2);
  batches_.Take(&progress);
  EXPECT_FALSE(progress.due);
}

TEST_F(WindowBatchesTest, CloseStartsNoFurtherArchiveAndFinishesThoseInHand) {
  // 4 at once, 50 ms each: the whole batch takes a second, well past the
  // close even on a loaded machine.
  const Strings names = MakeArchives("a", 80, 50);
  batches_.Queue(BatchNames(names));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  batches_.Close();
  const Strings lines = batches_.Take(nullptr);
  EXPECT_LT(lines.size(), names.size());
  // Every archive either repaired with its line, or untouched.
  for (size_t k = 0; k < names.size(); ++k) {
    const bool repaired = fs_.files[names[k]].bytes != FaultyArchiveBytes();
    EXPECT_EQ(repaired, k < lines.size()) << names[k];
  }
  EXPECT_EQ(fs_.open_files, 0);
}

}  // namespace
}  // namespace zip64mend
