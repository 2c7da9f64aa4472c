// What desktop users expect of the Windows window, for real under Windows
// or Wine: the keyboard, copying and saving the lines, what a line means,
// screen readers, a window that fits its monitor, long lines.
#include "win32/main_window.h"

#include <oleacc.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"
#include "platform/utf16_win32.h"
#include "win32/window_driver.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with a shown window whose rows 0 to 2 are failed opens. The names are relative,
// so no such files may exist in the working directory.
class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<MainWindow>(std::vector<std::string>{});
    for (int k = 0; k < 3; ++k) form_->PatchSingleFile("missing-" + std::to_string(k) + ".zip");
    ShowWindow(form_->Handle(), SW_SHOWNORMAL);
    // PatchSingleFile only queues: the lines reach the list when the window handles its messages,
    // so they are pumped before a test reads a row.
    PumpUntilLines(form_->ResultList(), 3);
  }
  HWND List() const { return form_->ResultList(); }
  std::unique_ptr<MainWindow> form_;
};

// Empty both when the clipboard cannot be opened and when it holds no Unicode text.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    // Copied while locked; the handle stays the clipboard's and is not freed here.
    text = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// A key as the message loop hands it on, with the dialog keys applied.
void PressInLoop(HWND window, HWND focus, UINT key) {
  SetFocus(focus);
  // A message built by hand leaves the thread's key state alone: a test that needs Ctrl held sets
  // it with SetKeyboardState first.
  MSG message = {focus, WM_KEYDOWN, key, 0, 0, {}};
  if (!IsDialogMessageW(window, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  PumpUntilIdle();
}

// With the focus in the list, the dialog keys send Enter as IDOK, 1, which Dispatch passes over
// because the button's id is 100.
TEST_F(DesktopTest, FocusStartsOnTheButtonAndEnterPressesItButNotInTheList) {
  EXPECT_EQ(GetFocus(), form_->SelectButton());
  bool opened = false;
  {
    // The chooser runs its own loop and holds up PressInLoop until it closes, so the driver that
    // cancels it must be in place first.
    DialogDriver driver(L"Select one or more ZIP files to patch", [&](HWND dialog) {
      opened = true;
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    PressInLoop(form_->Handle(), form_->SelectButton(), VK_RETURN);
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(GetFocus(), form_->SelectButton()) << "back after the chooser";
  // Enter in the list opens nothing: the loop would block in a chooser.
  PressInLoop(form_->Handle(), List(), VK_RETURN);
  EXPECT_EQ(ListLines(List()).size(), 3u);
}

// Rows 0 and 2 are selected and row 1 is not, so the copy has to skip a row in the middle.
TEST_F(DesktopTest, CtrlCCopiesTheSelectedLinesCtrlASelectsAll) {
  LVITEMW selected = {};
  selected.stateMask = LVIS_SELECTED;
  selected.state = LVIS_SELECTED;
  SendMessageW(List(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&selected));
  SendMessageW(List(), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&selected));
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // OnListKey takes Ctrl as held when GetKeyState is negative, which the high bit, 0x80, makes it.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  PressInLoop(form_->Handle(), List(), 'C');
  // Copied lines come without their reasons, unlike the saved report, and the last one ends in a
  // line break too.
  EXPECT_EQ(ClipboardText(), L"Could not open: missing-0.zip\r\nCould not open: missing-2.zip\r\n");
  PressInLoop(form_->Handle(), List(), 'A');
  // The key state belongs to the thread, so Ctrl left down would carry over into later tests.
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 3);
}

TEST_F(DesktopTest, SaveReportWritesEveryLine) {
  const fs::path path = fs::temp_directory_path() / "zip64mend report.txt";
  // A report left by an earlier run could match even if nothing were saved now.
  fs::remove(path);
  {
    DialogDriver driver(L"Save report", [&](HWND dialog) { TypeAndOpen(dialog, path.wstring()); });
    form_->SaveReport();
  }
  // Binary, since text mode would turn each "\r\n" into "\n" and the comparison would fail.
  std::ifstream in(path, std::ios::binary);
  // Each reason follows its line, indented, for whoever reads the ticket.
  const std::string reason = "    not found: no file by this name. Check the name.\r\n";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Could not open: missing-0.zip\r\n" + reason + "Could not open: missing-1.zip\r\n" +
                reason + "Could not open: missing-2.zip\r\n" + reason);
  // Windows does not delete a file that this stream still holds open.
  in.close();
  fs::remove(path);
}

TEST_F(DesktopTest, AboutIsInTheSystemMenu) {
  std::wstring text;
  {
    DialogDriver driver(L"About zip64mend", [&](HWND box) {
      // A message box keeps its text in the control with id 0xFFFF; it is read before IDOK closes
      // the box.
      text = ItemText(box, 0xFFFF);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    // Returns only once the box is closed, so the text is filled in by the checks below. 0x0010 is
    // the window's kAboutSystemCommand.
    SendMessageW(form_->Handle(), WM_SYSCOMMAND, 0x0010, 0);
  }
  EXPECT_NE(text.find(L"zip64mend 1."), std::wstring::npos);
  EXPECT_NE(text.find(L"MIT"), std::wstring::npos);
}

TEST_F(DesktopTest, ScreenReadersReadTheListAsResults) {
  // oleacc's import library defines IID_IAccessible again: loaded here.
  const auto accessible_object_from_window = reinterpret_cast<decltype(&AccessibleObjectFromWindow)>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"oleacc.dll"), "AccessibleObjectFromWindow")));
  ASSERT_NE(accessible_object_from_window, nullptr);
  IAccessible* accessible = nullptr;
  ASSERT_TRUE(SUCCEEDED(accessible_object_from_window(
      List(), static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&accessible))));
  VARIANT self;
  self.vt = VT_I4;
  // Asks for the name of the list itself, not of one of its rows.
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  accessible->get_accName(self, &name);
  // The name stays null if the call fails; the empty string then fails the comparison instead of
  // crashing.
  EXPECT_EQ(std::wstring(name ? name : L""), L"Results");
  SysFreeString(name);
  accessible->Release();
  // Each row reads as its line, though the list holds no text of its own:
  // Windows' accessibility proxy for a list view asks with
  // LVM_GETITEMTEXT, as here (Wine's oleacc has no such proxy to ask).
  wchar_t text[256] = {};
  LVITEMW item = {};
  item.pszText = text;
  item.cchTextMax = 256;
  // The list asks the window for row 1 through LVN_GETDISPINFOW, and OnListItemText answers from
  // the store.
  SendMessageW(List(), LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, L"Could not open: missing-1.zip");
}

