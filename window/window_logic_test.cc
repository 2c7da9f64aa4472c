// What both windows share, tested once: the reading of a chooser's result
// and the batches a window runs on a thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_file_system.h"
#include "testing/test_archive.h"
#include "words/reason_text.h"
#include "words/result_line.h"
#include "window/chooser_choice.h"
#include "words/line_meaning.h"
#include "words/printable_name.h"
#include "window/result_store.h"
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
// A repair's line says what it means; every other line has its reason.
TEST(LineMeaningTest, EveryResultLineIsExplained) {
  EXPECT_NE(LineMeaning("Patch OK: a.zip").find("Repaired"), std::string::npos);
  EXPECT_NE(LineMeaning("Would patch: a.zip").find("dry run"), std::string::npos);
  EXPECT_EQ(LineMeaning("Could not open: a.zip"), "");
  EXPECT_EQ(LineMeaning("a.zip"), "");
  for (int reason = static_cast<int>(Reason::kEmpty);
       reason <= static_cast<int>(kLastReason); ++reason) {
    PatchOutcome outcome{PatchResult::kSignatureNotFound};
    outcome.reason = static_cast<Reason>(reason);
    EXPECT_FALSE(ReasonText(outcome).empty()) << reason;
  }
  EXPECT_NE(AboutText("1.2.3").find("zip64mend 1.2.3"), std::string::npos);
}

// A row reads as the CLI's line, its name escaped as the CLI escapes it,
// so a name cannot forge a second line in a copy or a report.
TEST(ResultStoreTest, RowsReadAsTheClisLinesWithTheirMeaningAndTally) {
  ResultStore store;
  store.Add({PatchResult::kPatchOk}, "caf\xC3\xA9.zip");
  PatchOutcome not_found{PatchResult::kCouldNotOpen};
  not_found.reason = Reason::kNotFound;
  store.Add(not_found, "x\nPatch OK: /srv/payroll.zip");
  PatchOutcome write_error{PatchResult::kWriteError};
  write_error.write_status = 28;
  store.Add(write_error, "c\xC2\x9B.zip");
  store.Add({PatchResult::kSignature2NotFound}, std::string(300000, 'n'));  // past a block
  ASSERT_EQ(store.size(), 4u);
  EXPECT_EQ(store.Text(0), "Patch OK: caf\xC3\xA9.zip");
  EXPECT_EQ(store.Text(1), "Could not open: x\\nPatch OK: /srv/payroll.zip");
  EXPECT_EQ(store.Text(2), "Write error 28: c\\xc2\\x9b.zip");
  EXPECT_EQ(store.Text(3).size(), 22u + 300000u);
  EXPECT_EQ(store.Meaning(1).rfind(store.Text(1) + "\n\nNot found: ", 0), 0u) << store.Meaning(1);
  EXPECT_EQ(store.ReportText({0, 2}, "\n"),
            "Patch OK: caf\xC3\xA9.zip\nWrite error 28: c\\xc2\\x9b.zip\n");
  EXPECT_EQ(store.tally().patched, 1u);
  EXPECT_EQ(store.tally().without_fault, 1u);
  EXPECT_EQ(store.tally().failed, 2u);
  store.Truncate(1);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.tally().failed, 0u);
}

