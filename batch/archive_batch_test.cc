// The batch on the in-memory file system, with opens that take their time
// as on a slow share: lines in the order of the names whatever the order
// the archives finish in, one file met twice, failures, a stop.
#include "batch/archive_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "testing/fake_file_system.h"
#include "words/result_line.h"
#include "testing/test_archive.h"

namespace zip64mend {
namespace {

using Strings = std::vector<std::string>;

class ArchiveBatchTest : public testing::TestWithParam<int> {
 protected:
  // `count` faulty archives a0.zip ...; the earlier ones the slower, so
  // that they finish in the reverse of their order.
  Strings MakeArchives(int count) {
    Strings names;
    for (int k = 0; k < count; ++k) {
      const std::string name = "a" + std::to_string(k) + ".zip";
      fs_.files[name] = {0, FaultyArchiveBytes()};
      fs_.open_delay_ms[name] = 5 * (count - k);
      names.push_back(name);
    }
    return names;
  }

  // The names as archives, never walked, `GetParam()` at once.
  BatchOptions Options() const {
    BatchOptions options;
    options.jobs = GetParam();
    options.walk_folders = false;
    return options;
  }

  Strings Run(const Strings& names, std::function<bool()> stopped = nullptr) {
    Strings lines;
    const BatchOptions options = Options();
    BatchCallbacks callbacks;
    callbacks.line = [&](const BatchLine& line) {
      lines.push_back(ResultLine(line.outcome, line.name));
    };
    callbacks.stopped = std::move(stopped);
    RunArchiveBatch(BatchNames(names), options, callbacks, fs_);
    return lines;
  }

  FakeFileSystem fs_;
};

TEST_P(ArchiveBatchTest, LinesComeInTheOrderOfTheNames) {
  const Strings names = MakeArchives(12);
  Strings expected;
  for (const std::string& name : names) expected.push_back("Patch OK: " + name);
  EXPECT_EQ(Run(names), expected);
  EXPECT_EQ(fs_.writes.size(), 12u);
  EXPECT_EQ(fs_.open_files, 0);
  // Up to N at once, and never more.
  if (GetParam() == 1)
    EXPECT_EQ(fs_.max_open_files, 1);
  else
    EXPECT_GT(fs_.max_open_files, 1);
  EXPECT_LE(fs_.max_open_files, GetParam());
}

TEST_P(ArchiveBatchTest, OneFileMetTwiceIsRepairedOnceInOrder) {
  MakeArchives(2);
  fs_.links["link.zip"] = "a0.zip";  // another name of a0.zip
  EXPECT_EQ(Run({"a0.zip", "a1.zip", "a0.zip", "link.zip"}),
            (Strings{"Patch OK: a0.zip", "Patch OK: a1.zip",
                     "Signature2 not found: a0.zip", "Signature2 not found: link.zip"}));
  EXPECT_EQ(fs_.writes.size(), 2u);
}

TEST_P(ArchiveBatchTest, AFailureInTheMiddleIsItsOwnLine) {
  const Strings names = MakeArchives(3);
  EXPECT_EQ(Run({names[0], "missing.zip", names[1], names[2]}),
            (Strings{"Patch OK: a0.zip", "Could not open: missing.zip", "Patch OK: a1.zip",
                     "Patch OK: a2.zip"}));
}

TEST_P(ArchiveBatchTest, AStopStartsNoFurtherArchiveAndFinishesThoseInHand) {
  const Strings names = MakeArchives(40);
  std::atomic<int> checks{0};
  const Strings lines = Run(names, [&] { return ++checks > 10; });
  ASSERT_LT(lines.size(), names.size());
  // The lines are those of the first archives, each repaired; the rest
  // are untouched.
  for (size_t k = 0; k < names.size(); ++k) {
    const bool repaired = fs_.files[names[k]].bytes != FaultyArchiveBytes();
    EXPECT_EQ(repaired, k < lines.size()) << names[k];
    if (k < lines.size()) {
      EXPECT_EQ(lines[k], "Patch OK: " + names[k]);
    }
  }
}

// An archive whose repair runs out of memory gets its line, nothing
// written, and the batch goes on.
TEST_P(ArchiveBatchTest, AnArchiveOutOfMemoryGetsItsLineAndTheBatchGoesOn) {
  const Strings names = MakeArchives(8);
  fs_.throw_on_open.insert(names[5]);
  BatchCallbacks callbacks;
  std::vector<BatchLine> lines;
  callbacks.line = [&](const BatchLine& line) { lines.push_back(line); };
  RunArchiveBatch(BatchNames(names), Options(), callbacks, fs_);
  ASSERT_EQ(lines.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(ResultLine(lines[k].outcome, lines[k].name),
              (k == 5 ? "Read error: " : "Patch OK: ") + names[k]);
    EXPECT_EQ(fs_.files[names[k]].bytes != FaultyArchiveBytes(), k != 5) << names[k];
  }
  EXPECT_EQ(lines[5].outcome.reason, Reason::kOutOfMemory);
  EXPECT_EQ(fs_.open_files, 0);
}

// A repair that throws for any other cause ends the batch cleanly: no
// further archive starts, those in hand finish with their lines, every
// thread is joined, and the failure says which archive got no line.
TEST_P(ArchiveBatchTest, ARepairThatThrowsEndsTheBatchAndSaysSo) {
  const Strings names = MakeArchives(20);
  FailingOpens failing(fs_);
  failing.failing.insert(names[5]);
  const BatchOptions options = Options();
  BatchCallbacks callbacks;
  Strings lines;
  callbacks.line = [&](const BatchLine& line) { lines.push_back(line.name); };
  try {
    RunArchiveBatch(BatchNames(names), options, callbacks, failing);
    ADD_FAILURE() << "no failure said";
  } catch (const BatchFailed& failure) {
    EXPECT_EQ(failure.name(), names[5]);
    EXPECT_EQ(FailureText(failure),
              names[5] + ": the test's own failure; no further archive was started");
  }
  // The first five in order, then perhaps archives that were in hand;
  // never the one that failed, and every archive without a line untouched.
  ASSERT_GE(lines.size(), 5u);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(lines[k], names[k]);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), names[5]), 0);
  EXPECT_LE(lines.size(), 5u + static_cast<size_t>(GetParam()));
  for (const std::string& name : names) {
    const bool has_line = std::count(lines.begin(), lines.end(), name) != 0;
    EXPECT_EQ(fs_.files[name].bytes != FaultyArchiveBytes(), has_line) << name;
  }
  EXPECT_EQ(fs_.open_files, 0);
}

