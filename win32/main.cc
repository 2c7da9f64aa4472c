// zip64mend.exe: the window, patching the archives named on the command
// line once it is shown.
#include "win32/main_window.h"

#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "platform/utf16_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls = {sizeof controls,
                                   ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The taskbar button's progress is a COM object of the shell.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Every argument after the program's own name is an archive's name.
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> names;
  for (int i = 1; arguments != nullptr && i < count; ++i)
    names.push_back(zip64mend::Utf8(arguments[i]));
  LocalFree(arguments);

  MainWindow window(std::move(names));
  ShowWindow(window.Handle(), show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab moves between the button and the list.
    if (IsDialogMessageW(window.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;  // whatever the result lines say
}
