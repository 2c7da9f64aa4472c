// What the POSIX layer refuses to open, for real.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "patch/file.h"

namespace zip64mend {
namespace {

namespace fs = std::filesystem;

class PosixFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at once out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("zip64mend_posix_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    archive_ = dir_ / "a.zip";
    std::ofstream(archive_) << "PK archive bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool Opens(const fs::path& path) {
    // The temporary file object closes at the end of this statement, so its lock is gone before
    // the next call. No access is passed: the read-only refusal below relies on the default asking
    // for write access.
    return PlatformFileSystem().OpenExisting(path.string()) != nullptr;
  }

  fs::path dir_;
  fs::path archive_;
};

TEST_F(PosixFileTest, OpensAWritableRegularFile) {
  EXPECT_TRUE(Opens(archive_));
}

TEST_F(PosixFileTest, RefusesWhatIsNotAWritableRegularFile) {
  EXPECT_FALSE(Opens(dir_ / "missing.zip"));
  EXPECT_FALSE(Opens(dir_));
  EXPECT_FALSE(Opens("/dev/null"));
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(Opens(dir_ / "fifo"));  // and does not hang
  chmod(archive_.c_str(), 0444);       // read-only, even to root
  EXPECT_FALSE(Opens(archive_));
}

TEST_F(PosixFileTest, RefusesAFileAnotherHolderHasLocked) {
  int holder = open(archive_.c_str(), O_RDONLY);
  // flock ties a lock to the open file, not to the process, so a second open conflicts even within
  // this one test.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(Opens(archive_));
  close(holder);
  EXPECT_TRUE(Opens(archive_));
}

TEST_F(PosixFileTest, FollowsASymlinkToItsArchive) {
  // The layer's probe follows links, so its regular-file check sees the archive itself.
  fs::create_symlink(archive_, dir_ / "link.zip");
  EXPECT_TRUE(Opens(dir_ / "link.zip"));
}

}  // namespace
}  // namespace zip64mend