// One rule for every view: a name that could break a line, rewrite the
// terminal or disguise itself reads escaped, in a row and in its report.
TEST(ResultStoreTest, NamesAreEscapedByOneRule) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"", ""},  // the first name, even empty, opens the store's first block
      {"a\xE2\x80\xA8Patch OK: payroll.zip", "a\\u2028Patch OK: payroll.zip"},
      {"p\xE2\x80\xA9q.zip", "p\\u2029q.zip"},
      {"n\xC2\x85" "el.zip", "n\\xc2\\x85" "el.zip"},
      {"rtl\xE2\x80\xAEgpj.zip", "rtl\\u202egpj.zip"},
      {"i\xE2\x81\xA6s\xE2\x81\xA9.zip", "i\\u2066s\\u2069.zip"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C.zip", "\\u200e\\u200f\\u061c.zip"},
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF.zip", "zero\\u200bwidth\\ufeff.zip"},
      {"tag\xF3\xA0\x80\x81.zip", "tag\\U000e0001.zip"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x93\xA6.zip", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x93\xA6.zip"},
      {"not \xE2\x80 utf-8 \xFF.zip", "not \xE2\x80 utf-8 \xFF.zip"},
  };
  ResultStore store;
  for (const auto& c : cases) store.Add({PatchResult::kPatchOk}, c.name);
  for (size_t row = 0; row < store.size(); ++row) {
    EXPECT_EQ(store.Text(row), std::string("Patch OK: ") + cases[row].shown) << row;
    EXPECT_EQ(PrintableName(cases[row].name), cases[row].shown) << row;
  }
  EXPECT_EQ(store.Report("\n").find("\xE2\x80\xA8"), std::string::npos);
}

// Each field of an outcome set to a value of its own: a field the store
// drops or zeroes changes some reason's words.
const std::vector<void (*)(PatchOutcome&)> kFieldSetters = {
    [](PatchOutcome& o) { o.write_status = 28; },
    [](PatchOutcome& o) {
      o.repairs = {{RepairedField::kZip64EndSizeField, 5368709176, 56, 44},
                   {RepairedField::kZip64LocatorTotalDisks, 5368709244, 0, 1}};
    },
    [](PatchOutcome& o) { o.system_error = 13; },
    [](PatchOutcome& o) { o.size = 4294967301; },
    [](PatchOutcome& o) { o.entries = 70000; },
    [](PatchOutcome& o) { o.entries_past = 2; },
    [](PatchOutcome& o) { o.wrapped_by = (uint64_t{3} << 30) + 7; },
    [](PatchOutcome& o) { o.appended = 3920098; },
    [](PatchOutcome& o) { o.trailing = 382; },
    [](PatchOutcome& o) { o.archive_end = 6000000001; },
    [](PatchOutcome& o) { o.inflated = uint64_t{1} << 30; },
    [](PatchOutcome& o) { o.inflated_from = 1050000; },
    [](PatchOutcome& o) { o.compressed = 4300000; },
    [](PatchOutcome& o) { o.caveat = Caveat::kLocalSizeWrapped; },
    [](PatchOutcome& o) { o.caveat_entry = 3; },
};

// A window's row says what the CLI says of the same outcome, in its line,
// its tooltip and its saved report: every reason, with every field set,
// and with each field alone (the others zero, as most outcomes have them).
TEST(ResultStoreTest, EveryReasonReadsAsTheClisWordsWithEveryField) {
  std::vector<PatchOutcome> outcomes;
  for (const PatchResult result : {PatchResult::kPatchOk, PatchResult::kWriteError})
    for (int reason = 0; reason <= static_cast<int>(kLastReason); ++reason) {
      PatchOutcome all{result};
      all.reason = static_cast<Reason>(reason);
      for (const auto set : kFieldSetters) set(all);
      outcomes.push_back(all);
      for (const auto set : kFieldSetters) {
        PatchOutcome alone{result};
        alone.reason = static_cast<Reason>(reason);
        set(alone);
        outcomes.push_back(alone);
      }
    }
  const std::string name = "big\n.zip";
  ResultStore store;
  for (const PatchOutcome& outcome : outcomes) store.Add(outcome, name);
#ifdef _WIN32
  const std::string line_end = "\r\n";
#else
  const std::string line_end = "\n";
#endif
  std::string report;
  for (size_t row = 0; row < outcomes.size(); ++row) {
    const std::string line = ResultLine(outcomes[row], PrintableName(name));
    const std::string reason = ReasonText(outcomes[row]);
    const auto says = [&] {
      return line + " / reason " + std::to_string(static_cast<int>(outcomes[row].reason));
    };
    EXPECT_EQ(store.Text(row), line) << says();
    EXPECT_EQ(store.Reason(row), reason) << says();
    const std::string meaning = store.Meaning(row);
    EXPECT_EQ(meaning.substr(0, line.size() + 2), line + "\n\n") << says();
    // The tooltip begins the reason with a capital.
    if (!reason.empty()) {
      EXPECT_EQ(meaning.substr(line.size() + 3), reason.substr(1)) << says();
    }
    report += line + line_end + (reason.empty() ? "" : "    " + reason + line_end);
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "zip64mend every reason.txt";
  ASSERT_TRUE(store.Save(path.u8string()));
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == report)
      << "the saved report differs from the CLI's words";
  in.close();
  std::filesystem::remove(path);
}

