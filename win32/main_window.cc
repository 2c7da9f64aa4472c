#include "win32/main_window.h"

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "platform/utf16_win32.h"
#include "win32/select_files_dialog.h"
#include "window/chooser_choice.h"
#include "words/line_meaning.h"
#include "words/printable_name.h"

namespace {

constexpr wchar_t kClassName[] = L"zip64mend";
constexpr wchar_t kCaption[] = L"ZIP64 patch tool for ZIP archives >4GB";
// Not 1, IDOK: the dialog keys of the message loop send that on Enter
// wherever the focus is.
constexpr int kSelectButtonId = 100;
constexpr int kResultListId = 2;
constexpr int kBatchProgressId = 3;
constexpr int kProgressTextId = 4;
constexpr int kResultsLabelId = 5;
// The list's context menu, and About in the system menu (a multiple of 16
// below 0xF000, as system commands are).
constexpr UINT kCopyCommand = 201;
constexpr UINT kSelectAllCommand = 202;
constexpr UINT kSaveReportCommand = 203;
constexpr UINT kAboutCommand = 204;
constexpr UINT kCheckCommand = 205;
constexpr UINT kAboutSystemCommand = 0x0010;
constexpr wchar_t kSettingsKey[] = L"Software\\zip64mend";
constexpr wchar_t kLastFolderValue[] = L"LastFolder";
// Fetches lines while a batch runs (kFetchInterval).
constexpr UINT_PTR kFetchTimerId = 1;

// The stored form at 96 pixels per inch: place and outer size of the
// window, and the controls' bounds in its client area.
constexpr RECT kFormBounds = {173, 139, 173 + 572, 139 + 445};
constexpr RECT kSelectButtonBounds = {8, 8, 8 + 129, 8 + 25};
constexpr RECT kResultListBounds = {8, 36, 8 + 541, 36 + 365};
// During a batch, beside the button: "12 of 3000" and a progress bar that
// reaches to the right edge.
constexpr RECT kProgressTextBounds = {145, 12, 145 + 110, 12 + 17};
constexpr RECT kBatchProgressBounds = {261, 8, 261 + 288, 8 + 25};
constexpr int kFontHeight = -11;  // 8 points at 96 pixels per inch

// Room for the names of a choice of many thousand files; a choice that
// still does not fit is said so, not dropped silently.
constexpr DWORD kChoiceBufferSize = 1 << 20;

// GetDpiForWindow exists from Windows 10 1607 on; earlier ones, and a
// window yet to be made, go by the screen's DPI.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                             "GetDpiForWindow")));
  if (window != nullptr && get_dpi_for_window != nullptr) return get_dpi_for_window(window);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW form_class = {};
  form_class.cbSize = sizeof form_class;
  form_class.lpfnWndProc = procedure;
  form_class.hInstance = instance;
  form_class.hIcon = LoadIconW(instance, L"MAINICON");
  form_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), 0));
  form_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  form_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form_class.lpszClassName = kClassName;
  RegisterClassExW(&form_class);  // fails harmlessly when already registered
}

}  // namespace

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length;
  while ((length = GetModuleFileNameW(nullptr, path.data(),
                                      static_cast<DWORD>(path.size()))) == path.size())
    path.resize(path.size() * 2);
  path.resize(length);
  std::wstring title = path.substr(path.find_last_of(L"\\/") + 1);
  title = title.substr(0, title.find_last_of(L'.'));
  if (!title.empty()) CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
  return title;
}

