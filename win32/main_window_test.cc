// The Windows window for real, under Windows or Wine: the deferred batch,
// the layout, the common file dialog, drops, Unicode names, and a list that
// refuses a line.
#include "win32/main_window.h"

#include <dlgs.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "testing/test_archive.h"
#include "platform/utf16_win32.h"
#include "win32/window_driver.h"

namespace {

namespace fs = std::filesystem;
using zip64mend::IsRepaired;
using zip64mend::MakeFaultyArchive;
using zip64mend::Utf8;
using Lines = std::vector<std::wstring>;

constexpr wchar_t kChooserTitle[] = L"Select one or more ZIP files to patch";


// A fresh folder, made the current directory for the test's life.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    folder_ = fs::temp_directory_path() /
              (std::string("zip64mend_window_") +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::current_path(folder_);
    // No chooser folder remembered from an earlier test.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\zip64mend", L"LastFolder");
  }
  void TearDown() override {
    fs::current_path(start_);
    fs::remove_all(folder_);
  }
  std::string Faulty(const std::string& name) { return MakeFaultyArchive(name); }
  std::string InFolder(const std::string& name) {
    return Utf8((folder_ / fs::u8path(name)).wstring());
  }

  fs::path start_, folder_;
};

TEST_F(WindowTest, BatchRunsOnceTheWindowIsShownOneLinePerArgument) {
  const std::string absolute = Faulty(InFolder("first.zip"));
  Faulty("with blanks.zip");
  MainWindow form({absolute, "with blanks.zip", "missing.zip", absolute});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  EXPECT_TRUE(ListLines(form.ResultList()).empty()) << "the batch must wait for the loop";

  PumpUntilLines(form.ResultList(), 4);
  const std::wstring first = zip64mend::Widen(absolute);
  EXPECT_EQ(ListLines(form.ResultList()),
            (Lines{L"Patch OK: " + first, L"Patch OK: with blanks.zip",
                   L"Could not open: missing.zip", L"Signature2 not found: " + first}));
  EXPECT_TRUE(IsRepaired(absolute));
  EXPECT_TRUE(IsRepaired("with blanks.zip"));
  EXPECT_EQ(SendMessageW(form.ResultList(), LVM_GETSELECTEDCOUNT, 0, 0), 0)
      << "appending selects nothing";

  ShowWindow(form.Handle(), SW_MINIMIZE);
  PumpUntilIdle();
  ShowWindow(form.Handle(), SW_RESTORE);
  PumpUntilIdle();
  EXPECT_EQ(ListLines(form.ResultList()).size(), 4u) << "restoring ran it again";
}

LRESULT Count(HWND list) { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); }

// A batch runs on a thread of its own and the window never floods its own
// queue: a message posted to it mid-batch is answered within half a
// second, and a timer, which comes only when no posted message, input or
// paint waits, keeps coming: what a user meets. The archives sit on a share
// where each open takes 2 ms: a steady stream of lines for a second or
// more, whatever the machine. The progress shows meanwhile, and the newest
// line stays in view.
TEST_F(WindowTest, AnswersShowsProgressAndKeepsTheNewestLineInViewDuringABatch) {
  zip64mend::FakeFileSystem share;
  const std::vector<std::string> names = zip64mend::AddFaultyArchives(share, "a", 8000, 2);
  MainWindow form(names, share);
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  constexpr UINT kProbe = WM_APP + 7;
  const UINT_PTR probe_timer = SetTimer(nullptr, 0, 100, nullptr);
  ULONGLONG last_timer = GetTickCount64(), last_post = 0;
  ULONGLONG slowest_probe = 0, longest_timer_gap = 0;
  int probes = 0, timers = 0;
  std::wstring progress;
  // The loop's own, to see the probes: PumpUntil would deliver them.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  auto done = [&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      const ULONGLONG now = GetTickCount64();
      if (message.message == kProbe) {
        slowest_probe = std::max(slowest_probe, now - static_cast<ULONGLONG>(message.lParam));
        ++probes;
        continue;
      }
      if (message.message == WM_TIMER && message.hwnd == nullptr) {
        if (form.Busy()) longest_timer_gap = std::max(longest_timer_gap, now - last_timer);
        last_timer = now;
        ++timers;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (IsWindowVisible(form.BatchProgress())) progress = ItemText(form.Handle(), 4);
    }
    const ULONGLONG now = GetTickCount64();
    if (form.Busy() && now - last_post >= 100) {
      PostMessageW(form.Handle(), kProbe, 0, static_cast<LPARAM>(now));
      last_post = now;
    }
    return static_cast<size_t>(Count(form.ResultList())) == names.size() && !form.Busy();
  };
  while (!done() && GetTickCount64() < deadline)
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  KillTimer(nullptr, probe_timer);
  EXPECT_GT(probes, 0);
  EXPECT_LT(slowest_probe, 500u) << "a posted message waited behind the batch, of " << probes;
  // Timers come last of all, so a loaded machine delays them more; a
  // window that flooded its queue starved them for seconds.
  EXPECT_LT(longest_timer_gap, 1500u) << "a timer starved behind the batch, of " << timers;
  const Lines lines = ListLines(form.ResultList());
  ASSERT_EQ(lines.size(), names.size());
  EXPECT_EQ(lines.back(), L"Patch OK: a7999.zip");
  // A second at least: the progress showed, counting the names from the start.
  EXPECT_NE(progress.find(L" of 8000"), std::wstring::npos) << Utf8(progress);
  EXPECT_FALSE(IsWindowVisible(form.BatchProgress()));
  const LRESULT top = SendMessageW(form.ResultList(), LVM_GETTOPINDEX, 0, 0);
  const LRESULT page = SendMessageW(form.ResultList(), LVM_GETCOUNTPERPAGE, 0, 0);
  EXPECT_GE(top + page, 8000) << "the newest line is out of view";
}

