// The common open-file dialog of the window's button.
#ifndef ZIP64MEND_WIN32_SELECT_FILES_DIALOG_H_
#define ZIP64MEND_WIN32_SELECT_FILES_DIALOG_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// Shows GetOpenFileNameW modal to the active window, opening in `folder`
// (the current directory is neither used nor changed), with two filter entries: `pattern` (selected) and "*.*", and
// several files allowed. Returns true when the user confirmed a choice,
// which then stands in `buffer` (its first character set to zero by the
// caller): the one file's full path, or the folder followed by bare names,
// each ended by a zero, the list by an empty string. False for a cancel or
// a failure (CommDlgExtendedError tells which).
bool SelectFilesDialog(wchar_t* buffer, DWORD size, const wchar_t* pattern,
                       const wchar_t* title, const std::wstring& folder);

// Moves a window wholly into its monitor's work area, shrinking it where it
// does not fit; the choosers do so too when they are ready to show, as the
// common dialogs place themselves over their owner, which can stand partly
// off the screen.
void FitIntoWorkArea(HWND window);

// The common save dialog for a report: the chosen path, or empty.
std::wstring SaveReportDialog(HWND owner, const std::wstring& folder);

#endif  // ZIP64MEND_WIN32_SELECT_FILES_DIALOG_H_