MainWindow::MainWindow(std::vector<std::string> arguments, zip64mend::FileSystem& file_system)
    : arguments_(std::move(arguments)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterFormClass(instance, &MainWindow::WindowProc);
  const UINT dpi = WindowDpi(nullptr);
  handle_ = CreateWindowExW(
      WS_EX_ACCEPTFILES, kClassName, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
      MulDiv(kFormBounds.left, dpi, 96), MulDiv(kFormBounds.top, dpi, 96),
      MulDiv(kFormBounds.right - kFormBounds.left, dpi, 96),
      MulDiv(kFormBounds.bottom - kFormBounds.top, dpi, 96), nullptr, nullptr,
      instance, this);
  select_button_ = CreateWindowExW(0, L"BUTTON", L"Select file(s) to patch",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0,
                             0, handle_, reinterpret_cast<HMENU>(kSelectButtonId), instance,
                             nullptr);
  // A screen reader names a list by the label before it, or by its text.
  results_label_ = CreateWindowExW(0, L"STATIC", L"Results", WS_CHILD | WS_VISIBLE | SS_LEFT,
                                   0, 0, 0, 0, handle_,
                                   reinterpret_cast<HMENU>(kResultsLabelId), instance, nullptr);
  // A virtual list (owner data): the list holds only the count and asks
  // for a row's text as it draws it, so a million lines cost no more to
  // show than ten. One column without a header, as wide as the widest
  // line, so a longer one scrolls sideways; several lines can be selected.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  result_list_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"Results",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER |
          LVS_SHOWSELALWAYS,
      0, 0, 0, 0, handle_, reinterpret_cast<HMENU>(kResultListId), instance, nullptr);
  SendMessageW(result_list_, LVM_SETEXTENDEDLISTVIEWSTYLE,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  LVCOLUMNW column = {};
  column.mask = LVCF_WIDTH;
  SendMessageW(result_list_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  // Hovering over a line says what it means and what to do.
  tool_tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, handle_,
                              nullptr, instance, nullptr);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = handle_;
  tool.uId = reinterpret_cast<UINT_PTR>(result_list_);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tool_tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tool_tip_, TTM_SETMAXTIPWIDTH, 0, 600);
  HMENU system_menu = GetSystemMenu(handle_, FALSE);
  AppendMenuW(system_menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(system_menu, MF_STRING, kAboutSystemCommand, L"About zip64mend...");
  progress_text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT, 0, 0, 0, 0, handle_,
                                   reinterpret_cast<HMENU>(kProgressTextId), instance, nullptr);
  batch_progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, 0, 0, handle_,
                                    reinterpret_cast<HMENU>(kBatchProgressId), instance,
                                    nullptr);
  // The taskbar button shows the progress too, where the shell offers it
  // (COM initialised on this thread).
  if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar_))) &&
      FAILED(taskbar_->HrInit())) {
    taskbar_->Release();
    taskbar_ = nullptr;
  }
  ApplyDpi(WindowDpi(handle_));
  HWND window = handle_;
  batches_ = std::make_unique<zip64mend::WindowBatches>(
      [window] { PostMessageW(window, WM_BATCHLINES, 0, 0); }, zip64mend::kWindowJobs,
      file_system);
}

