// The walk over a built tree: which files are archives, in which order,
// and links, loops and folders that cannot be listed.
#include "walk/archive_walk.h"
#include "walk/walk_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zip64mend {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The names refused include the extension without its dot and with text after it; ".zip" alone
// counts as an archive.
TEST(HasZipExtensionTest, AnyLetterCase) {
  for (const char* name : {"a.zip", "B.ZIP", "c.Zip", ".zip", "d.tar.zip"})
    EXPECT_TRUE(HasZipExtension(name)) << name;
  for (const char* name : {"zip", "a.zipx", "a.zi", "a_zip", "a.zip.txt", ""})
    EXPECT_FALSE(HasZipExtension(name)) << name;
}

// Gives each test a fresh tree on disk, with one archive beside the tree as a target for links
// that lead out of it.
class ArchiveWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() /
           ("zip64mend_walk_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run of the same test may have left, which would add names
    // to the results.
    fs::remove_all(top_);
    root_ = top_ / "tree";
    for (const char* file : {"a.zip", "B.ZIP", "c.txt", "z.zip", "sub dir/x.Zip",
                             "sub dir/nested/y.zip", "sub dir/nested/notes.md",
                             "folder.zip/inner.zip", "../outside/o.zip"}) {
      fs::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "bytes";
    }
  }
  void TearDown() override { fs::remove_all(top_); }

  // Archives and unlisted folders go into one list in the order reported, so comparing it also
  // shows that no folder failed unexpectedly.
  Names Walked(const fs::path& folder) {
    Names seen;
    WalkArchives(folder.u8string(),
                 {[&](const FoundArchive& archive) { seen.push_back(archive.name); },
                  [&](const std::string& name) { seen.push_back("unlisted " + name); }});
    return seen;
  }
  // Turns the slashes into the platform's own separator, as the names from the walk carry it on
  // Windows.
  std::string At(const std::string& below) {
    return (root_ / fs::u8path(below)).make_preferred().u8string();
  }

  fs::path top_, root_;
};

// 'B' is 0x42 and 'a' is 0x61, so "B.ZIP" comes first. "folder.zip" is a folder and is entered,
// not reported, and "nested" falls before "x.Zip" within its folder.
TEST_F(ArchiveWalkTest, ArchivesInByteOrderOfTheirNamesDepthFirst) {
  EXPECT_EQ(Walked(root_), (Names{At("B.ZIP"), At("a.zip"), At("folder.zip/inner.zip"),
                                  At("sub dir/nested/y.zip"), At("sub dir/x.Zip"),
                                  At("z.zip")}));
}

TEST_F(ArchiveWalkTest, NoLinkIsFollowedAndOnlyRegularFilesAreArchives) {
  std::error_code unsupported;
  // The first link also finds out whether links can be made here. The later calls take no error
  // code and would throw.
  fs::create_symlink(top_ / "outside/o.zip", root_ / "link.zip", unsupported);
  if (unsupported) GTEST_SKIP() << "no symbolic links here";
  fs::create_symlink(top_ / "outside/gone.zip", root_ / "dangling.zip");
  fs::create_directory_symlink(top_ / "outside", root_ / "linked folder");
  // Points back at the root from inside it, so a walk that followed it would meet the whole tree
  // again.
  fs::create_directory_symlink(root_, root_ / "sub dir/loop");
#ifndef _WIN32
  // A named pipe has the right extension but is no regular file, so it must not be reported.
  ASSERT_EQ(mkfifo((root_ / "fifo.zip").c_str(), 0600), 0);
#endif
  // The same list as for the plain tree: the links and the pipe add neither archives nor unlisted
  // folders.
  EXPECT_EQ(Walked(root_), (Names{At("B.ZIP"), At("a.zip"), At("folder.zip/inner.zip"),
                                  At("sub dir/nested/y.zip"), At("sub dir/x.Zip"),
                                  At("z.zip")}));
}