// No handler does unbounded work: lines that waited while the window was
// busy elsewhere come a bounded number a fetch.
TEST_F(WindowTest, OneFetchAddsABoundedNumberOfLines) {
  zip64mend::FakeFileSystem share;  // holds none of the names
  MainWindow form({}, share);
  std::vector<std::string> names;
  for (int k = 0; k < 5000; ++k) names.push_back("missing-" + std::to_string(k) + ".zip");
  form.PatchSingleFile(names[0]);
  for (size_t k = 1; k < names.size(); ++k) form.PatchSingleFile(names[k]);
  // The window's thread does not look meanwhile: every line gets ready.
  for (const ULONGLONG deadline = GetTickCount64() + 60000; GetTickCount64() < deadline; Sleep(10)) {
    std::lock_guard<std::mutex> lock(share.mutex);
    if (share.opened_names.size() == names.size()) break;
  }
  Sleep(200);  // the last line handed on
  form.WMBatchLines();
  EXPECT_GT(Count(form.ResultList()), 0);
  EXPECT_LE(static_cast<size_t>(Count(form.ResultList())), zip64mend::kMaxLinesPerFetch);
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilLines(form.ResultList(), names.size());
  EXPECT_EQ(static_cast<size_t>(Count(form.ResultList())), names.size());
}

TEST_F(WindowTest, ClosingDuringABatchStartsNoFurtherArchive) {
  std::vector<std::string> names;
  for (int k = 0; k < 1500; ++k) names.push_back(Faulty("a" + std::to_string(k) + ".zip"));
  const zip64mend::Bytes faulty = zip64mend::ReadBytes(names.back());
  {
    MainWindow form(names);
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    // Closed right after the batch has started: its message comes first.
    PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return form.Handle() == nullptr; })) << "closed";
  }
  int repaired = 0;
  for (const std::string& name : names) {
    const bool whole = IsRepaired(name);
    EXPECT_TRUE(whole || zip64mend::ReadBytes(name) == faulty) << name;
    repaired += whole;
  }
  EXPECT_LT(repaired, 1500) << "the close started no further archive";
}

// Closed while archives are in hand on a slow share, the window stays,
// disabled but painting, says what it finishes, and closes once done.
TEST_F(WindowTest, ClosedMidBatchItFinishesTheArchivesInHandInView) {
  zip64mend::FakeFileSystem share;
  const std::vector<std::string> names = zip64mend::AddFaultyArchives(share, "a", 200, 400);
  MainWindow form(names, share);
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return form.Results().size() > 0; }));
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  const std::wstring finishing = ItemText(form.Handle(), GetDlgCtrlID(form.ProgressText()));
  EXPECT_TRUE(IsWindowVisible(form.ProgressText()));
  const bool visible = IsWindowVisible(form.Handle());
  const bool button_enabled = IsWindowEnabled(form.SelectButton());
  EXPECT_TRUE(PumpUntil([&] { return form.Handle() == nullptr; }))
      << "closed once the archives in hand were done";
  EXPECT_EQ(finishing.rfind(L"Finishing ", 0), 0u) << Utf8(finishing);
  EXPECT_TRUE(visible);
  EXPECT_FALSE(button_enabled);
  std::lock_guard<std::mutex> lock(share.mutex);
  EXPECT_LT(share.opened_names.size(), names.size()) << "the close started no further archive";
}

