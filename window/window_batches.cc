#include "window/window_batches.h"

#include <algorithm>
#include <utility>

#include "patch/result_line.h"

namespace zip64mend {

WindowBatches::WindowBatches(std::function<void()> wake, int jobs, FileSystem& file_system)
    : wake_(std::move(wake)), jobs_(jobs), file_system_(file_system),
      thread_([this] { Run(); }) {}

WindowBatches::~WindowBatches() { Close(); }

void WindowBatches::Queue(std::vector<BatchName> names) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    progress_.total += names.size();  // a walk adds its archives as it finds them
    if (!progress_.busy) busy_since_ = std::chrono::steady_clock::now();
    progress_.busy = true;
    batches_.push_back(std::move(names));
  }
  queued_.notify_all();
  Ready();
}

std::vector<std::string> WindowBatches::Take(BatchProgress* progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = false;
  std::vector<std::string> lines;
  lines.swap(lines_);
  progress_.due =
      progress_.busy && std::chrono::steady_clock::now() - busy_since_ >= kProgressDelay;
  if (progress) *progress = progress_;
  if (!progress_.busy) progress_ = BatchProgress();  // the next batch counts afresh
  return lines;
}

void WindowBatches::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoning_ = running_;
  batches_.clear();
  lines_.clear();
  progress_.busy = running_;
}

void WindowBatches::Stop() {
  {
    // Under the lock, so the thread cannot be between its look at
    // closing_ and its wait, and miss the call.
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
}

void WindowBatches::Close() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void WindowBatches::Ready() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (woken_) return;
    woken_ = true;
  }
  wake_();
}

void WindowBatches::Run() {
  for (;;) {
    std::vector<BatchName> names;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return closing_ || !batches_.empty(); });
      if (closing_) return;
      names = std::move(batches_.front());
      batches_.pop_front();
      known_before_ = progress_.done;  // the batches before have ended
      running_names_ = names.size();
      running_ = true;
    }
    BatchOptions options;
    options.jobs = jobs_;
    BatchCallbacks callbacks;
    callbacks.line = [this](const BatchLine& line) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoning_) return;
        lines_.push_back(ResultLine(line.outcome, line.name));
        ++progress_.done;
      }
      Ready();
    };
    callbacks.counted = [this](size_t known, bool complete) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Until the count is complete, each name is at least one line.
        size_t queued = 0;
        for (const auto& batch : batches_) queued += batch.size();
        progress_.total = known_before_ + (complete ? known : std::max(known, running_names_)) + queued;
        progress_.counted = complete;
      }
      Ready();
    };
    callbacks.stopped = [this] { return closing_ || abandoning_; };
    RunArchiveBatch(names, options, callbacks, file_system_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoning_ = false;
      running_ = false;
      progress_.busy = !batches_.empty();
      progress_.counted = true;
    }
    Ready();
  }
}

}  // namespace zip64mend