TEST_F(ArchiveWalkTest, AnArchiveOpensThroughItsFolderByItsEntryName) {
  std::vector<FoundArchive> found;
  // The copies kept in `found` share ownership of their folders, which is what the open after the
  // walk depends on.
  WalkArchives((root_ / "sub dir").u8string(),
               {[&](const FoundArchive& archive) { found.push_back(archive); },
                [](const std::string&) {}});
  ASSERT_EQ(found.size(), 2u);
  // Index 1, since the archive in "nested" is visited first.
  EXPECT_EQ(found[1].entry, "x.Zip");
  // The folder outlives the walk for as long as its archive is kept.
  std::unique_ptr<File> archive = found[1].folder->OpenExisting("x.Zip", Access::kReadOnly);
  ASSERT_TRUE(archive);
  char bytes[5];
  EXPECT_EQ(archive->Read(bytes, sizeof bytes), 0);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "bytes");
}

// Deeper than the 260 characters of Windows' plain names.
TEST_F(ArchiveWalkTest, AFolderDeepDownIsWalkedAndItsArchiveOpens) {
  fs::path deep = root_;
  // Eight names of 40 letters, "aaa..." to "hhh...", with a separator each add 328 characters to
  // the root's path.
  for (int level = 0; level < 8; ++level) deep /= std::string(40, char('a' + level));
#ifdef _WIN32
  // The test's own calls need the long form there; the walk does not.
  const fs::path made = L"\\\\?\\" + deep.make_preferred().wstring();
#else
  const fs::path made = deep;
#endif
  fs::create_directories(made);
  std::ofstream(made / "deep.zip") << "bytes";
  std::vector<FoundArchive> found;
  Names unlisted;
  WalkArchives(root_.u8string(),
               {[&](const FoundArchive& archive) { found.push_back(archive); },
                [&](const std::string& name) { unlisted.push_back(name); }});
  EXPECT_EQ(unlisted, Names{});
  // The six archives from SetUp and the deep one. It stands at index 2 because "a.zip" sorts
  // before "aaa...", '.' being lower than 'a'.
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found[2].name, (deep / "deep.zip").make_preferred().u8string());
  // Opens for writing too, through the held folder and the short entry name, so the full path's
  // length plays no part.
  EXPECT_TRUE(found[2].folder->OpenExisting(found[2].entry, Access::kReadWrite));
  // Lets go of the folders held by the archives found, which on Windows could keep them from being
  // removed.
  found.clear();
  // Level by level, as some libraries' remove_all stop short of such depths.
  fs::remove(made / "deep.zip");
  // Starts at the deepest folder, as remove takes only empty ones, and stops at the tree's root,
  // which TearDown deletes.
  for (fs::path level = made; level.filename() != "tree"; level = level.parent_path())
    fs::remove(level);
}

#ifdef _WIN32
// A folder held by the walk cannot be renamed, so no junction can take its
// name while it is walked.
TEST_F(ArchiveWalkTest, AFolderBeingWalkedCannotBeRenamed) {
  const fs::path held = root_ / "sub dir";
  const fs::path moved = root_ / "moved";
  {
    // The inner scope ends the hold, so the second move shows that it was the open folder that
    // made the first one fail.
    std::unique_ptr<WalkFolder> folder = OpenWalkFolder(held.u8string());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(MoveFileW(held.c_str(), moved.c_str()));
  }
  EXPECT_TRUE(MoveFileW(held.c_str(), moved.c_str())) << "let go after the walk";
}
#endif

TEST_F(ArchiveWalkTest, AFolderThatCannotBeListedIsReportedAndPassed) {
  // The missing folder is the one the walk starts from, so it is reported once, under the name
  // given, and nothing else follows.
  EXPECT_EQ(Walked(root_ / "missing"), Names{"unlisted " + At("missing")});
}

}  // namespace
}  // namespace zip64mend
