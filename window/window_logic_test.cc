// What both windows share, tested once: the reading of a chooser's result,
// the batch a choice starts, and an archive's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "patch/test_archive.h"
#include "window/archive_line.h"
#include "window/chooser_choice.h"
#include "window/drop_batch.h"

namespace zip64mend {
namespace {

namespace fs = std::filesystem;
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

class ChoiceBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("zip64mend_choice_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_ / "chosen");
  }
  void TearDown() override {
    fs::current_path(start_);
    fs::remove_all(dir_);
  }
  void Run(const Strings& choice) {
    RunChoiceBatch(
        choice, [&](const std::string& name) { patched_.push_back(name); },
        [&](const std::string& line) { lines_.push_back(line); });
  }

  fs::path start_, dir_;
  Strings patched_, lines_;
};

TEST_F(ChoiceBatchTest, OneChoiceIsItsFullPath) {
  Run({"/somewhere/a.zip"});
  EXPECT_EQ(patched_, Strings{"/somewhere/a.zip"});
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ChoiceBatchTest, SeveralAreBareNamesInTheChosenFolder) {
  const std::string folder = (dir_ / "chosen").string();
  Run({folder, "c.zip", "a.zip", "b.zip"});
  EXPECT_EQ(patched_, (Strings{"c.zip", "a.zip", "b.zip"}));
  EXPECT_EQ(fs::current_path(), dir_ / "chosen");
}

TEST_F(ChoiceBatchTest, AFolderThatCannotBeMadeCurrentOpensNothing) {
  fs::current_path(dir_);
  std::ofstream(dir_ / "a.zip") << "same name, another folder";
  Run({(dir_ / "gone").string(), "a.zip", "b.zip"});
  EXPECT_TRUE(patched_.empty());
  EXPECT_EQ(lines_, (Strings{"Could not open: a.zip", "Could not open: b.zip"}));
  EXPECT_EQ(fs::current_path(), dir_);
}

TEST_F(ChoiceBatchTest, ADroppedFolderIsWalkedAFileIsPatchedWhateverItsName) {
  fs::create_directories(dir_ / "dropped/inner");
  for (const char* file : {"dropped/b.zip", "dropped/inner/A.ZIP", "dropped/notes.txt",
                           "notes.txt"})
    std::ofstream(dir_ / file) << "bytes";
  RunDropBatch({(dir_ / "notes.txt").u8string(), (dir_ / "dropped").u8string(),
                (dir_ / "gone").u8string()},
               [&](const std::string& name) { patched_.push_back(name); },
               [&](const std::string& line) { lines_.push_back(line); });
  EXPECT_EQ(patched_, (Strings{(dir_ / "notes.txt").u8string(), (dir_ / "gone").u8string()}));
  // The walked archives are opened through their folders, and say so.
  EXPECT_EQ(lines_, (Strings{"Signature2 not found: " + (dir_ / "dropped" / "b.zip").u8string(),
                             "Signature2 not found: " +
                                 (dir_ / "dropped" / "inner" / "A.ZIP").u8string()}));
}

#ifndef _WIN32
// Root lists every folder, so the batch runs as nobody where the test
// runs as root; its lines come back through a pipe.
Strings DropLinesAsAUser(const Strings& names) {
  if (geteuid() != 0) {
    Strings lines;
    RunDropBatch(names, [&](const std::string& name) { lines.push_back("patched " + name); },
                 [&](const std::string& line) { lines.push_back(line); });
    return lines;
  }
  int lines_pipe[2];
  if (pipe(lines_pipe) != 0) return {"no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(lines_pipe[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    for (const std::string& line : DropLinesAsAUser(names)) {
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

TEST_F(ChoiceBatchTest, ASubfolderThatCannotBeListedGetsItsLine) {
  fs::create_directories(dir_ / "dropped/locked");
  std::ofstream(dir_ / "dropped/locked/hidden.zip") << "bytes";
  fs::permissions(dir_ / "dropped/locked", fs::perms::none);
  const Strings lines = DropLinesAsAUser({(dir_ / "dropped").string()});
  fs::permissions(dir_ / "dropped/locked", fs::perms::owner_all);
  EXPECT_EQ(lines, Strings{"Could not open: " + (dir_ / "dropped" / "locked").string()});
}
#endif

TEST(ArchiveLineTest, PatchesTheArchiveAndNamesItUnchanged) {
  const fs::path path = fs::temp_directory_path() / "zip64mend line \xC3\xA9.zip";
  Bytes faulty = ReadTestData("small_zip64.zip");
  faulty[SizeFieldOffset(faulty)] = 56;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(faulty.data()),
              static_cast<std::streamsize>(faulty.size()));
  }
  const std::string name = path.u8string();
  EXPECT_EQ(ArchiveLine(name), "Patch OK: " + name);
  EXPECT_EQ(ArchiveLine(name), "Signature2 not found: " + name);
  fs::remove(path);
}

}  // namespace
}  // namespace zip64mend
