#include "win32/select_files_dialog.h"

#include <commdlg.h>

#include <string>
#include <vector>

bool SelectFilesDialog(wchar_t* buffer, DWORD size, const wchar_t* pattern,
                       const wchar_t* title) {
  // Two entries of a description and a pattern, then an empty string.
  std::wstring filter;
  for (const std::wstring& part : {std::wstring(pattern), std::wstring(pattern),
                                   std::wstring(L"*.*"), std::wstring(L"*.*")}) {
    filter += part;
    filter += L'\0';
  }

  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = GetActiveWindow();
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer;
  dialog.nMaxFile = size;
  // No OFN_NOCHANGEDIR: the chooser leaves the current directory at the
  // chosen folder, where the bare names are opened and the next one opens.
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;

  std::vector<wchar_t> folder(MAX_PATH);
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (length >= folder.size()) {  // a long path: the size it needs
    folder.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  }
  if (length > 0 && length < folder.size()) dialog.lpstrInitialDir = folder.data();
  if (title != nullptr) dialog.lpstrTitle = title;

  return GetOpenFileNameW(&dialog) != 0;
}