MainWindow::~MainWindow() {
  batches_.reset();  // its thread posts to the window
  if (taskbar_ != nullptr) taskbar_->Release();
  if (handle_ != nullptr) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

int MainWindow::Scaled(int pixels_at_96) const {
  return MulDiv(pixels_at_96, static_cast<int>(dpi_), 96);
}

// The stored layout and font at the window's DPI.
void MainWindow::ApplyDpi(UINT dpi) {
  // The lines measured so far, as wide in the new font.
  const int widest = MulDiv(widest_.widest(), static_cast<int>(dpi), static_cast<int>(dpi_));
  widest_ = zip64mend::WidestLine();
  widest_.Offer(widest);
  dpi_ = dpi;
  HFONT font = CreateFontW(Scaled(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
  for (HWND control : {select_button_, result_list_, progress_text_})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  auto place = [this](HWND control, const RECT& bounds) {
    SetWindowPos(control, nullptr, Scaled(bounds.left), Scaled(bounds.top),
                 Scaled(bounds.right - bounds.left), Scaled(bounds.bottom - bounds.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(select_button_, kSelectButtonBounds);
  place(result_list_, kResultListBounds);
  place(progress_text_, kProgressTextBounds);
  place(batch_progress_, kBatchProgressBounds);
  LayOutControls();
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->handle_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {  // closed by the user: nothing left to destroy
    form->handle_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // The one failure that leaves a handler: the list refusing a line ends
  // that batch with a message, as the class library's dispatch would.
  try {
    return form->Dispatch(message, wparam, lparam);
  } catch (const ListRefusedLine& error) {
    form->ShowListRefusedLine(error);
    return 0;
  }
}

LRESULT MainWindow::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      LayOutControls();
      return 0;
    case WM_SHOWWINDOW:
      if (wparam) OnFirstShow();
      break;
    case WM_PATCHPARAMS:
      WMPatchParams();
      return 0;
    case WM_BATCHLINES:
      WMBatchLines();
      return 0;
    case WM_TIMER:
      if (wparam == kFetchTimerId) WMBatchLines();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wparam) == result_list_) {
        OnContextMenu({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == kAboutSystemCommand) {
        ShowAbout();
        return 0;
      }
      break;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lparam));
    case WM_COMMAND:
      if (LOWORD(wparam) == kSelectButtonId && HIWORD(wparam) == BN_CLICKED) {
        SelectButtonClick();
        return 0;
      }
      break;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case 0x02E0:  // WM_DPICHANGED
      OnDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(handle_, message, wparam, lparam);
}

void MainWindow::PatchSingleFile(const std::string& name) { PatchFiles({name}); }

void MainWindow::PatchFiles(const std::vector<std::string>& names) {
  batches_->Queue(zip64mend::BatchNames(names));
}

LRESULT MainWindow::OnNotify(NMHDR* header) {
  if (header->code == TTN_GETDISPINFOW) {
    OnToolTipText(reinterpret_cast<NMTTDISPINFOW*>(header));
  } else if (header->hwndFrom == result_list_) {
    switch (header->code) {
      case LVN_GETDISPINFOW:
        OnListItemText(reinterpret_cast<NMLVDISPINFOW*>(header));
        break;
      case LVN_KEYDOWN:
        OnListKey(reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey);
        break;
      case LVN_ODFINDITEMW:
        return -1;  // typing a name's first letters finds no line
    }
  }
  return 0;
}

void MainWindow::OnListItemText(NMLVDISPINFOW* info) {
  if (!(info->item.mask & LVIF_TEXT) || info->item.iItem < 0 ||
      static_cast<size_t>(info->item.iItem) >= store_.size())
    return;
  // The list's own buffer is a label's length; a name can be far longer:
  // the text stays here until the next row is asked for.
  row_text_ = zip64mend::WidenForDisplay(store_.Text(static_cast<size_t>(info->item.iItem)));
  info->item.pszText = row_text_.data();
}

void MainWindow::WMBatchLines() {
  // The newest line stays in view, unless the user has scrolled up to read.
  const LRESULT shown = SendMessageW(result_list_, LVM_GETITEMCOUNT, 0, 0);
  const LRESULT top = SendMessageW(result_list_, LVM_GETTOPINDEX, 0, 0);
  const LRESULT page = SendMessageW(result_list_, LVM_GETCOUNTPERPAGE, 0, 0);
  const bool at_end = top + page >= shown;
  const size_t before = store_.size();
  zip64mend::BatchProgress progress;
  try {
    batches_->Fetch(store_, &progress);
  } catch (const std::bad_alloc&) {  // no room for more lines
    store_.Truncate(static_cast<size_t>(shown));
    batches_->Abandon();
    throw ListRefusedLine();
  }
  // While busy the timer fetches; a wake-up comes only for a new batch.
  // A timer message comes only when no input or paint waits.
  if (progress.busy && !progress_.busy)
    SetTimer(handle_, kFetchTimerId, static_cast<UINT>(zip64mend::kFetchInterval.count()),
             nullptr);
  if (!progress.busy) KillTimer(handle_, kFetchTimerId);
  progress_ = progress;
  ShowProgress();
  if (store_.size() > before || store_.size() != static_cast<size_t>(shown)) {
    // Adding lines is a change of count; only the rows in view are drawn.
    if (!SendMessageW(result_list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(store_.size()),
                      LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL)) {
      store_.Truncate(static_cast<size_t>(shown));
      batches_->Abandon();
      throw ListRefusedLine();
    }
    MeasureLines(before);
    if (at_end && store_.size() > 0)
      SendMessageW(result_list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(store_.size() - 1), FALSE);
  }
  if (closing_ && !progress_.busy) {
    DestroyWindow(handle_);
    return;
  }
  // Last, once the window is up to date: the box runs a loop of its own.
  if (!progress.failure.empty())
    MessageBoxW(handle_, zip64mend::WidenForDisplay(zip64mend::BatchFailureMessage(progress.failure)).c_str(),
                ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
}

void MainWindow::ShowProgress() {
  if (!progress_.busy) {
    ShowWindow(progress_text_, SW_HIDE);
    ShowWindow(batch_progress_, SW_HIDE);
    if (taskbar_ != nullptr) taskbar_->SetProgressState(handle_, TBPF_NOPROGRESS);
    return;
  }
  // Only a batch that takes more than a moment shows its progress.
  if (!progress_.due && !closing_) return;
  const std::string text = closing_ ? zip64mend::FinishingText(progress_.in_hand)
                                    : zip64mend::ProgressText(progress_);
  SetWindowTextW(progress_text_, zip64mend::Widen(text).c_str());
  SendMessageW(batch_progress_, PBM_SETRANGE32, 0,
               static_cast<LPARAM>(std::max(progress_.total, progress_.done + 1)));
  SendMessageW(batch_progress_, PBM_SETPOS, static_cast<WPARAM>(progress_.done), 0);
  ShowWindow(progress_text_, SW_SHOWNA);
  ShowWindow(batch_progress_, SW_SHOWNA);
  if (taskbar_ != nullptr) {
    taskbar_->SetProgressState(handle_, progress_.counted ? TBPF_NORMAL : TBPF_INDETERMINATE);
    if (progress_.counted) taskbar_->SetProgressValue(handle_, progress_.done, progress_.total);
  }
}

void MainWindow::OnClose() {
  if (closing_) return;  // already finishing
  // No archive is started any more, whatever the window has heard of the
  // batches yet: one may have just begun.
  batches_->Stop();
  WMBatchLines();  // what is in hand now
  if (!progress_.busy) {
    DestroyWindow(handle_);
    return;
  }
  // The archives in hand finish first (a byte or two written and
  // flushed, or an appended tail's writes and flushes, after reading a
  // directory; an inflation ends at once, unwritten): the window stays,
  // painting, says so, and closes once they are done.
  closing_ = true;
  EnableWindow(select_button_, FALSE);
  EnableWindow(result_list_, FALSE);
  DragAcceptFiles(handle_, FALSE);
  ShowProgress();
}

void MainWindow::ShowListRefusedLine(const ListRefusedLine& error) {
  const std::wstring text = zip64mend::Widen(error.what()) + L".";
  MessageBoxW(handle_, text.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
}

std::wstring MainWindow::ChooserFolder() const {
  // The last folder chosen, remembered from one run to the next; the
  // user's documents before any, never the program's own folder.
  std::wstring remembered(32768, L'\0');
  DWORD size = static_cast<DWORD>(remembered.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, RRF_RT_REG_SZ, nullptr,
                   remembered.data(), &size) == ERROR_SUCCESS)
    remembered.resize(wcslen(remembered.c_str()));
  else
    remembered.clear();
  std::wstring documents;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &known))) documents = known;
  CoTaskMemFree(known);
  return zip64mend::Widen(
      zip64mend::ChooserStartFolder(zip64mend::Utf8(remembered), zip64mend::Utf8(documents)));
}

void MainWindow::SelectButtonClick() {
  std::vector<wchar_t> buffer(kChoiceBufferSize);
  buffer[0] = L'\0';
  const bool chosen = SelectFilesDialog(buffer.data(), static_cast<DWORD>(buffer.size()),
                                        L"*.zip", L"Select one or more ZIP files to patch",
                                        ChooserFolder());
  SetFocus(select_button_);
  if (!chosen) {
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
      MessageBoxW(handle_,
                  L"Too many files were chosen at once. Choose fewer, or drop "
                  L"their folder on the window.",
                  ApplicationTitle().c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  std::vector<std::string> choice;
  for (const std::wstring& name :
       zip64mend::SplitZeroTerminatedList(buffer.data(), buffer.size()))
    choice.push_back(zip64mend::Utf8(name));
  const std::wstring folder = zip64mend::Widen(zip64mend::ChoiceFolder(choice));
  RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, REG_SZ, folder.c_str(),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  batches_->Queue(zip64mend::ChoiceNames(choice));
}

std::vector<size_t> MainWindow::SelectedRows() const {
  std::vector<size_t> rows;
  const auto selected = static_cast<size_t>(SendMessageW(result_list_, LVM_GETSELECTEDCOUNT, 0, 0));
  if (selected == store_.size()) {  // all of them: no need to ask row by row
    for (size_t row = 0; row < selected; ++row) rows.push_back(row);
    return rows;
  }
  for (LRESULT row = -1; (row = SendMessageW(result_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                             LVNI_SELECTED)) != -1;)
    rows.push_back(static_cast<size_t>(row));
  return rows;
}

bool MainWindow::OnListKey(UINT key) {
  if (GetKeyState(VK_CONTROL) >= 0) return false;
  if (key == 'C') CopySelectedLines();
  else if (key == 'A') SelectAllLines();
  else return false;
  return true;
}

void MainWindow::CopySelectedLines() {
  const std::vector<size_t> rows = SelectedRows();
  if (rows.empty() || !OpenClipboard(handle_)) return;
  const std::wstring text = zip64mend::WidenForDisplay(store_.ReportText(rows, "\r\n"));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* copy = static_cast<wchar_t*>(GlobalLock(memory));
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void MainWindow::CheckSelectedLines() {
  std::vector<zip64mend::WindowBatches::RowPath> rows;
  for (size_t row : SelectedRows()) rows.push_back({row, store_.Path(row)});
  batches_->QueueCheck(std::move(rows));
}

void MainWindow::SelectAllLines() {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  SendMessageW(result_list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
               reinterpret_cast<LPARAM>(&item));
}

void MainWindow::SaveReport() {
  const std::wstring path = SaveReportDialog(handle_, ChooserFolder());
  if (path.empty()) return;
  if (!store_.Save(zip64mend::Utf8(path))) {
    const std::wstring text = L"The report could not be saved to " +
        zip64mend::WidenForDisplay(zip64mend::PrintableName(zip64mend::Utf8(path))) + L".";
    MessageBoxW(handle_, text.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
  }
}

void MainWindow::ShowAbout() {
  const std::wstring text = zip64mend::Widen(zip64mend::AboutText(ZIP64MEND_VERSION));
  MessageBoxW(handle_, text.c_str(), L"About zip64mend", MB_OK | MB_ICONINFORMATION);
}

void MainWindow::OnContextMenu(POINT at) {
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the list's corner
    RECT list;
    GetWindowRect(result_list_, &list);
    at = {list.left + 8, list.top + 8};
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kCopyCommand, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING, kSelectAllCommand, L"Select &all\tCtrl+A");
  AppendMenuW(menu, MF_STRING, kCheckCommand, L"C&heck");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kSaveReportCommand, L"&Save report...");
  AppendMenuW(menu, MF_STRING, kAboutCommand, L"A&bout zip64mend");
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, handle_, nullptr));
  DestroyMenu(menu);
  switch (command) {
    case kCopyCommand: CopySelectedLines(); break;
    case kSelectAllCommand: SelectAllLines(); break;
    case kCheckCommand: CheckSelectedLines(); break;
    case kSaveReportCommand: SaveReport(); break;
    case kAboutCommand: ShowAbout(); break;
  }
}

void MainWindow::OnToolTipText(NMTTDISPINFOW* info) {
  static std::wstring text;  // lives until the tip has taken it
  LVHITTESTINFO hit = {};
  GetCursorPos(&hit.pt);
  ScreenToClient(result_list_, &hit.pt);
  // The row as a whole number, however far down the list.
  const LRESULT row = SendMessageW(result_list_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  text.clear();
  if (row >= 0 && static_cast<size_t>(row) < store_.size()) {
    std::string meaning = store_.Meaning(static_cast<size_t>(row));
    for (size_t at = 0; (at = meaning.find('\n', at)) != std::string::npos; at += 2)
      meaning.insert(at, 1, '\r');
    text = zip64mend::WidenForDisplay(meaning);
  }
  info->lpszText = text.data();
}

void MainWindow::MeasureLines(size_t first) {
  // One device context for all: getting one is a trip to the window
  // manager. Only a line whose characters' advances add up to more than
  // the widest is measured: a few in a batch, not every one.
  HDC context = GetDC(result_list_);
  HGDIOBJ previous = SelectObject(context, font_);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(context, &metrics);
  zip64mend::CharacterWidths widths;
  GetCharWidth32W(context, 0, 127, widths.ascii);
  widths.widest = std::max(1, static_cast<int>(metrics.tmMaxCharWidth));
  bool wider = false;
  for (size_t row = first; row < store_.size(); ++row) {
    const std::string text = store_.Text(row);
    if (!widest_.MayWiden(text, widths)) continue;
    const std::wstring line = zip64mend::WidenForDisplay(text);
    SIZE extent = {};
    GetTextExtentPoint32W(context, line.c_str(), static_cast<int>(line.size()), &extent);
    wider |= widest_.Offer(static_cast<int>(extent.cx));
  }
  SelectObject(context, previous);
  ReleaseDC(result_list_, context);
  if (wider) FitColumn();
}

void MainWindow::FitColumn() {
  // As wide as the widest line, and never narrower than the list.
  RECT client;
  GetClientRect(result_list_, &client);
  const int width = std::max(static_cast<int>(client.right), widest_.widest() + Scaled(12));
  SendMessageW(result_list_, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(width, 0));
}

void MainWindow::LayOutControls() {
  RECT client, list;
  GetClientRect(handle_, &client);
  GetWindowRect(result_list_, &list);
  MapWindowPoints(nullptr, handle_, reinterpret_cast<POINT*>(&list), 2);
  const int left = list.left, top = list.top;
  SetWindowPos(result_list_, nullptr, 0, 0, std::max(0, static_cast<int>(client.right) - 2 * left),
               std::max(0, static_cast<int>(client.bottom) - top - left),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT bar;
  GetWindowRect(batch_progress_, &bar);
  MapWindowPoints(nullptr, handle_, reinterpret_cast<POINT*>(&bar), 2);
  SetWindowPos(batch_progress_, nullptr, 0, 0,
               std::max(0, static_cast<int>(client.right - bar.left) - left),
               bar.bottom - bar.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  FitColumn();
}

void MainWindow::OnFirstShow() {
  // Restoring a minimised window shows it again; the batch runs once.
  if (shown_) return;
  shown_ = true;
  // Wholly on the screen whatever its DPI, the stored place and size
  // notwithstanding; the button takes the keyboard.
  FitIntoWorkArea(handle_);
  SetFocus(select_button_);
  if (!arguments_.empty()) PostMessageW(handle_, WM_PATCHPARAMS, 0, 0);
}

void MainWindow::WMPatchParams() {
  // A posted message comes before the window's first paint, and a window
  // left blank through a long batch looks hung.
  UpdateWindow(handle_);
  batches_->Queue(zip64mend::BatchNames(arguments_));
}

void MainWindow::OnDropFiles(HDROP drop) {
  // Copy the names first: the drop's memory is freed before the batch.
  std::vector<std::string> names;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    names.push_back(zip64mend::Utf8(name));
  }
  DragFinish(drop);
  batches_->Queue(zip64mend::BatchNames(names));
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  SetWindowPos(handle_, nullptr, suggested.left, suggested.top,
               suggested.right - suggested.left, suggested.bottom - suggested.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyDpi(dpi);
}
