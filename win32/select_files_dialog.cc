/*
 * Fills an OPENFILENAMEW for the common open or save chooser and runs it modally. Both choosers
 * install the same hook, which has FitIntoWorkArea move the dialog once its controls are laid out.
 * The open chooser leaves its result in the caller's buffer, while the save chooser owns its
 * buffer and returns a copy of the path.
 */
#include "win32/select_files_dialog.h"

#include <commdlg.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// The Explorer-style dialog's hook: a child of the dialog, told when the
// dialog is ready to show.
UINT_PTR CALLBACK FitWhenReady(HWND hook, UINT message, WPARAM, LPARAM lparam) {
  // lparam points to an NMHDR only for WM_NOTIFY, so the message is tested first. The hook window
  // is a child, and its parent is the frame to move.
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lparam)->code == CDN_INITDONE)
    FitIntoWorkArea(GetParent(hook));
  return 0;
}

}  // namespace

void FitIntoWorkArea(HWND window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& area = monitor.rcWork;
  RECT placed;
  GetWindowRect(window, &placed);
  // The size is cut before the position, so clamp's upper bound cannot fall below its lower one:
  // in an area from 0 to 1920, a window 2000 wide becomes 1920 wide and its left edge 0.
  const LONG width = std::min(placed.right - placed.left, area.right - area.left);
  const LONG height = std::min(placed.bottom - placed.top, area.bottom - area.top);
  SetWindowPos(window, nullptr, std::clamp(placed.left, area.left, area.right - width),
               std::clamp(placed.top, area.top, area.bottom - height), width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

bool SelectFilesDialog(wchar_t* buffer, DWORD size, const wchar_t* pattern,
                       const wchar_t* title, const std::wstring& folder) {
  // Two entries of a description and a pattern, then an empty string.
  std::wstring filter;
  for (const std::wstring& part : {std::wstring(pattern), std::wstring(pattern),
                                   std::wstring(L"*.*"), std::wstring(L"*.*")}) {
    filter += part;
    // Each part needs its own zero; the one that c_str() adds after the last makes the empty
    // string that ends the list.
    filter += L'\0';
  }

  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = GetActiveWindow();
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer;
  dialog.nMaxFile = size;
  // The current folder stays as it is: a chosen folder on a stick is not
  // held, and can be ejected while the window is open.
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 OFN_ENABLEHOOK | OFN_ENABLESIZING;
  dialog.lpfnHook = FitWhenReady;
  if (!folder.empty()) dialog.lpstrInitialDir = folder.c_str();
  if (title != nullptr) dialog.lpstrTitle = title;

  return GetOpenFileNameW(&dialog) != 0;
}

std::wstring SaveReportDialog(HWND owner, const std::wstring& folder) {
  // The zero fill also ends the suggested name, since string::copy writes no terminator.
  std::vector<wchar_t> path(32768, L'\0');
  const std::wstring name = L"zip64mend-report.txt";
  name.copy(path.data(), name.size());
  const wchar_t filter[] = L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  // Added when the user types no extension: "result" becomes "result.txt".
  dialog.lpstrDefExt = L"txt";
  dialog.lpstrTitle = L"Save report";
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 OFN_ENABLEHOOK | OFN_ENABLESIZING;
  dialog.lpfnHook = FitWhenReady;
  if (!folder.empty()) dialog.lpstrInitialDir = folder.c_str();
  if (!GetSaveFileNameW(&dialog)) return {};
  return path.data();
}
