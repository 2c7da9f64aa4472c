// Positioning on real sparse files past 4 GiB, through the platform layer.
#include "platform/seek64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zip64mend {
namespace {

namespace fs = std::filesystem;

// The first offset that needs a 33rd bit. The tests build their other sizes from it: 5 * (k4GiB /
// 4) is 5 GiB.
constexpr FilePosition k4GiB = FilePosition{1} << 32;

class SeekHandle64Test : public testing::Test {
 protected:
  // A sparse file of `size` bytes holding `marker` at `marker_at`.
  std::unique_ptr<File> OpenSparse(FilePosition size, FilePosition marker_at,
                                   char marker) {
    { std::ofstream create(path_, std::ios::binary); }
    // Growing the file by resizing writes no data, so on a file system with holes several GiB take
    // almost no disk space.
    fs::resize_file(path_, static_cast<uintmax_t>(size));
    // A negative marker_at leaves the file without a marker, for tests that only move the
    // position.
    if (marker_at >= 0) {
      // Opening with in and out together keeps the length just set; out alone would truncate the
      // file to nothing.
      std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(marker_at);
      out.put(marker);
    }
    std::unique_ptr<File> file = PlatformFileSystem().OpenExisting(path_.string(), Access::kReadWrite);
    EXPECT_NE(file, nullptr);
    return file;
  }
  void TearDown() override { fs::remove(path_); }

  // The test's own name is part of the path, so two tests of this fixture never share a file.
  fs::path path_ = fs::temp_directory_path() /
                   ("zip64mend_seek_" + std::to_string(
                        testing::UnitTest::GetInstance()->random_seed()) +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(SeekHandle64Test, ReachesPastFourGiBAndReadsThere) {
  auto file = OpenSparse(5 * (k4GiB / 4), k4GiB + 5, 'Z');
  EXPECT_EQ(SeekHandle64(*file, k4GiB + 5, FILE_BEGIN), k4GiB + 5);
  EXPECT_EQ(LastSeekError, 0u);
  char byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 0);
  EXPECT_EQ(byte, 'Z');
}

TEST_F(SeekHandle64Test, PositionsWhoseLowHalfIsAllOnesSucceed) {
  auto file = OpenSparse(9 * (k4GiB / 4), -1, 0);
  // The targets are 0xFFFFFFFF and 0x1FFFFFFFF. An interface that returns the low 32 bits alone,
  // as SetFilePointer does, uses 0xFFFFFFFF for failure too, so a valid position could be taken
  // for an error.
  for (FilePosition target : {k4GiB - 1, 2 * k4GiB - 1}) {
    // A stale code is planted first, so the 0 expected below can only come from the call itself.
    LastSeekError = 77;
    EXPECT_EQ(SeekHandle64(*file, target, FILE_BEGIN), target);
    EXPECT_EQ(LastSeekError, 0u);
    EXPECT_EQ(SeekHandle64(*file, 0, FILE_CURRENT), target);
  }
}

TEST_F(SeekHandle64Test, ZeroFromCurrentReportsWithoutMoving) {
  auto file = OpenSparse(k4GiB + 100, k4GiB + 10, 'Q');
  ASSERT_EQ(SeekHandle64(*file, k4GiB + 10, FILE_BEGIN), k4GiB + 10);
  EXPECT_EQ(SeekHandle64(*file, 0, FILE_CURRENT), k4GiB + 10);
  char byte = 0;
  EXPECT_EQ(file->Read(&byte, 1), 0);
  EXPECT_EQ(byte, 'Q');
}

TEST_F(SeekHandle64Test, MinusOneFromTheStartFailsAndKeepsThePosition) {
  auto file = OpenSparse(1000, -1, 0);
  ASSERT_EQ(SeekHandle64(*file, 500, FILE_BEGIN), 500);
  EXPECT_EQ(SeekHandle64(*file, -1, FILE_BEGIN), -1);
  EXPECT_NE(LastSeekError, 0u);
  // Asking for the position is a fresh seek by 0, which also overwrites LastSeekError; the error
  // is therefore tested before it.
  EXPECT_EQ(SeekHandle64(*file, 0, FILE_CURRENT), 500);
}

TEST_F(SeekHandle64Test, SizeOfEmptyAndFiveGiBFilesKeepsThePosition) {
  const FilePosition k5GiB = 5 * (k4GiB / 4);
  // The empty file has start, position and end all at 0. In the 5 GiB one, the position to restore
  // itself lies past 4 GiB.
  for (auto [size, position] : {std::pair<FilePosition, FilePosition>{0, 0},
                                {k5GiB, k4GiB + 3}}) {
    auto file = OpenSparse(size, -1, 0);
    ASSERT_EQ(SeekHandle64(*file, position, FILE_BEGIN), position);
    EXPECT_EQ(GetHandleSize64(*file), size);
    EXPECT_EQ(SeekHandle64(*file, 0, FILE_CURRENT), position);
  }
}

TEST_F(SeekHandle64Test, BeyondTheEndIsNoFailureButReadsNothing) {
  auto file = OpenSparse(10, -1, 0);
  // The file has 10 bytes and the target is 12 GiB: the seek succeeds, and only the read that
  // follows reports a status other than 0.
  EXPECT_EQ(SeekHandle64(*file, 3 * k4GiB, FILE_BEGIN), 3 * k4GiB);
  char byte;
  EXPECT_NE(file->Read(&byte, 1), 0);
}

}  // namespace
}  // namespace zip64mend