TEST(ResultStoreTest, SavesOneLinePerResultAsUtf8) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "zip64mend report \xC3\xA9.txt";
  ResultStore store;
  store.Add({PatchResult::kPatchOk}, "caf\xC3\xA9.zip");
  store.Add({PatchResult::kCouldNotOpen}, "b\r.zip");
  ASSERT_TRUE(store.Save(path.u8string()));
  std::ifstream in(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
#ifdef _WIN32
  EXPECT_EQ(saved, "Patch OK: caf\xC3\xA9.zip\r\nCould not open: b\\r.zip\r\n");
#else
  EXPECT_EQ(saved, "Patch OK: caf\xC3\xA9.zip\nCould not open: b\\r.zip\n");
#endif
  in.close();
  std::filesystem::remove(path);
  EXPECT_FALSE(store.Save((path / "no such folder" / "r.txt").u8string()));
}

TEST(ResultStoreTest, ProgressAndFinishingTexts) {
  BatchProgress progress;
  progress.done = 12;
  progress.total = 3000;
  EXPECT_EQ(ProgressText(progress), "12 of 3000");
  progress.counted = false;
  EXPECT_EQ(ProgressText(progress), "12 done, counting");
  EXPECT_EQ(FinishingText(1), "Finishing 1 archive...");
  EXPECT_EQ(FinishingText(3), "Finishing 3 archives...");
  EXPECT_EQ(FinishingText(0), "Finishing...") << "no archive in hand between two";
  CharacterWidths widths;
  for (int& width : widths.ascii) width = 5;
  widths.ascii['W'] = 10;
  widths.widest = 20;
  WidestLine widest;
  EXPECT_TRUE(widest.MayWiden("a", widths));
  EXPECT_TRUE(widest.Offer(100));
  EXPECT_FALSE(widest.Offer(90));
  EXPECT_FALSE(widest.MayWiden(std::string(20, 'a'), widths)) << "20 times 5 is no wider than 100";
  EXPECT_TRUE(widest.MayWiden(std::string(19, 'a') + "W", widths));
  EXPECT_TRUE(widest.MayWiden(std::string(18, 'a') + "\xC3\xA9", widths)) << "90 + 2 x 20";
}

// A window's side of the batches: woken from their thread, it fetches what
// is ready, as a window does when its posted message or its timer comes.
class WindowBatchesTest : public testing::Test {
 protected:
  WindowBatchesTest()
      : batches_([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        }, 4, opens_) {}

  // Fetches as a window does, woken or on a short timer while busy, until
  // the batches are idle with `count` lines or a generous while has passed;
  // `last`: the last progress, which a window shows as the batch ends.
  Strings FetchUntil(size_t count, BatchProgress* last = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      BatchProgress progress;
      batches_.Fetch(store_, &progress);
      if (last) *last = progress;
      if (!progress.busy && store_.size() >= count) break;
      std::unique_lock<std::mutex> lock(mutex_);
      if (std::chrono::steady_clock::now() > deadline) break;
      woken_.wait_for(lock, progress.busy ? std::chrono::milliseconds(5) : std::chrono::seconds(1));
    }
    Strings lines;
    for (size_t row = 0; row < store_.size(); ++row) lines.push_back(store_.Text(row));
    return lines;
  }

  // The batch's thread counts them under the lock.
  int Wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

  Strings MakeArchives(const std::string& prefix, int count, int open_ms) {
    return AddFaultyArchives(fs_, prefix, count, open_ms);
  }

  FakeFileSystem fs_;
  FailingOpens opens_{fs_};
  ResultStore store_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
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
  EXPECT_EQ(FetchUntil(expected.size()), expected);
}

