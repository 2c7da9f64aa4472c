// The Qt window at scale, offscreen: lines of archives on a share that
// holds none of them ("Could not open:", the quickest line there is) are
// added up to 10,000, 100,000 and 1,000,000; at each size, what adding
// 2,000 more costs the window's thread (one fetch, the list's layout and
// paint), and the peak memory per line, names included. Prints a table.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QThread>
#include <atomic>

#include "bench/window_scale.h"
#include "platform/file.h"
#include "qt/main_window.h"

namespace {


// The process's peak resident memory, from the kernel.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string Name(size_t k) { return ArchiveName(k, "/srv/share", '/'); }

// Runs the loop until the window shows `count` lines and is idle.
void WaitFor(MainWindow& form, size_t count) {
  while (form.Results().size() < count || form.Busy())
    QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Queues names up to `count` lines, a batch at a time, and runs the loop
// until the window has shown them all.
void FillTo(MainWindow& form, EmptyShare& share, size_t count) {
  (void)share;
  // In batches of 10,000 names: the names wait in the batches' queue.
  for (size_t k = form.Results().size(); k < count; k += 10000) {
    std::vector<std::string> names;
    for (size_t n = k; n < std::min(count, k + 10000); ++n) names.push_back(Name(n));
    form.PatchFiles(names);
  }
  WaitFor(form, count);
}

// The window's cost of 2,000 more lines: all made ready first, then taken
// in one fetch, laid out and painted.
double AddTwoThousand(MainWindow& form, EmptyShare& share) {
  const size_t before = form.Results().size();
  const size_t opened = share.opens;
  std::vector<std::string> names;
  for (size_t k = before; k < before + 2000; ++k) names.push_back(Name(k));
  form.PatchFiles(names);
  while (share.opens < opened + 2000) QThread::msleep(1);
  QThread::msleep(50);  // the last lines handed on
  QElapsedTimer timer;
  timer.start();
  QCoreApplication::sendPostedEvents(&form, WM_BATCHLINES);
  QApplication::processEvents();  // the list's layout and paint
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  WaitFor(form, before + 2000);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  EmptyShare share;
  MainWindow form({}, nullptr, share);
  form.show();
  QApplication::processEvents();
  const long empty = PeakKilobytes();
  std::printf("lines       add 2,000 (median of 5)   peak memory per line\n");
  for (size_t size : {10000, 100000, 1000000}) {
    FillTo(form, share, size);
    const long peak = PeakKilobytes();
    std::vector<double> times;
    for (int k = 0; k < 5; ++k) times.push_back(AddTwoThousand(form, share));
    std::sort(times.begin(), times.end());
    std::printf("%9zu   %8.2f ms                %6.0f bytes\n", size, times[2] * 1e3,
                static_cast<double>(peak - empty) * 1024.0 / static_cast<double>(size));
    std::fflush(stdout);
  }
  return 0;
}
