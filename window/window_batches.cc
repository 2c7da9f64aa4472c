#include "window/window_batches.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "words/reason_text.h"
#include "batch/thread_priority.h"
#include "window/result_store.h"

namespace zip64mend {

WindowBatches::WindowBatches(std::function<void()> wake, int jobs, FileSystem& file_system)
    : wake_(std::move(wake)), jobs_(jobs), file_system_(file_system) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    // The system gives no thread (a pids limit): each batch then runs as
    // it is queued, on the window's thread, the window waiting meanwhile.
  }
}

WindowBatches::~WindowBatches() { Close(); }

void WindowBatches::Queue(std::vector<BatchName> names) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    progress_.total += names.size();  // a walk adds its archives as it finds them
    if (!progress_.busy) busy_since_ = std::chrono::steady_clock::now();
    progress_.busy = true;
    batches_.push_back({std::move(names), {}});
  }
  queued_.notify_all();
  Ready();
  if (!thread_.joinable())
    while (RunNext(/*wait=*/false)) continue;
}

void WindowBatches::QueueCheck(std::vector<RowPath> rows) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || rows.empty()) return;
    if (!progress_.busy) busy_since_ = std::chrono::steady_clock::now();
    progress_.busy = true;
    batches_.push_back({{}, std::move(rows)});
  }
  queued_.notify_all();
  Ready();
  if (!thread_.joinable())
    while (RunNext(/*wait=*/false)) continue;
}

void WindowBatches::RunChecks(const std::vector<RowPath>& rows) {
  for (const RowPath& row : rows) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_ || abandoning_) return;
      ++progress_.in_hand;  // a close waits for it as for a repair
    }
    const DirectoryCheck check = CheckDirectory(file_system_, row.path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --progress_.in_hand;
      checked_.emplace_back(row.row, CheckText(check));
    }
    Ready();
  }
}

size_t WindowBatches::Fetch(ResultStore& store, BatchProgress* progress, size_t most) {
  std::vector<BatchLine> lines;
  std::vector<std::pair<size_t, std::string>> checks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    const size_t count = std::min(most, lines_.size());
    lines.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      lines.push_back(std::move(lines_.front()));
      lines_.pop_front();
    }
    checks.assign(std::make_move_iterator(checked_.begin()), std::make_move_iterator(checked_.end()));
    checked_.clear();
    progress_.busy = running_ || !batches_.empty() || !lines_.empty();
    progress_.due =
        progress_.busy && std::chrono::steady_clock::now() - busy_since_ >= kProgressDelay;
    polling_ = progress_.busy;
    if (progress) *progress = progress_;
    progress_.failure.clear();
    if (!progress_.busy) progress_ = BatchProgress();  // the next batch counts afresh
  }
  // Outside the lock: the batch goes on meanwhile.
  for (const BatchLine& line : lines) store.Add(line.outcome, line.name, line.path);
  for (auto& [row, text] : checks)
    if (row < store.size()) store.SetCheck(row, std::move(text));
  return lines.size();
}

void WindowBatches::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoning_ = running_;
  batches_.clear();
  lines_.clear();
}

void WindowBatches::Stop() {
  {
    // Under the lock, so the thread cannot be between its look at
    // closing_ and its wait, and miss the call.
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    batches_.clear();
  }
  queued_.notify_all();
}

void WindowBatches::Close() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void WindowBatches::Ready(bool always) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A window fetching on its timer comes anyway; one wake-up waiting in
    // its queue is enough. The end of a batch is said at once, so a window
    // need not wait out its timer to learn it is idle.
    if (posted_ || (polling_ && !always)) return;
    posted_ = true;
  }
  wake_();
}

void WindowBatches::Run() {
  // The batches wait on storage; the window's thread, which the user
  // meets, goes first.
  LowerThreadPriority();
  while (RunNext(/*wait=*/true)) continue;
}

bool WindowBatches::RunNext(bool wait) {
  Job job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) queued_.wait(lock, [this] { return closing_ || !batches_.empty(); });
    if (closing_ || batches_.empty()) return false;
    job = std::move(batches_.front());
    batches_.pop_front();
    known_before_ = progress_.done;  // the batches before have ended
    running_names_ = job.names.size();
    running_ = true;
  }
  if (job.checks.empty())
    RunBatch(job.names);
  else
    RunChecks(job.checks);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoning_ = false;
    running_ = false;
    progress_.counted = true;
  }
  Ready(/*always=*/true);
  return true;
}

void WindowBatches::RunBatch(const std::vector<BatchName>& names) {
  BatchOptions options;
  options.jobs = jobs_;
  options.below_normal_priority = true;
  BatchCallbacks callbacks;
  callbacks.line = [this](const BatchLine& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (abandoning_) return;
      lines_.push_back(line);
      ++progress_.done;
    }
    Ready();
  };
  callbacks.counted = [this](size_t known, bool complete) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Until the count is complete, each name is at least one line.
      size_t queued = 0;
      for (const Job& batch : batches_) queued += batch.names.size();
      progress_.total =
          known_before_ + (complete ? known : std::max(known, running_names_)) + queued;
      progress_.counted = complete;
    }
    Ready();
  };
  callbacks.before_archive = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    ++progress_.in_hand;
  };
  callbacks.after_archive = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    --progress_.in_hand;
  };
  callbacks.stopped = [this] { return closing_ || abandoning_; };
  try {
    RunArchiveBatch(names, options, callbacks, file_system_);
  } catch (const BatchFailed& failure) {
    // The batches queued after it are dropped too: what failed it (memory,
    // say) would fail them.
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.clear();
    progress_.failure = FailureText(failure);
  }
}

}  // namespace zip64mend
