// The Windows window at scale, under Windows or Wine: lines of archives on
// a share that holds none of them ("Could not open:", the quickest line
// there is) are added up to 10,000, 100,000 and 1,000,000; at each size,
// what adding 2,000 more costs the window's thread (one fetch and the
// list's paint), and the peak memory per line, names included. Prints a
// table. With --window NAME...: the window's batch over those archives,
// from its show to the last line, in seconds; with --cli NAME...: the
// CLI's batch over them (its options, its lines written out), so both are
// timed inside one Wine process start.
// First: <windows.h> defines FILE_BEGIN, a name in the file layer.
#include "bench/window_scale.h"
#include "platform/file.h"
#include "words/result_line.h"
#include "win32/main_window.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {


double PeakBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize);
}

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Name(size_t k) { return ArchiveName(k, "\\\\server\\share", '\\'); }

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Runs the loop until the window shows `count` lines and is idle.
void WaitFor(MainWindow& form, size_t count) {
  while (form.Results().size() < count || form.Busy()) {
    Pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

void FillTo(MainWindow& form, size_t count) {
  // In batches of 10,000 names: the names wait in the batches' queue.
  for (size_t k = form.Results().size(); k < count; k += 10000) {
    std::vector<std::string> names;
    for (size_t n = k; n < std::min(count, k + 10000); ++n) names.push_back(Name(n));
    form.PatchFiles(names);
  }
  WaitFor(form, count);
}

// The window's cost of 2,000 more lines: all made ready first, then taken
// in one fetch and painted.
double AddTwoThousand(MainWindow& form, EmptyShare& share) {
  const size_t before = form.Results().size();
  const size_t opened = share.opens;
  std::vector<std::string> names;
  for (size_t k = before; k < before + 2000; ++k) names.push_back(Name(k));
  form.PatchFiles(names);
  while (share.opens < opened + 2000) Sleep(1);
  Sleep(50);  // the last lines handed on
  const double start = Seconds();
  form.WMBatchLines();
  UpdateWindow(form.ResultList());
  const double seconds = Seconds() - start;
  WaitFor(form, before + 2000);
  return seconds;
}

}  // namespace

// The batch over the archives named, from the window's show to its last
// line.
double WindowBatch(const std::vector<std::string>& names) {
  MainWindow form(names);
  const double start = Seconds();
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  while (form.Results().size() < names.size() || form.Busy()) {
    Pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return Seconds() - start;
}

// The same as the CLI runs it: 16 at once, each line written as it comes.
double CliBatch(const std::vector<std::string>& names) {
  const double start = Seconds();
  zip64mend::BatchOptions options;
  options.jobs = zip64mend::kDefaultJobs;
  zip64mend::BatchCallbacks callbacks;
  FILE* out = std::fopen("NUL", "w");
  callbacks.line = [out](const zip64mend::BatchLine& line) {
    std::fputs((zip64mend::ResultLine(line.outcome, line.name) + "\n").c_str(), out);
  };
  zip64mend::RunArchiveBatch(zip64mend::BatchNames(names), options, callbacks);
  std::fclose(out);
  return Seconds() - start;
}

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--window" || std::string(argv[1]) == "--cli")) {
    const std::vector<std::string> names(argv + 2, argv + argc);
    std::printf("%.3f\n", std::string(argv[1]) == "--window" ? WindowBatch(names) : CliBatch(names));
    return 0;
  }
  EmptyShare share;
  MainWindow form({}, share);
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  Pump();
  const double empty = PeakBytes();
  std::printf("lines       add 2,000 (median of 5)   peak memory per line\n");
  for (size_t size : {10000, 100000, 1000000}) {
    FillTo(form, size);
    const double peak = PeakBytes();
    std::vector<double> times;
    for (int k = 0; k < 5; ++k) times.push_back(AddTwoThousand(form, share));
    std::sort(times.begin(), times.end());
    std::printf("%9zu   %8.2f ms                %6.0f bytes\n", size, times[2] * 1e3,
                (peak - empty) / static_cast<double>(size));
    std::fflush(stdout);
  }
  return 0;
}
