// The Qt window's batch over the archives named on its command line, timed
// from the show to the last line: for bench/batch_bench.py, beside the
// CLI's time for the same archives. Prints the seconds. Run offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <cstdio>
#include <string>
#include <vector>

#include "qt/main_window.h"

int main(int argc, char** argv) {
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  std::vector<std::string> names(argv + 1, argv + argc);
  MainWindow form(names);
  QElapsedTimer timer;
  timer.start();
  form.show();
  const int count = static_cast<int>(names.size());
  while (form.Results().size() < static_cast<size_t>(count) || form.Busy())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  std::printf("%.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
  return 0;
}
