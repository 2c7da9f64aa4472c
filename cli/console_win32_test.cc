// zip64mend-cli.exe on a real console: the line reads back from the
// console's buffer with its name intact, and the console's code page is
// what it was before the run.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Everything the console's screen buffer shows, row after row.
std::wstring ScreenText(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    ADD_FAILURE() << "no screen buffer: error " << GetLastError();
    return L"";
  }
  std::wstring text(static_cast<size_t>(info.dwSize.X) * (info.dwCursorPosition.Y + 1), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), {0, 0},
                              &read);
  text.resize(read);
  return text;
}

TEST(ConsoleTest, WritesWideTextAndLeavesTheCodePage) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  const UINT code_page = GetConsoleOutputCP();

  std::wstring command =
      L"\"" ZIP64MEND_CLI_PATH L"\" \"missing caf\u00e9 \u2713 \u4e2d.zip\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  EXPECT_EQ(GetConsoleOutputCP(), code_page);
  EXPECT_NE(ScreenText(screen).find(L"Could not open: missing caf\u00e9 \u2713 \u4e2d.zip"),
            std::wstring::npos)
      << "console shows: " << ScreenText(screen).size() << " characters";
  CloseHandle(screen);
  FreeConsole();
}

}  // namespace
