// The walk over a built tree: which files are archives, in which order,
// and links, loops and folders that cannot be listed.
#include "walk/archive_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zip64mend {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(HasZipExtensionTest, AnyLetterCase) {
  for (const char* name : {"a.zip", "B.ZIP", "c.Zip", ".zip", "d.tar.zip"})
    EXPECT_TRUE(HasZipExtension(name)) << name;
  for (const char* name : {"zip", "a.zipx", "a.zi", "a_zip", "a.zip.txt", ""})
    EXPECT_FALSE(HasZipExtension(name)) << name;
}

class ArchiveWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() /
           ("zip64mend_walk_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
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

  Names Walked(const fs::path& folder) {
    Names seen;
    WalkArchives(folder.u8string(),
                 {[&](const std::string& name) { seen.push_back(name); },
                  [&](const std::string& name) { seen.push_back("unlisted " + name); }});
    return seen;
  }
  std::string At(const std::string& below) {
    return (root_ / fs::u8path(below)).make_preferred().u8string();
  }

  fs::path top_, root_;
};

TEST_F(ArchiveWalkTest, ArchivesInByteOrderOfTheirNamesDepthFirst) {
  EXPECT_EQ(Walked(root_), (Names{At("B.ZIP"), At("a.zip"), At("folder.zip/inner.zip"),
                                  At("sub dir/nested/y.zip"), At("sub dir/x.Zip"),
                                  At("z.zip")}));
}

TEST_F(ArchiveWalkTest, LinksToFilesAreArchivesLinksToFoldersAreNotFollowed) {
  std::error_code unsupported;
  fs::create_symlink(top_ / "outside/o.zip", root_ / "link.zip", unsupported);
  if (unsupported) GTEST_SKIP() << "no symbolic links here";
  fs::create_directory_symlink(top_ / "outside", root_ / "linked folder");
  fs::create_directory_symlink(root_, root_ / "sub dir/loop");
  EXPECT_EQ(Walked(root_), (Names{At("B.ZIP"), At("a.zip"), At("folder.zip/inner.zip"),
                                  At("link.zip"), At("sub dir/nested/y.zip"),
                                  At("sub dir/x.Zip"), At("z.zip")}));
}

TEST_F(ArchiveWalkTest, AFolderThatCannotBeListedIsReportedAndPassed) {
  EXPECT_EQ(Walked(root_ / "missing"), Names{"unlisted " + At("missing")});
}

}  // namespace
}  // namespace zip64mend
