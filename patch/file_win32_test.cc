// What the Windows layer refuses to open, and its sharing, for real.
// Before <windows.h>, whose FILE_BEGIN, FILE_CURRENT and FILE_END macros
// would otherwise replace the names of the move methods.
#include "patch/file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zip64mend {
namespace {

namespace fs = std::filesystem;

class Win32FileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zip64mend_win32_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    archive_ = dir_ / "a.zip";
    std::ofstream(archive_) << "PK archive bytes";
  }
  void TearDown() override {
    // Clears the read-only attribute that one test sets, which could otherwise keep the file from
    // being deleted.
    SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_);
  }
  // The layer takes UTF-8 names, while path.string() would go through the system's code page. This
  // needs C++17 or earlier, as u8string returns another type from C++20 on.
  static std::string Utf8(const fs::path& path) { return path.u8string(); }
  static bool Opens(const fs::path& path) {
    return PlatformFileSystem().OpenExisting(Utf8(path), Access::kReadWrite) != nullptr;
  }
  static HANDLE OpenForWriting(const fs::path& path) {
    // Shares both reading and writing, so a conflict with the layer's handle comes from what that
    // handle asks for or denies, not from this one being exclusive.
    return CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  fs::path dir_;
  fs::path archive_;
};

TEST_F(Win32FileTest, OpensAnyNameThroughUtf8) {
  // Mixes accented Latin, a symbol and a Chinese character, so that a conversion through a single
  // legacy code page is likely to lose something.
  const fs::path unicode = dir_ / fs::u8path(u8"caf\u00e9 \u2713 \u4e2d.zip");
  std::ofstream(unicode) << "PK";
  EXPECT_TRUE(Opens(archive_));
  EXPECT_TRUE(Opens(unicode));
}

TEST_F(Win32FileTest, RefusesWhatIsNotAWritableFile) {
  EXPECT_FALSE(Opens(dir_ / "missing.zip"));
  EXPECT_FALSE(Opens(dir_));
  EXPECT_FALSE(Opens("NUL"));
  ASSERT_TRUE(SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Opens(archive_));
}

TEST_F(Win32FileTest, AnotherWriterKeepsItOut) {
  HANDLE writer = OpenForWriting(archive_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The writer allows other writers, so the refusal shows that the layer itself will not share the
  // file with one.
  EXPECT_FALSE(Opens(archive_));
  CloseHandle(writer);
  EXPECT_TRUE(Opens(archive_));
}

TEST_F(Win32FileTest, WhileHeldNoOtherProgramOpensItForWriting) {
  // Must stay in scope until the writer has been tried; it closes when the test body ends, before
  // TearDown deletes the file.
  auto held = PlatformFileSystem().OpenExisting(Utf8(archive_), Access::kReadWrite);
  ASSERT_NE(held, nullptr);
  HANDLE writer = OpenForWriting(archive_);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  // Tells a sharing conflict from other failures, such as a missing file.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

}  // namespace
}  // namespace zip64mend
