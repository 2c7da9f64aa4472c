/*
 * Drives real windows from a test. The pumping functions deliver the calling thread's messages
 * until a condition, a deadline or a quiet spell ends them, and others read text out of controls.
 * DialogDriver works from a second thread because a modal dialog holds up the thread that opens
 * it, so it has to be constructed before the call that shows the dialog.
 */
#include "win32/window_driver.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <utility>

void PumpUntilIdle() {
  // A handler may post again; a few quiet rounds in a row mean idle.
  for (int quiet = 0; quiet < 3;) {
    MSG message;
    bool any = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Any message starts the count again: busy, quiet, busy, quiet, quiet, quiet ends after the
    // sixth round.
    quiet = any ? 0 : quiet + 1;
    Sleep(20);
  }
}

bool PumpUntil(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (!done() && GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Wakes for input or after 20 ms, so a condition that changes without a message is still
    // noticed.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  // Asked once more, so a condition met in the last round counts even past the deadline; `done`
  // must bear repeated calls.
  return done();
}

void PumpUntilLines(HWND list, size_t count) {
  // The result is dropped: after a timeout the list may be short, and the caller has to check its
  // lines.
  PumpUntil([&] { return static_cast<size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) >= count; });
  PumpUntilIdle();
}

std::vector<std::wstring> ListLines(HWND list) {
  std::vector<std::wstring> lines;
  const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT row = 0; row < count; ++row) {
    // As a screen reader asks: the list asks its window for the text.
    std::wstring line(4096, L'\0');
    LVITEMW item = {};
    item.iSubItem = 0;
    item.pszText = line.data();
    item.cchTextMax = static_cast<int>(line.size());
    // The message returns the number of characters copied, so the resize cuts off the unused rest
    // of the buffer.
    line.resize(static_cast<size_t>(
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item))));
    lines.push_back(line);
  }
  return lines;
}

std::wstring ItemText(HWND dialog, int id) {
  wchar_t text[1024] = {};
  GetDlgItemTextW(dialog, id, text, 1024);
  return text;
}

namespace {

struct Search {
  const std::wstring* title;
  HWND found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t class_name[16] = {}, title[512] = {};
  GetClassNameW(window, class_name, 16);
  GetWindowTextW(window, title, 512);
  // #32770 is the system's window class for dialogs, and the process test keeps out another
  // program's dialog of the same title. Returning FALSE ends the enumeration at the first match.
  if (process == GetCurrentProcessId() && std::wstring(class_name) == L"#32770" &&
      *search->title == title && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND WaitForDialog(const std::wstring& title) {
  for (int tries = 0; tries < 600; ++tries) {  // some 30 seconds
    Search search = {&title, nullptr};
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(50);
  }
  return nullptr;
}

}  // namespace

DialogDriver::DialogDriver(std::wstring title, std::function<void(HWND)> work)
    : thread_([this, title = std::move(title), work = std::move(work)] {
        HWND dialog = WaitForDialog(title);
        if (dialog == nullptr) return;
        found_ = true;
        work(dialog);
        // Allows the dialog about 5 seconds to close by itself. The cancel is posted, not sent, so
        // this thread does not wait for the dialog to handle it.
        for (int tries = 0; tries < 100 && IsWindow(dialog); ++tries) Sleep(50);
        if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      }) {}

// Can block for the whole search, some 30 seconds, when no dialog appears.
DialogDriver::~DialogDriver() { thread_.join(); }

void TypeAndOpen(HWND dialog, const std::wstring& text) {
  HWND box = GetDlgItem(dialog, cmb13);
  if (box == nullptr) box = GetDlgItem(dialog, edt1);
  // Both messages are sent, so the text is in the box before the button press arrives.
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

std::wstring DialogFolder(HWND dialog) {
  wchar_t folder[1024] = {};
  SendMessageW(dialog, CDM_GETFOLDERPATH, 1024, reinterpret_cast<LPARAM>(folder));
  return folder;
}
