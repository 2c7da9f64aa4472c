// The batches of a window, run one after the other on a thread of their
// own so that the window stays alive: it repaints, moves and answers the
// desktop throughout. The window's thread queues batches and fetches their
// lines into its store: when woken while idle, then on a timer while busy,
// a bounded number at a time, so no handler does unbounded work and the
// window's own queue is never flooded.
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

class ResultStore;

// Archives a window repairs at once, as the CLI does.
constexpr int kWindowJobs = kDefaultJobs;

// Only batches that take more than a moment show their progress, and only
// from this long after they began.
constexpr std::chrono::milliseconds kProgressDelay{300};

// While busy a window fetches on a timer this often; a timer message comes
// only when no input or paint waits, so the user always goes first.
constexpr std::chrono::milliseconds kFetchInterval{30};

// The most lines one fetch adds: a few milliseconds of work in either
// window, whatever the batch's pace.
constexpr size_t kMaxLinesPerFetch = 2000;

// How far the batches are.
struct BatchProgress {
  size_t done = 0;     // lines handed on since the window was last idle
  size_t total = 0;    // lines known to come, counting those done
  bool counted = true; // false while a walk is still counting
  bool busy = false;   // a batch is running or queued, or lines wait
  // Busy for kProgressDelay at least: the progress should show.
  bool due = false;
  size_t in_hand = 0;  // archives started and not yet done
  // A batch that could not go on, in plain words (FailureText); said once.
  std::string failure;
};

class WindowBatches {
 public:
  // `wake` is called on the batches' thread when something is ready for a
  // window that is not fetching on its timer; it should only post a
  // message to the window's thread, which then calls Fetch. At most one
  // such message waits at any time.
  explicit WindowBatches(std::function<void()> wake, int jobs = kWindowJobs,
                         FileSystem& file_system = PlatformFileSystem());
  // Stops and waits, as Close does.
  ~WindowBatches();

  // Queues a batch after those before it; a drop or a choice made during a
  // batch waits for it.
  void Queue(std::vector<BatchName> names);

  // A row of the window's store and what opens its archive.
  struct RowPath {
    size_t row;
    std::string path;
  };
  // Queues a check of these rows' central directories after the batches
  // before it; each result comes to the store's row with a fetch.
  void QueueCheck(std::vector<RowPath> rows);

  // On the window's thread: adds up to `most` of the lines ready, in
  // order, to `store` and gives the progress. While the progress says busy
  // the window fetches again on its timer (kFetchInterval) and is not
  // woken; once it says idle, it is woken for what comes next.
  size_t Fetch(ResultStore& store, BatchProgress* progress,
               size_t most = kMaxLinesPerFetch);

  // Ends the running batch and drops those queued: no further archive is
  // started, and lines not yet fetched are dropped. Later batches run.
  void Abandon();

  // Starts no further archive from now on, and drops queued batches; the
  // archives in hand finish and their lines come. Returns at once.
  void Stop();

  // Stops, and waits for the archives in hand and the thread: a byte or
  // two written and flushed, or an appended tail's writes and flushes, and
  // the reading of a directory and its local headers before it; an
  // inflation to count a size ends at once, unwritten.
  void Close();

 private:
  void Run();
  // Runs the next batch queued, waiting for one if asked; false once
  // closing, or when none waits and none was to be waited for.
  bool RunNext(bool wait);
  void RunBatch(const std::vector<BatchName>& names);
  void Ready(bool always = false);  // wakes the window for what is ready

  const std::function<void()> wake_;
  const int jobs_;
  FileSystem& file_system_;

  // A batch to run, or rows to check.
  struct Job {
    std::vector<BatchName> names;
    std::vector<RowPath> checks;
  };
  void RunChecks(const std::vector<RowPath>& rows);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> batches_;
  std::deque<std::pair<size_t, std::string>> checked_;  // results not yet fetched
  std::deque<BatchLine> lines_;
  BatchProgress progress_;
  std::chrono::steady_clock::time_point busy_since_;
  size_t known_before_ = 0;   // lines of the batches before the running one
  size_t running_names_ = 0;  // names of the running one
  bool running_ = false;
  bool posted_ = false;   // a wake-up waits in the window's queue
  bool polling_ = false;  // the window fetches on its timer
  std::atomic<bool> closing_{false};
  std::atomic<bool> abandoning_{false};
  std::thread thread_;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_WINDOW_BATCHES_H_
