// The main window on Windows, on the system's own API: a button that opens
// the file chooser and the list of result lines, one per archive processed.
#ifndef ZIP64MEND_WIN32_MAIN_WINDOW_H_
#define ZIP64MEND_WIN32_MAIN_WINDOW_H_

// Before <windows.h>, whose FILE_BEGIN macro would replace a name in it.
#include "window/result_store.h"
#include "window/window_batches.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct ITaskbarList3;

// Posted to the window once it is shown, so the command-line batch runs
// after the window has appeared.
constexpr UINT WM_PATCHPARAMS = WM_USER + 1;
// Posted by the batches' thread when lines or progress are ready.
constexpr UINT WM_BATCHLINES = WM_USER + 2;

// The list refused lines (its count could not be set, or the store had no
// room for them). The window's message dispatch shows it and abandons the
// rest of the batch.
class ListRefusedLine : public std::runtime_error {
 public:
  ListRefusedLine() : std::runtime_error("Unable to insert a line") {}
};

class MainWindow {
 public:
  // Creates the window, hidden. `arguments`: the archive names of the
  // command line, as UTF-8; `file_system`: where the batches open them.
  explicit MainWindow(std::vector<std::string> arguments,
                      zip64mend::FileSystem& file_system = zip64mend::PlatformFileSystem());
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND Handle() const { return handle_; }
  HWND SelectButton() const { return select_button_; }
  HWND ResultList() const { return result_list_; }
  // What the list shows, one row per line.
  const zip64mend::ResultStore& Results() const { return store_; }
  HWND BatchProgress() const { return batch_progress_; }
  HWND ProgressText() const { return progress_text_; }

  // Queues one archive's repair after the batches before it; its line
  // comes when it is done.
  void PatchSingleFile(const std::string& name);
  // Queues the archives named as one batch, as a drop of them does.
  void PatchFiles(const std::vector<std::string>& names);
  // Whether a batch is running or queued.
  bool Busy() const { return progress_.busy; }

  void SelectButtonClick();
  void LayOutControls();
  void OnFirstShow();
  void WMPatchParams();
  // Appends a bounded number of the lines that are ready and shows how far
  // the batches are; while busy, the fetch timer calls it again. Throws
  // ListRefusedLine when the list refuses lines.
  void WMBatchLines();
  void OnDropFiles(HDROP drop);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnClose();
  // The list's keys (Ctrl+C, Ctrl+A); true when handled.
  bool OnListKey(UINT key);
  void OnContextMenu(POINT at);
  void OnToolTipText(NMTTDISPINFOW* info);
  // A row's text, asked for by the list as it draws the row.
  void OnListItemText(NMLVDISPINFOW* info);

  // The selected lines to the clipboard, one per line, in list order.
  void CopySelectedLines();
  void SelectAllLines();
  // Asks for a file and writes every line to it.
  void SaveReport();
  // Checks the central directories of the selected lines' archives; each
  // result comes to its line's tooltip and report.
  void CheckSelectedLines();
  void ShowAbout();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  LRESULT Dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  void ShowListRefusedLine(const ListRefusedLine& error);
  LRESULT OnNotify(NMHDR* header);
  void ShowProgress();
  std::vector<size_t> SelectedRows() const;
  // Widens the list's column for the lines from `first` on that are wider
  // than any before, so a long line scrolls sideways.
  void MeasureLines(size_t first);
  void FitColumn();
  std::wstring ChooserFolder() const;
  void ApplyDpi(UINT dpi);
  int Scaled(int pixels_at_96) const;

  const std::vector<std::string> arguments_;
  HWND handle_ = nullptr;
  HWND select_button_ = nullptr;
  HWND result_list_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  bool shown_ = false;  // the show of the first show only
  HWND batch_progress_ = nullptr;
  HWND progress_text_ = nullptr;
  HWND results_label_ = nullptr;  // names the list to screen readers
  HWND tool_tip_ = nullptr;
  ITaskbarList3* taskbar_ = nullptr;  // the taskbar button's progress, where there is one
  zip64mend::ResultStore store_;
  zip64mend::WidestLine widest_;      // pixels
  std::wstring row_text_;             // the row the list draws, until it has
  zip64mend::BatchProgress progress_;
  bool closing_ = false;  // closed during a batch: finishing those in hand
  // Last: its thread ends before the window it posts to.
  std::unique_ptr<zip64mend::WindowBatches> batches_;
};

// The application's title: the program file's name without folder and
// extension, every letter after the first in lower case.
std::wstring ApplicationTitle();

#endif  // ZIP64MEND_WIN32_MAIN_WINDOW_H_
