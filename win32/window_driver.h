// For the window's tests under Windows or Wine: running the message loop
// until it is idle, and a second thread that works a modal dialog the way
// a user would while the test's thread waits inside it.
#ifndef ZIP64MEND_WIN32_WINDOW_DRIVER_H_
#define ZIP64MEND_WIN32_WINDOW_DRIVER_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

// Delivers every message waiting for this thread's windows, and the ones
// they post in turn.
void PumpUntilIdle();

// Delivers messages, waiting for more, until `done` holds or 20 s have
// passed; true when it holds.
bool PumpUntil(const std::function<bool()>& done);

std::vector<std::wstring> ListLines(HWND list);

// Delivers messages until the list holds `count` lines, or a while.
void PumpUntilLines(HWND list, size_t count);

// The text of a dialog's control.
std::wstring ItemText(HWND dialog, int id);

// Waits (on its own thread) for a dialog of this process titled `title`,
// then hands it to `work`; a dialog still open afterwards is cancelled,
// so a test that went wrong fails instead of hanging.
class DialogDriver {
 public:
  DialogDriver(std::wstring title, std::function<void(HWND)> work);
  ~DialogDriver();  // joins the thread
  bool found() const { return found_; }

 private:
  std::thread thread_;
  bool found_ = false;
};

// In a common file dialog: types `text` into the file name box and presses
// Open, then waits until the dialog has taken it in.
void TypeAndOpen(HWND dialog, const std::wstring& text);

// The folder a common file dialog shows.
std::wstring DialogFolder(HWND dialog);

#endif  // ZIP64MEND_WIN32_WINDOW_DRIVER_H_