// A name met again waits for the repair of its file's earlier name; a stop
// that comes meanwhile holds it: it is never started.
TEST_P(ArchiveBatchTest, ANameWaitingForItsFileIsNotStartedAfterAStop) {
  fs_.files["a.zip"] = {0, FaultyArchiveBytes()};
  fs_.open_delay_ms["a.zip"] = 300;  // room for another worker to take b.zip
  fs_.links["b.zip"] = "a.zip";
  std::atomic<bool> stop{false};
  const BatchOptions options = Options();
  BatchCallbacks callbacks;
  Strings lines;
  callbacks.line = [&](const BatchLine& line) {
    lines.push_back(ResultLine(line.outcome, line.name));
  };
  callbacks.after_archive = [&] { stop = true; };
  callbacks.stopped = [&] { return stop.load(); };
  RunArchiveBatch(BatchNames({"a.zip", "b.zip"}), options, callbacks, fs_);
  EXPECT_EQ(lines, Strings{"Patch OK: a.zip"});
  EXPECT_EQ(fs_.opened_names, Strings{"a.zip"}) << "b.zip was started after the stop";
}

// The listing thread failing (here its count's report) ends the batch as a
// repair's failure does, and every archive repaired before has its line;
// the listing stops there, a few archives ahead at most.
TEST_P(ArchiveBatchTest, AFailedListingStillHandsOnTheLinesOfWhatWasRepaired) {
  const Strings names = MakeArchives(40);
  const BatchOptions options = Options();
  BatchCallbacks callbacks;
  Strings lines;
  callbacks.line = [&](const BatchLine& line) { lines.push_back(line.name); };
  int counts = 0;
  callbacks.counted = [&](size_t, bool) {
    if (++counts == 20) throw std::bad_alloc();
  };
  EXPECT_THROW(RunArchiveBatch(BatchNames(names), options, callbacks, fs_), BatchFailed);
  size_t repaired = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    const bool written = fs_.files[names[k]].bytes != FaultyArchiveBytes();
    repaired += written;
    EXPECT_EQ(written, std::count(lines.begin(), lines.end(), names[k]) == 1) << names[k];
  }
  EXPECT_EQ(lines.size(), repaired);
  EXPECT_LE(fs_.opened_names.size(), 20u) << "the listing went on past its failure";
}

// Folders among the names, on the real file system: walked, each archive
// in the walk's order; a file named is examined whatever its name.
class FolderBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zip64mend_batch_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "dropped" / "inner");
    for (const char* file : {"dropped/b.zip", "dropped/inner/A.ZIP", "dropped/notes.txt",
                             "notes.txt"})
      std::ofstream(dir_ / file) << "bytes";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string At(const std::string& below) const {
    return (dir_ / std::filesystem::u8path(below)).make_preferred().u8string();
  }

  std::filesystem::path dir_;
};

