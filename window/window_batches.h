// The batches of a window, run one after the other on a thread of their
// own so that the window stays alive: it repaints, moves and answers the
// desktop throughout. The window's thread queues batches and takes their
// lines and progress when woken.
#ifndef ZIP64MEND_WINDOW_WINDOW_BATCHES_H_
#define ZIP64MEND_WINDOW_WINDOW_BATCHES_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/archive_batch.h"

namespace zip64mend {

// Archives a window repairs at once, as the CLI does.
constexpr int kWindowJobs = kDefaultJobs;

// Only batches that take more than a moment show their progress, and only
// from this long after they began.
constexpr std::chrono::milliseconds kProgressDelay{300};

// How far the batches are.
struct BatchProgress {
  size_t done = 0;     // lines handed on since the window was last idle
  size_t total = 0;    // lines known to come, counting those done
  bool counted = true; // false while a walk is still counting
  bool busy = false;   // a batch is running or queued
  // Busy for kProgressDelay at least: the progress should show. A window
  // also needs a timer for a batch that hands on no line meanwhile.
  bool due = false;
};

class WindowBatches {
 public:
  // `wake` is called on the batches' thread when lines or progress are
  // ready and the window has taken everything before; it should only post
  // a message to the window's thread, which then calls Take.
  explicit WindowBatches(std::function<void()> wake, int jobs = kWindowJobs,
                         FileSystem& file_system = PlatformFileSystem());
  // Stops and waits, as Close does.
  ~WindowBatches();

  // Queues a batch after those before it; a drop or a choice made during a
  // batch waits for it.
  void Queue(std::vector<BatchName> names);

  // On the window's thread: the lines ready since the last call, in order,
  // and the progress.
  std::vector<std::string> Take(BatchProgress* progress);

  // Ends the running batch and drops those queued: no further archive is
  // started, and lines not yet taken are dropped. Later batches run.
  void Abandon();

  // Starts no further archive from now on; returns at once.
  void Stop();

  // Stops, lets the archives in hand finish (each is one byte and a
  // flush) and waits for them; queued batches are dropped.
  void Close();

 private:
  void Run();
  void Ready();  // wakes the window once for all that is ready

  const std::function<void()> wake_;
  const int jobs_;
  FileSystem& file_system_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::vector<BatchName>> batches_;
  std::vector<std::string> lines_;
  BatchProgress progress_;
  std::chrono::steady_clock::time_point busy_since_;
  size_t known_before_ = 0;   // lines of the batches before the running one
  size_t running_names_ = 0;  // names of the running one
  bool running_ = false;
  bool woken_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> abandoning_{false};
  std::thread thread_;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_WINDOW_BATCHES_H_