TEST_F(DesktopTest, ALineWiderThanTheListScrollsAndHoveringSaysWhatItMeans) {
  form_->PatchSingleFile(std::string(300, 'x') + ".zip");
  PumpUntilLines(List(), 4);
  RECT client;
  GetClientRect(List(), &client);
  // FitColumn never goes below the client width, so short lines give exactly that width; only a
  // greater one shows that the long line was measured.
  EXPECT_GT(SendMessageW(List(), LVM_GETCOLUMNWIDTH, 0, 0), client.right);

  RECT item = {};
  // LVM_GETITEMRECT reads which rectangle is wanted from `left`, then overwrites it with the
  // answer.
  item.left = LVIR_BOUNDS;
  SendMessageW(List(), LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  POINT at = {item.left + 5, (item.top + item.bottom) / 2};
  ClientToScreen(List(), &at);
  // OnToolTipText asks for the real pointer position, so the pointer has to be moved, not just
  // described in the message.
  SetCursorPos(at.x, at.y);
  NMTTDISPINFOW info = {};
  info.hdr.code = TTN_GETDISPINFOW;
  // Sent directly, so no hover delay is waited for. OnNotify looks at this code before the sender,
  // which is left empty here.
  SendMessageW(form_->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  const std::wstring tip = info.lpszText ? info.lpszText : L"";
  // rfind from position 0 matches only at the start: the tip begins with the line, and its meaning
  // follows.
  EXPECT_EQ(tip.rfind(L"Could not open: missing-1.zip", 0), 0u) << tip;
  EXPECT_NE(tip.find(L"Not found: no file by this name"), std::wstring::npos) << zip64mend::Utf8(tip);
}

// Past row 65,535, a 16-bit row number would name another archive.
TEST(LongListTest, TheTooltipNamesTheRowUnderThePointerPast65535) {
  zip64mend::FakeFileSystem share;  // holds none of the names: quick lines
  std::vector<std::string> names;
  for (int k = 0; k < 70000; ++k) names.push_back("missing-" + std::to_string(k) + ".zip");
  // `share` is declared before the window and so outlives it, as the window's batches work through
  // a reference to it.
  MainWindow form(names, share);
  // The names given to the constructor are queued on the first show, not before.
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilLines(form.ResultList(), names.size());
  ASSERT_EQ(static_cast<size_t>(SendMessageW(form.ResultList(), LVM_GETITEMCOUNT, 0, 0)), names.size());
  // Only a row in view has a place under the pointer for the hit test to find.
  SendMessageW(form.ResultList(), LVM_ENSUREVISIBLE, 66000, FALSE);
  PumpUntilIdle();
  RECT item = {};
  item.left = LVIR_BOUNDS;
  SendMessageW(form.ResultList(), LVM_GETITEMRECT, 66000, reinterpret_cast<LPARAM>(&item));
  POINT at = {item.left + 5, (item.top + item.bottom) / 2};
  ClientToScreen(form.ResultList(), &at);
  SetCursorPos(at.x, at.y);
  NMTTDISPINFOW info = {};
  info.hdr.code = TTN_GETDISPINFOW;
  SendMessageW(form.Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  const std::wstring tip = info.lpszText ? info.lpszText : L"";
  // Cut to 16 bits, 66000 would become 66000 - 65536 = 464 and the tip would name missing-464.zip.
  EXPECT_EQ(tip.rfind(L"Could not open: missing-66000.zip\r\n", 0), 0u) << zip64mend::Utf8(tip);
}

TEST(ScreenTest, TheWindowOpensWhollyInsideItsMonitorsWorkArea) {
  MainWindow form({});
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(form.Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT area = monitor.rcWork;
  // Done before the first show, the one time the window is fitted. On a work area 1920 wide
  // starting at 0, it sits at 1820 and is 2220 wide, so it must be both moved and shrunk.
  SetWindowPos(form.Handle(), nullptr, area.right - 100, area.bottom - 100,
               area.right - area.left + 300, area.bottom - area.top + 200, SWP_NOZORDER);
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilIdle();
  RECT window;
  GetWindowRect(form.Handle(), &window);
  EXPECT_GE(window.left, area.left);
  EXPECT_GE(window.top, area.top);
  EXPECT_LE(window.right, area.right);
  EXPECT_LE(window.bottom, area.bottom);
}

// The chooser places itself over its owner; with the owner moved partly
// off the screen, it still opens wholly inside the work area.
TEST(ScreenTest, TheChooserOpensWhollyInsideTheWorkArea) {
  MainWindow form({});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilIdle();
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(form.Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT area = monitor.rcWork;
  // Moved after the first show, so the window is not fitted again and stays partly off the screen.
  // SWP_NOSIZE makes the two zeros ignored.
  SetWindowPos(form.Handle(), nullptr, area.right - 150, area.bottom - 120, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  RECT chooser = {};
  {
    DialogDriver driver(L"Select one or more ZIP files to patch", [&](HWND dialog) {
      // Gives the chooser time to settle in its place before it is measured, which must happen
      // before the cancel closes it.
      Sleep(300);
      GetWindowRect(dialog, &chooser);
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    // Blocks until the driver cancels the chooser, so its rectangle has been taken when the checks
    // run.
    form.SelectButtonClick();
  }
  EXPECT_GE(chooser.left, area.left);
  EXPECT_GE(chooser.top, area.top);
  EXPECT_LE(chooser.right, area.right);
  EXPECT_LE(chooser.bottom, area.bottom);
}

}  // namespace