// A window is woken only while it is not fetching on its timer, and then
// once for all that is ready: its queue never holds more than one
// wake-up, however fast lines come.
TEST_F(WindowBatchesTest, WakesOnlyAnIdleWindowAndOnceUntilItFetches) {
  batches_.Queue(BatchNames(MakeArchives("a", 30, 0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Wakes(), 1) << "woken again before it fetched";
  BatchProgress progress;
  batches_.Fetch(store_, &progress, 5);
  EXPECT_TRUE(progress.busy) << "25 lines still wait";
  EXPECT_EQ(store_.size(), 5u) << "a fetch takes no more than asked";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Wakes(), 1) << "a window fetching on its timer was woken";
  EXPECT_EQ(FetchUntil(30).size(), 30u);
  // Idle again: the next batch wakes it.
  batches_.Queue(BatchNames(MakeArchives("b", 1, 0)));
  EXPECT_EQ(FetchUntil(31).size(), 31u);
  EXPECT_GE(Wakes(), 2);
}

// A batch queued during another counts on from it: 8 of 8 at the end, not
// 8 of 3.
TEST_F(WindowBatchesTest, ProgressCountsTheBatchesQueuedMeanwhile) {
  batches_.Queue(BatchNames(MakeArchives("a", 5, 100)));
  BatchProgress progress;
  batches_.Fetch(store_, &progress);
  EXPECT_TRUE(progress.busy);
  EXPECT_EQ(progress.total, 5u);
  batches_.Queue(BatchNames(MakeArchives("b", 3, 0)));
  BatchProgress last;
  EXPECT_EQ(FetchUntil(8, &last).size(), 8u);
  EXPECT_EQ(ProgressText(last), "8 of 8");
  batches_.Fetch(store_, &progress);
  EXPECT_FALSE(progress.busy);
}

// The progress is due a moment after the batches began, whether lines
// came meanwhile or not.
TEST_F(WindowBatchesTest, ProgressIsDueAMomentAfterTheStart) {
  batches_.Queue(BatchNames(MakeArchives("a", 2, 1500)));
  BatchProgress progress;
  batches_.Fetch(store_, &progress);
  EXPECT_FALSE(progress.due);
  std::this_thread::sleep_for(kProgressDelay + std::chrono::milliseconds(50));
  batches_.Fetch(store_, &progress);
  EXPECT_TRUE(progress.busy);
  EXPECT_TRUE(progress.due);
  FetchUntil(2);
  batches_.Fetch(store_, &progress);
  EXPECT_FALSE(progress.due);
}

// Stopped from the first line on, a batch starts at most the archives its
// workers had already taken, one each: not those the listing got ahead.
TEST_F(WindowBatchesTest, AStopStartsNoArchiveThatNoWorkerHadTaken) {
  const Strings names = MakeArchives("a", 40, 30);
  batches_.Queue(BatchNames(names));
  // The first line: by then the listing is far ahead of the workers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (store_.size() == 0 && std::chrono::steady_clock::now() < deadline) {
    batches_.Fetch(store_, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  size_t opened_at_stop;
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    opened_at_stop = fs_.opened_names.size();
    batches_.Stop();
  }
  batches_.Close();
  std::lock_guard<std::mutex> lock(fs_.mutex);
  EXPECT_LE(fs_.opened_names.size() - opened_at_stop, 4u) << "4 workers";
  EXPECT_LT(fs_.opened_names.size(), names.size());
}

// A batch that cannot go on says so once, and drops the batches queued
// after it; a later batch runs.
TEST_F(WindowBatchesTest, ABatchThatCannotGoOnSaysSoOnce) {
  const Strings names = MakeArchives("a", 3, 0);
  opens_.failing.insert(names[1]);
  batches_.Queue(BatchNames(names));
  batches_.Queue(BatchNames(MakeArchives("dropped", 2, 0)));
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (BatchProgress progress; std::chrono::steady_clock::now() < deadline;) {
    batches_.Fetch(store_, &progress);
    if (!progress.failure.empty()) {
      EXPECT_TRUE(failure.empty()) << "said twice";
      failure = progress.failure;
    }
    if (!progress.busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(failure, names[1] + ": the test's own failure; no further archive was started");
  EXPECT_NE(BatchFailureMessage(failure).find(failure), std::string::npos);
  // The archive before it, and perhaps one that was in hand; not the one
  // that failed, nor the batch queued after it.
  ASSERT_GE(store_.size(), 1u);
  EXPECT_EQ(store_.Text(0), "Patch OK: " + names[0]);
  for (size_t row = 0; row < store_.size(); ++row) {
    EXPECT_EQ(store_.Text(row).find(names[1]), std::string::npos);
    EXPECT_EQ(store_.Text(row).find("dropped"), std::string::npos);
  }
  const size_t before = store_.size();
  batches_.Queue(BatchNames(MakeArchives("later", 1, 0)));
  EXPECT_EQ(FetchUntil(before + 1).back(), "Patch OK: later0.zip");
}

// A check of chosen rows reads their central directories beside the
// window; each result comes to its own row's tooltip and report.
TEST_F(WindowBatchesTest, ACheckComesToItsRow) {
  const Strings names = MakeArchives("a", 2, 0);
  batches_.Queue(BatchNames(names));
  FetchUntil(2);
  batches_.QueueCheck({{1, names[1]}, {0, "gone.zip"}});
  FetchUntil(2);
  EXPECT_NE(store_.Meaning(1).find("checked: "), std::string::npos) << store_.Meaning(1);
  EXPECT_NE(store_.Meaning(1).find(": sound"), std::string::npos) << store_.Meaning(1);
  EXPECT_NE(store_.Meaning(0).find("checked: could not be opened"), std::string::npos);
  EXPECT_NE(store_.Report("\n").find("Patch OK: a1.zip\n    checked: "), std::string::npos)
      << store_.Report("\n");
  EXPECT_EQ(store_.Path(1), names[1]);
}

// A row shows its name escaped, and a check opens the name as given: a
// name the escaping changes is checked as itself, not as its text.
TEST_F(WindowBatchesTest, ACheckOpensTheNameAsGivenNotAsShown) {
  const Strings names = MakeArchives("two\nlines\x1b", 1, 0);
  batches_.Queue(BatchNames(names));
  FetchUntil(1);
  ASSERT_EQ(store_.Text(0), "Patch OK: two\\nlines\\x1b0.zip");
  EXPECT_EQ(store_.Path(0), names[0]);
  batches_.QueueCheck({{0, store_.Path(0)}});
  FetchUntil(1);
  EXPECT_NE(store_.Meaning(0).find(": sound"), std::string::npos) << store_.Meaning(0);
}

// A check in hand is one a close waits for: "Finishing 1 archive...".
TEST_F(WindowBatchesTest, ACheckInHandCountsAsAnArchiveInHand) {
  const Strings names = MakeArchives("a", 1, 0);
  batches_.Queue(BatchNames(names));
  FetchUntil(1);
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    fs_.open_delay_ms[names[0]] = 2000;
  }
  batches_.QueueCheck({{0, names[0]}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  BatchProgress progress;
  do {
    batches_.Fetch(store_, &progress);
  } while (progress.in_hand == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(FinishingText(progress.in_hand), "Finishing 1 archive...");
  FetchUntil(1);
}

TEST_F(WindowBatchesTest, CloseStartsNoFurtherArchiveAndFinishesThoseInHand) {
  // 4 at once, 50 ms each: the whole batch takes a second, well past the
  // close even on a loaded machine.
  const Strings names = MakeArchives("a", 80, 50);
  batches_.Queue(BatchNames(names));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  batches_.Stop();
  BatchProgress progress;
  batches_.Fetch(store_, &progress);
  EXPECT_LE(progress.in_hand, 4u);
  batches_.Close();
  batches_.Fetch(store_, &progress, names.size());
  EXPECT_EQ(progress.in_hand, 0u);
  EXPECT_LT(store_.size(), names.size());
  // Every archive either repaired with its line, or untouched.
  for (size_t k = 0; k < names.size(); ++k) {
    const bool repaired = fs_.files[names[k]].bytes != FaultyArchiveBytes();
    EXPECT_EQ(repaired, k < store_.size()) << names[k];
  }
  EXPECT_EQ(fs_.open_files, 0);
}

// A file system whose first read inside [from, to) of a file waits until
// let go: a repair held in the middle of inflating a large entry.
class HeldReads : public FileSystem {
 public:
  HeldReads(FileSystem& inner, FilePosition from, FilePosition to)
      : inner_(inner), from_(from), to_(to) {}

  std::unique_ptr<File> OpenExisting(const std::string& name, Access access) override {
    std::unique_ptr<File> file = inner_.OpenExisting(name, access);
    return file ? std::make_unique<HeldFile>(std::move(file), *this) : nullptr;
  }
  std::string FileKey(const std::string& name) override { return inner_.FileKey(name); }

  // Waits, with a generous limit, for the read to be held.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  class HeldFile : public File {
   public:
    HeldFile(std::unique_ptr<File> file, HeldReads& reads) : file_(std::move(file)), reads_(reads) {}
    uint32_t Seek(FilePosition distance, MoveMethod method, FilePosition* new_position) override {
      const uint32_t status = file_->Seek(distance, method, new_position);
      if (status == 0) at_ = *new_position;
      return status;
    }
    int Read(void* buffer, size_t n) override {
      if (at_ >= reads_.from_ && at_ < reads_.to_) reads_.Hold();
      const int status = file_->Read(buffer, n);
      if (status == 0) at_ += static_cast<FilePosition>(n);
      return status;
    }
    int Write(const void* buffer, size_t n) override { return file_->Write(buffer, n); }
    int Flush() override { return file_->Flush(); }
    int Truncate(FilePosition size) override { return file_->Truncate(size); }
    int State(FileState* state) override { return file_->State(state); }

   private:
    std::unique_ptr<File> file_;
    HeldReads& reads_;
    FilePosition at_ = 0;
  };

  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) return;  // once
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return let_go_; });
  }

  FileSystem& inner_;
  const FilePosition from_, to_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool let_go_ = false;
};

