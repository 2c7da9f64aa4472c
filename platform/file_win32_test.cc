// What the Windows layer refuses to open, and its sharing, for real.
// Before <windows.h>, whose FILE_BEGIN, FILE_CURRENT and FILE_END macros
// would otherwise replace the names of the move methods.
#include "platform/file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/utf16_win32.h"

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <fstream>

namespace zip64mend {

// Opens with read or write access the layer has made so far.
extern std::atomic<int> win32_transfer_opens;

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
    SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_);
  }
  static std::string Utf8(const fs::path& path) { return path.u8string(); }
  static bool Opens(const fs::path& path, Access access = Access::kReadWrite) {
    return PlatformFileSystem().OpenExisting(Utf8(path), access) != nullptr;
  }
  static HANDLE OpenForWriting(const fs::path& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  fs::path dir_;
  fs::path archive_;
};

TEST_F(Win32FileTest, OpensAnyNameThroughUtf8) {
  const fs::path unicode = dir_ / fs::u8path(u8"caf\u00e9 \u2713 \u4e2d.zip");
  std::ofstream(unicode) << "PK";
  EXPECT_TRUE(Opens(archive_));
  EXPECT_TRUE(Opens(unicode));
}

TEST_F(Win32FileTest, RefusesWhatIsNotAWritableFile) {
  EXPECT_FALSE(Opens(dir_ / "missing.zip"));
  EXPECT_FALSE(Opens(dir_));
  ASSERT_TRUE(SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(Opens(archive_));
  EXPECT_TRUE(Opens(archive_, Access::kReadOnly));  // as for a dry run
}

// A serial port's lines can change on an open for reading or writing; a
// device is refused before any such open.
TEST_F(Win32FileTest, RefusesDevicesWithoutOpeningThemForTransfers) {
  const int before = win32_transfer_opens;
  EXPECT_FALSE(Opens("NUL"));
  EXPECT_FALSE(Opens("COM1"));
  EXPECT_FALSE(Opens("CONOUT$"));
  EXPECT_EQ(win32_transfer_opens, before);
  EXPECT_TRUE(Opens(archive_));
  EXPECT_EQ(win32_transfer_opens, before + 1);
}

// Past MAX_PATH (260) an absolute name goes through the \\?\ form, which
// Windows opens whatever its long-path setting; Wine has no such limit, so
// the form itself is checked too.
TEST(SystemPathTest, LongAbsoluteNamesTakeTheLongForm) {
  const std::wstring long_part(300, L'x');
  const struct {
    std::wstring name, expected;
  } cases[] = {
      {L"C:\\short.zip", L"C:\\short.zip"},
      {L"C:\\a\\..\\" + long_part, L"\\\\?\\C:\\" + long_part},
      {L"C:/dir/" + long_part, L"\\\\?\\C:\\dir\\" + long_part},
      {L"\\\\server\\share\\" + long_part, L"\\\\?\\UNC\\server\\share\\" + long_part},
      {L"\\\\?\\C:\\" + long_part, L"\\\\?\\C:\\" + long_part},
      {L"relative\\" + long_part, L"relative\\" + long_part},
      // Not UNC: a device name, which the file layer refuses.
      {L"\\\\.\\C:\\" + long_part, L"\\\\.\\C:\\" + long_part},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemPath(c.name), c.expected);
}

TEST(DeviceNameTest, DevicesAreKnownByTheirNamesAsWindowsReadsThem) {
  for (const wchar_t* device :
       {L"NUL", L"nul.zip", L"C:\\dir\\Com1.tar.zip", L"LPT9", L"aux  .zip", L"con.", L"PRN ",
        L"COM\u00B9", L"lpt\u00B3.zip", L"CONOUT$", L"\\\\.\\C:\\a.zip", L"//./pipe/x",
        L"\\\\.\\pipe\\z", L"\\\\server\\PIPE\\z", L"\\\\server\\mailslot\\m",
        L"\\\\?\\GLOBALROOT\\Device\\Null"})
    EXPECT_TRUE(IsDeviceName(device)) << Utf8(device);
  for (const wchar_t* file :
       {L"a.zip", L"null.zip", L"COM10", L"COM0", L"LPT", L"console.zip", L"C:\\con\\a.zip",
        L"\\\\server\\share\\a.zip", L"\\\\?\\C:\\a.zip", L"x.con"})
    EXPECT_FALSE(IsDeviceName(file)) << Utf8(file);
}

// A one-instance pipe's server sees every client: none may come from us.
TEST(DeviceNameTest, APipeIsRefusedWithoutConnecting) {
  const std::wstring name = L"\\\\.\\pipe\\zip64mend-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512,
                                   0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const Access access : {Access::kReadOnly, Access::kReadWrite})
    EXPECT_EQ(PlatformFileSystem().OpenExisting(Utf8(name), access), nullptr);
  // The one instance is still free for a client of its own.
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "an earlier client took the pipe";
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  CloseHandle(server);
}