// "Check" reads the selected lines' central directories; the result shows
// in the line's tooltip.
TEST_F(WindowTest, CheckSaysWhetherTheDirectoryHoldsTogether) {
  MainWindow form({Faulty("a.zip")});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilLines(form.ResultList(), 1);
  LVITEMW selected = {};
  selected.stateMask = LVIS_SELECTED;
  selected.state = LVIS_SELECTED;
  SendMessageW(form.ResultList(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&selected));
  form.CheckSelectedLines();
  PumpUntil([&] { return form.Results().Meaning(0).find("checked:") != std::string::npos; });
  EXPECT_NE(form.Results().Meaning(0).find(": sound"), std::string::npos) << form.Results().Meaning(0);
}

TEST_F(WindowTest, WithoutArgumentsNothingHappens) {
  MainWindow form({});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilIdle();
  EXPECT_TRUE(ListLines(form.ResultList()).empty());
}

TEST_F(WindowTest, AUnicodeNameOpensAndShows) {
  const std::string name = "caf\xC3\xA9 \xE2\x9C\x93 \xE4\xB8\xAD.zip";
  MainWindow form({Faulty(name)});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilLines(form.ResultList(), 1);
  EXPECT_EQ(ListLines(form.ResultList()),
            Lines{L"Patch OK: caf\u00e9 \u2713 \u4e2d.zip"});
  EXPECT_TRUE(IsRepaired(name));
}

TEST_F(WindowTest, StoredFormAndLayoutAtEverySize) {
  MainWindow form({});
  wchar_t caption[128] = {};
  GetWindowTextW(form.Handle(), caption, 128);
  EXPECT_STREQ(caption, L"ZIP64 patch tool for ZIP archives >4GB");
  EXPECT_EQ(ItemText(form.Handle(), GetDlgCtrlID(form.SelectButton())), L"Select file(s) to patch");
  RECT outer;
  GetWindowRect(form.Handle(), &outer);  // at 96 pixels per inch here
  EXPECT_EQ(outer.left, 173);
  EXPECT_EQ(outer.top, 139);
  EXPECT_EQ(outer.right - outer.left, 572);
  EXPECT_EQ(outer.bottom - outer.top, 445);
  EXPECT_EQ(GetWindowLongW(form.ResultList(), GWL_STYLE) & LBS_SORT, 0);
  EXPECT_EQ(GetNextDlgTabItem(form.Handle(), form.SelectButton(), FALSE), form.ResultList());

  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  for (SIZE size : {SIZE{572, 445}, SIZE{900, 700}, SIZE{300, 150}, SIZE{20, 20}}) {
    SetWindowPos(form.Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    PumpUntilIdle();
    RECT client, list, button;
    GetClientRect(form.Handle(), &client);
    GetWindowRect(form.ResultList(), &list);
    MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&list), 2);
    GetWindowRect(form.SelectButton(), &button);
    MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&button), 2);
    EXPECT_EQ(list.left, 8);
    EXPECT_EQ(list.top, 36);
    EXPECT_EQ(list.right - list.left, std::max(0L, client.right - 16L)) << size.cx;
    EXPECT_EQ(list.bottom - list.top, std::max(0L, client.bottom - 44L)) << size.cy;
    EXPECT_EQ(button.left, 8);
    EXPECT_EQ(button.top, 8);
    EXPECT_EQ(button.right - button.left, 129);
    EXPECT_EQ(button.bottom - button.top, 25);
  }
}

TEST_F(WindowTest, CancelledChooserAddsNothing) {
  MainWindow form({});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  std::wstring filter, folder;
  bool read_only_box = true;
  {
    DialogDriver driver(kChooserTitle, [&](HWND dialog) {
      filter = ItemText(dialog, cmb1);
      folder = DialogFolder(dialog);
      read_only_box = IsWindowVisible(GetDlgItem(dialog, chx1));
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    form.SelectButtonClick();
  }
  EXPECT_EQ(filter, L"*.zip");
  // The user's documents at first, never where the program was started.
  PWSTR documents = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)));
  EXPECT_EQ(fs::path(folder), fs::path(documents));
  CoTaskMemFree(documents);
  EXPECT_FALSE(read_only_box);
  EXPECT_TRUE(ListLines(form.ResultList()).empty());
  EXPECT_EQ(fs::current_path(), folder_);
}