Strings Lines(const Strings& names, int jobs) {
  Strings lines;
  BatchOptions options;
  options.jobs = jobs;
  BatchCallbacks callbacks;
  callbacks.line = [&](const BatchLine& line) {
    lines.push_back(ResultLine(line.outcome, line.name));
  };
  RunArchiveBatch(BatchNames(names), options, callbacks);
  return lines;
}

TEST_F(FolderBatchTest, AFolderIsWalkedAFileIsExaminedWhateverItsName) {
  for (const int jobs : {1, 4})
    EXPECT_EQ(Lines({At("notes.txt"), At("dropped"), At("gone")}, jobs),
              (Strings{"Signature2 not found: " + At("notes.txt"),
                       "Signature2 not found: " + At("dropped/b.zip"),
                       "Signature2 not found: " + At("dropped/inner/A.ZIP"),
                       "Could not open: " + At("gone")}));
}

// A walk counts as it goes: the count grows while it is incomplete and
// ends complete at the number of lines, which a window shows as "done,
// counting" and then "of". Names alone are counted from the start.
TEST_F(FolderBatchTest, AWalkCountsItsLinesAsItGoesNamesAreCountedAtOnce) {
  using Count = std::pair<size_t, bool>;
  const struct {
    Strings names;
    Count first;
    size_t lines;
    bool walks;  // the count is incomplete once, and from then on
  } cases[] = {
      {{At("dropped"), At("notes.txt")}, {2, false}, 3, true},
      {{At("notes.txt"), At("dropped"), At("gone")}, {3, true}, 4, true},
      {{At("notes.txt"), At("gone"), At("dropped/b.zip")}, {3, true}, 3, false},
  };
  for (const auto& c : cases) {
    for (const int jobs : {1, 4}) {
      std::vector<Count> counts;
      size_t lines = 0;
      BatchOptions options;
      options.jobs = jobs;
      BatchCallbacks callbacks;
      callbacks.line = [&](const BatchLine&) { ++lines; };
      callbacks.counted = [&](size_t known, bool complete) { counts.push_back({known, complete}); };
      RunArchiveBatch(BatchNames(c.names), options, callbacks);
      ASSERT_FALSE(counts.empty());
      EXPECT_EQ(counts.front(), c.first) << c.names[0] << " " << jobs;
      EXPECT_EQ(counts.back(), Count(c.lines, true)) << c.names[0] << " " << jobs;
      EXPECT_EQ(lines, c.lines);
      // Once a folder is met the count is incomplete, until the end.
      bool walking = false;
      for (size_t k = 0; k + 1 < counts.size(); ++k) {
        EXPECT_LE(counts[k].first, counts[k + 1].first);
        if (walking) {
          EXPECT_FALSE(counts[k].second) << "complete before the end: " << k;
        }
        walking = walking || !counts[k].second;
      }
      EXPECT_EQ(walking, c.walks) << c.names[0] << " " << jobs;
    }
  }
}

#ifndef _WIN32
// Root lists every folder, so the batch runs as nobody where the test runs
// as root; its lines come back through a pipe.
Strings LinesAsAUser(const Strings& names) {
  if (geteuid() != 0) return Lines(names, 4);
  int lines_pipe[2];
  if (pipe(lines_pipe) != 0) return {"no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(lines_pipe[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    for (const std::string& line : Lines(names, 4)) {
      const std::string record = line + "\n";
      if (write(lines_pipe[1], record.data(), record.size()) < 0) _exit(3);
    }
    _exit(0);
  }
  close(lines_pipe[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(lines_pipe[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(got));
  close(lines_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Strings lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST_F(FolderBatchTest, ASubfolderThatCannotBeListedGetsItsLine) {
  std::filesystem::permissions(dir_ / "dropped/inner", std::filesystem::perms::none);
  std::filesystem::permissions(dir_ / "dropped/b.zip", std::filesystem::perms::all);
  const Strings lines = LinesAsAUser({At("dropped")});
  std::filesystem::permissions(dir_ / "dropped/inner", std::filesystem::perms::owner_all);
  EXPECT_EQ(lines, (Strings{"Signature2 not found: " + At("dropped/b.zip"),
                            "Could not open: " + At("dropped/inner")}));
}
#endif

INSTANTIATE_TEST_SUITE_P(Jobs, ArchiveBatchTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& jobs) {
                           return "jobs_" + std::to_string(jobs.param);
                         });

}  // namespace
}  // namespace zip64mend