// Windows names are WTF-8 inside: an unpaired surrogate, which NTFS
// allows in a name, comes back as the same UTF-16; it shows as U+FFFD.
TEST(Wtf8Test, EveryUtf16NameRoundTripsAndShowsWithoutGaps) {
  const std::wstring lone = L"a\xD800" L"b\xDC00.zip";
  EXPECT_EQ(Utf8(lone), "a\xED\xA0\x80" "b\xED\xB0\x80.zip");
  EXPECT_EQ(Widen(Utf8(lone)), lone);
  const std::wstring pair = L"\xD83D\xDE00.zip";  // U+1F600, paired
  EXPECT_EQ(Utf8(pair), "\xF0\x9F\x98\x80.zip");
  EXPECT_EQ(Widen(Utf8(pair)), pair);
  EXPECT_EQ(WidenForDisplay(Utf8(lone)), L"a\uFFFDb\uFFFD.zip");
  EXPECT_EQ(Widen("\xC3"), L"");  // no WTF-8: no name
  EXPECT_EQ(WidenForDisplay("-\xC3"), L"-\uFFFD");
  EXPECT_EQ(Widen("\xED\xA0\x80\xED\xB0\x80"), L"") << "a pair written apart";
}

TEST_F(Win32FileTest, ANameWithAnUnpairedSurrogateOpens) {
  const fs::path lone = dir_ / L"lone\xD800.zip";
  HANDLE made = CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (made == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses such names";
  CloseHandle(made);
  EXPECT_TRUE(PlatformFileSystem().OpenExisting(Utf8(lone.wstring()), Access::kReadOnly));
}

TEST_F(Win32FileTest, OpensAnAbsoluteNameOfThreeHundredCharacters) {
  std::wstring folder = L"\\\\?\\" + dir_.wstring();
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(40, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  }
  const std::wstring file = folder + L"\\long.zip";
  HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  const std::wstring name = file.substr(4);  // as a user gives it
  EXPECT_GT(name.size(), 300u);
  EXPECT_TRUE(Opens(fs::path(name)));

  // std::filesystem here cannot remove it; the \\?\ form can.
  DeleteFileW(file.c_str());
  for (; folder.size() > 4 + dir_.wstring().size(); folder.resize(folder.rfind(L'\\')))
    RemoveDirectoryW(folder.c_str());
}

TEST_F(Win32FileTest, AnotherWriterKeepsItOut) {
  HANDLE writer = OpenForWriting(archive_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Opens(archive_));
  CloseHandle(writer);
  EXPECT_TRUE(Opens(archive_));
}

TEST_F(Win32FileTest, WhileHeldNoOtherProgramOpensItForWriting) {
  auto held = PlatformFileSystem().OpenExisting(Utf8(archive_), Access::kReadWrite);
  ASSERT_NE(held, nullptr);
  HANDLE writer = OpenForWriting(archive_);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

}  // namespace
}  // namespace zip64mend
