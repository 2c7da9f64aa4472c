// What the POSIX layer refuses to open, for real.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/file_posix.h"

namespace zip64mend {
namespace {

namespace fs = std::filesystem;

class PosixFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zip64mend_posix_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    archive_ = dir_ / "a.zip";
    std::ofstream(archive_) << "PK archive bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool Opens(const fs::path& path, Access access = Access::kReadWrite) {
    return PlatformFileSystem().OpenExisting(path.string(), access) != nullptr;
  }

  fs::path dir_;
  fs::path archive_;
};

TEST_F(PosixFileTest, OpensAWritableRegularFile) {
  EXPECT_TRUE(Opens(archive_));
}

// A write that another program makes moves the stamp, even where it sets
// the file's modification time back.
TEST_F(PosixFileTest, StateTellsAnotherProgramsWrite) {
  const auto file = PlatformFileSystem().OpenExisting(archive_.string(), Access::kReadOnly);
  ASSERT_NE(file, nullptr);
  FileState before, after;
  ASSERT_EQ(file->State(&before), 0);
  EXPECT_EQ(before.size, 16);
  struct stat st;
  ASSERT_EQ(stat(archive_.c_str(), &st), 0);
  // File times come from a coarse clock: wait until it has moved on.
  const fs::path scratch = dir_ / "tick";
  for (int k = 0; k < 100000; ++k) {
    std::ofstream(scratch) << k;
    struct stat now;
    ASSERT_EQ(stat(scratch.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
      break;
  }
  {
    std::ofstream(archive_, std::ios::in | std::ios::out | std::ios::binary) << "pk";
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, archive_.c_str(), times, 0), 0);
  ASSERT_EQ(file->State(&after), 0);
  EXPECT_EQ(after.size, 16);
  EXPECT_NE(after, before);
}

TEST_F(PosixFileTest, RefusesWhatIsNotAWritableRegularFile) {
  EXPECT_FALSE(Opens(dir_ / "missing.zip"));
  EXPECT_FALSE(Opens(dir_));
  EXPECT_FALSE(Opens("/dev/null"));
  chmod(archive_.c_str(), 0444);       // read-only, even to root
  EXPECT_FALSE(Opens(archive_));
  EXPECT_TRUE(Opens(archive_, Access::kReadOnly));  // as for a dry run
}

// An open that would act on a device or a FIFO shows on an inotify watch;
// with O_PATH the type is known before anything is opened, without it the
// FIFO is opened without waiting for a writer and refused.
TEST_F(PosixFileTest, RefusesAFifoWithoutOpeningIt) {
  const fs::path fifo = dir_ / "fifo.zip";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  EXPECT_FALSE(Opens(fifo));
#ifndef ZIP64MEND_TEST_WITHOUT_O_PATH  // there the open itself tells
  char event[256];
  EXPECT_EQ(read(watch, event, sizeof event), -1) << "the FIFO was opened";
#endif
  close(watch);
}

volatile sig_atomic_t lease_broken = 0;

// A lease, as Samba and NFS servers hold for their clients, is broken and
// waited for: the open succeeds once the holder lets go.
TEST_F(PosixFileTest, WaitsForALeaseToBreak) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    alarm(20);
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    signal(SIGIO, [](int) { lease_broken = 1; });
    const int fd = open(archive_.c_str(), O_RDONLY);
    const char taken = fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? '1' : '0';
    if (write(ready[1], &taken, 1) != 1 || taken != '1') _exit(2);
    sigset_t none;
    sigemptyset(&none);
    while (!lease_broken) sigsuspend(&none);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, '1') << "this file system grants no leases";
  EXPECT_TRUE(Opens(archive_));
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PosixFileTest, RefusesAFileAnotherHolderHasLocked) {
  int holder = open(archive_.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(Opens(archive_));
  close(holder);
  EXPECT_TRUE(Opens(archive_));
}

TEST_F(PosixFileTest, FollowsASymlinkToItsArchive) {
  fs::create_symlink(archive_, dir_ / "link.zip");
  EXPECT_TRUE(Opens(dir_ / "link.zip"));
}

// A walk opens entries of a folder it holds: a link there is never
// followed, whatever it points at.
TEST_F(PosixFileTest, AnEntryOfAnOpenFolderOpensOnlyWhereItIsNoLink) {
  fs::create_symlink(archive_, dir_ / "link.zip");
  fs::create_symlink(dir_ / "gone.zip", dir_ / "dangling.zip");
  ASSERT_EQ(mkfifo((dir_ / "fifo.zip").c_str(), 0600), 0);
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(OpenEntryAt(folder, "a.zip", Access::kReadWrite));
  for (const char* entry : {"link.zip", "dangling.zip", "fifo.zip", "missing.zip", "."})
    for (const Access access : {Access::kReadWrite, Access::kReadOnly})
      EXPECT_FALSE(OpenEntryAt(folder, entry, access)) << entry;
  close(folder);
}

}  // namespace
}  // namespace zip64mend