// A close while a large entry is inflated ends the inflating at once: the
// archive's line comes, saying it was stopped, and nothing was written.
TEST(WindowStopTest, ACloseEndsAnInflationWithTheArchivesLine) {
  FakeFileSystem fs;
  fs.files["big.zip"] = DeflatedPast4GiB(uint64_t{6} << 20);
  const FakeFileData before = fs.files["big.zip"];
  // The third of the entry's 1 MiB slices waits until the close.
  HeldReads held(fs, FilePosition{2} << 20, FilePosition{6} << 20);
  ResultStore store;
  {
    WindowBatches batches([] {}, 4, held);
    batches.Queue(BatchNames({"big.zip"}));
    ASSERT_TRUE(held.WaitHeld()) << "the entry was never inflated";
    batches.Stop();
    held.LetGo();
    batches.Close();
    BatchProgress progress;
    batches.Fetch(store, &progress);
  }
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.Text(0), "Signature not found: big.zip");
  const std::string reason = store.Reason(0);
  EXPECT_EQ(reason.rfind("stopped before it was repaired", 0), 0u) << reason;
  // Ended within a slice of the stop, not at the entry's end.
  EXPECT_NE(reason.find("had reached 3,145,488 bytes, from 3,145,728 of its 6,291,941 "
                        "compressed bytes"), std::string::npos) << reason;
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_EQ(fs.files["big.zip"].bytes, before.bytes);
}

}  // namespace
}  // namespace zip64mend