TEST_F(WindowTest, ChooserGivesAFullPathOrBareNamesInTheChosenOrder) {
  Faulty("one.zip");
  fs::create_directory(folder_ / "other");
  for (const char* name : {"a.zip", "b.zip", "c.zip"})
    Faulty(InFolder(std::string("other/") + name));
  MainWindow form({});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  {
    DialogDriver driver(kChooserTitle, [&](HWND dialog) {
      TypeAndOpen(dialog, (folder_ / "one.zip").wstring());
    });
    form.SelectButtonClick();
    EXPECT_TRUE(driver.found());
  }
  std::wstring second_opened_in;
  {
    DialogDriver driver(kChooserTitle, [&](HWND dialog) {
      TypeAndOpen(dialog, (folder_ / "other").wstring());  // into that folder
      Sleep(500);
      TypeAndOpen(dialog, L"\"c.zip\" \"a.zip\" \"b.zip\"");
    });
    form.SelectButtonClick();
  }
  {
    DialogDriver driver(kChooserTitle, [&](HWND dialog) {
      second_opened_in = DialogFolder(dialog);
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    form.SelectButtonClick();
  }
  PumpUntilLines(form.ResultList(), 4);
  EXPECT_EQ(ListLines(form.ResultList()),
            (Lines{L"Patch OK: " + (folder_ / "one.zip").wstring(), L"Patch OK: c.zip",
                   L"Patch OK: a.zip", L"Patch OK: b.zip"}));
  EXPECT_EQ(fs::path(second_opened_in), folder_ / "other");
  // The current folder stays: a chosen folder on a stick can be ejected.
  EXPECT_EQ(fs::current_path(), folder_);
  for (const char* name : {"a.zip", "b.zip", "c.zip"})
    EXPECT_TRUE(IsRepaired(InFolder(std::string("other/") + name))) << name;
}

HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  size_t chars = 1;
  for (const std::wstring& path : paths) chars += path.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* at = reinterpret_cast<wchar_t*>(drop + 1);
  for (const std::wstring& path : paths) {
    path.copy(at, path.size());
    at += path.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(WindowTest, PatchesDroppedArchivesInDropOrderAndWalksFolders) {
  const std::string b = Faulty(InFolder("b.zip"));
  const std::string a = Faulty(InFolder("a \xC3\xA9.zip"));
  fs::create_directories(folder_ / "tree" / "deeper");
  const std::string inner = Faulty(InFolder("tree\\deeper\\C.ZIP"));
  const std::string first = Faulty(InFolder("tree\\1.zip"));
  MainWindow form({});
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  PumpUntilIdle();
  const std::wstring tree = (folder_ / "tree").wstring();
  SendMessageW(form.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDrop({zip64mend::Widen(b), tree, zip64mend::Widen(a)})),
               0);
  auto line = [](const std::string& name) { return L"Patch OK: " + zip64mend::Widen(name); };
  PumpUntilLines(form.ResultList(), 4);
  EXPECT_EQ(ListLines(form.ResultList()), (Lines{line(b), line(first), line(inner), line(a)}));
  for (const std::string& name : {a, b, inner, first}) EXPECT_TRUE(IsRepaired(name));
}

WNDPROC list_procedure = nullptr;

// A list with room for one line only.
LRESULT CALLBACK FullListProcedure(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == LVM_SETITEMCOUNT && wparam > 1) return 0;
  return CallWindowProcW(list_procedure, list, message, wparam, lparam);
}

TEST_F(WindowTest, AListThatRefusesALineEndsTheBatchWithAMessage) {
  MainWindow form({Faulty("a.zip"), Faulty("b.zip"), Faulty("c.zip")});
  list_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      form.ResultList(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FullListProcedure)));
  std::wstring message;
  {
    DialogDriver driver(ApplicationTitle(), [&](HWND box) {
      message = ItemText(box, 0xFFFF);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    PumpUntil([&] { return !message.empty(); });
    PumpUntil([&] { return !form.Busy(); });
  }
  EXPECT_EQ(message, L"Unable to insert a line.");
  // The list shows what it took, at most one line, and the window's store
  // holds no line the list does not show.
  const Lines shown = ListLines(form.ResultList());
  EXPECT_LE(shown.size(), 1u);
  EXPECT_EQ(form.Results().size(), shown.size());
  if (!shown.empty()) {
    EXPECT_EQ(shown[0], L"Patch OK: a.zip");
  }
  EXPECT_TRUE(IsRepaired("b.zip")) << "its line was refused, after the repair";
}

}  // namespace
