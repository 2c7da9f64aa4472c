#include "batch/archive_batch.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "batch/thread_priority.h"
#include "walk/archive_walk.h"

namespace zip64mend {
namespace {

constexpr size_t kNoSlot = SIZE_MAX;

// One line to come: an archive to repair, or a folder's line, ready at once.
struct Slot {
  std::shared_ptr<FileSystem> folder;  // null: the batch's file system
  std::string opened_as;
  BatchLine line;
  size_t after = kNoSlot;  // an earlier slot of the same file, to wait for
  bool done = false;
};

bool Stopped(const BatchCallbacks& callbacks) {
  return callbacks.stopped && callbacks.stopped();
}

// How far a listing is, for the count of lines to come.
struct Listing {
  size_t names_after = 0;  // names not yet reached: a line each, unless folders
  bool walked = false;     // a folder was met: the count grows as it is walked
};

// Feeds `add` each line to come, in the order of the names: the archives
// named, and those of each folder walked.
template <typename Add>
void ListArchives(const std::vector<BatchName>& names, const BatchOptions& options,
                  const BatchCallbacks& callbacks, Listing& listing, Add add) {
  const ArchiveWalkVisitor walk = {
      [&](const FoundArchive& archive) {
        Slot slot{archive.folder, archive.entry, {archive.name, {PatchResult::kPatchOk}}};
        add(std::move(slot), archive.key);
      },
      [&](const std::string& folder) {
        Slot slot{nullptr, folder, {folder, {PatchResult::kCouldNotOpen}, true}};
        slot.done = true;
        add(std::move(slot), std::string());
      },
      [&] { return Stopped(callbacks); }};
  listing.names_after = names.size();
  for (const BatchName& name : names) {
    if (Stopped(callbacks)) return;
    --listing.names_after;
    if (options.walk_folders && IsFolder(name.opened_as)) {
      listing.walked = true;
      WalkArchives(name.opened_as, walk);
    } else {
      add(Slot{nullptr, name.opened_as, {name.shown, {PatchResult::kPatchOk}}}, std::string());
    }
  }
}

PatchOutcome Repair(const Slot& slot, FileSystem& file_system, PatchMode mode) {
  return PatchArchive(slot.folder ? *slot.folder : file_system, slot.opened_as, mode);
}

// One archive after the other on the calling thread.
void RunInOrder(const std::vector<BatchName>& names, const BatchOptions& options,
                const BatchCallbacks& callbacks, FileSystem& file_system) {
  size_t count = 0;
  Listing listing;
  ListArchives(names, options, callbacks, listing, [&](Slot slot, const std::string&) {
    ++count;
    if (callbacks.counted) callbacks.counted(count + listing.names_after, !listing.walked);
    if (!slot.done) {
      if (Stopped(callbacks)) return;
      if (callbacks.before_archive) callbacks.before_archive();
      slot.line.outcome = Repair(slot, file_system, options.mode);
      if (callbacks.after_archive) callbacks.after_archive();
    }
    callbacks.line(slot.line);
  });
  if (callbacks.counted) callbacks.counted(count, true);
}

// Up to `jobs` archives at once. The calling thread lists the archives and
// hands on the lines in order; workers take the archives in order, so an
// archive is started only after every one before it.
class ParallelBatch {
 public:
  ParallelBatch(const BatchOptions& options, const BatchCallbacks& callbacks,
                FileSystem& file_system)
      : options_(options), callbacks_(callbacks), file_system_(file_system) {}

  void Run(const std::vector<BatchName>& names) {
    ListArchives(names, options_, callbacks_, listing_, [this](Slot slot, const std::string& key) {
      Add(std::move(slot), key);
      // The listing stays a little ahead of the lines, no further: a walk
      // of a million files holds no million lines.
      HandOn(options_.jobs * 4);
    });
    size_t known;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listed_ = true;
      known = delivered_ + slots_.size();
    }
    changed_.notify_all();
    if (callbacks_.counted) callbacks_.counted(known, true);
    HandOn(0);
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void Add(Slot slot, std::string key) {
    // A named archive is looked at here: a walk knows its entries' keys.
    if (!slot.done && !slot.folder) key = file_system_.FileKey(slot.opened_as);
    size_t known;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t index = delivered_ + slots_.size();
      if (!key.empty()) {
        auto [last, fresh] = last_of_file_.try_emplace(key, index);
        if (!fresh) {
          slot.after = last->second;
          last->second = index;
        }
      }
      slots_.push_back(std::move(slot));
      known = delivered_ + slots_.size();
      // A worker more only while archives wait and every worker is busy:
      // one archive costs one thread, not N.
      if (!slots_.back().done && idle_ == 0 &&
          workers_.size() < static_cast<size_t>(options_.jobs))
        workers_.emplace_back([this] {
          if (options_.below_normal_priority) LowerThreadPriority();
          Work();
        });
    }
    changed_.notify_all();
    if (callbacks_.counted) callbacks_.counted(known + listing_.names_after, !listing_.walked);
  }

  // Hands on the lines that are ready, in order, until at most `pending`
  // are left; lines whose archives will never start (after a stop) are
  // dropped.
  void HandOn(size_t pending) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!slots_.empty() && slots_.front().done) {
        const BatchLine line = slots_.front().line;
        slots_.pop_front();
        ++delivered_;
        lock.unlock();
        callbacks_.line(line);
        lock.lock();
      }
      if (slots_.size() <= pending) return;
      if (stopping_ && delivered_ >= next_) return;  // none started: none comes
      changed_.wait(lock);
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      changed_.wait(lock, [this] { return next_ < delivered_ + slots_.size() || listed_ || stopping_; });
      --idle_;
      if (!stopping_ && Stopped(callbacks_)) stopping_ = true;
      if (stopping_ || next_ >= delivered_ + slots_.size()) {
        if (stopping_ || listed_) {
          changed_.notify_all();
          return;
        }
        continue;
      }
      Slot& slot = slots_[next_++ - delivered_];
      if (slot.done) continue;
      // The same file met earlier waits for that one: one at a time, in order.
      changed_.wait(lock, [&] {
        return slot.after == kNoSlot || slot.after < delivered_ ||
               slots_[slot.after - delivered_].done;
      });
      lock.unlock();
      if (callbacks_.before_archive) callbacks_.before_archive();
      const PatchOutcome outcome = Repair(slot, file_system_, options_.mode);
      if (callbacks_.after_archive) callbacks_.after_archive();
      lock.lock();
      slot.line.outcome = outcome;
      slot.done = true;
      changed_.notify_all();
    }
  }

  const BatchOptions& options_;
  const BatchCallbacks& callbacks_;
  FileSystem& file_system_;
  Listing listing_;  // the listing thread's alone
  std::vector<std::thread> workers_;  // started as needed, up to jobs
  size_t idle_ = 0;                    // workers waiting for an archive

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;  // from the first line not yet handed on
  size_t delivered_ = 0;    // lines handed on
  size_t next_ = 0;         // the next slot a worker takes
  bool listed_ = false;
  bool stopping_ = false;
  std::map<std::string, size_t> last_of_file_;
};

}  // namespace

void RunArchiveBatch(const std::vector<BatchName>& names, const BatchOptions& options,
                     const BatchCallbacks& callbacks, FileSystem& file_system) {
  // One archive alone needs no thread.
  const bool one_archive =
      names.size() == 1 && !(options.walk_folders && IsFolder(names.front().opened_as));
  if (options.jobs <= 1 || one_archive)
    RunInOrder(names, options, callbacks, file_system);
  else
    ParallelBatch(options, callbacks, file_system).Run(names);
}

std::vector<BatchName> BatchNames(const std::vector<std::string>& names) {
  std::vector<BatchName> batch;
  batch.reserve(names.size());
  for (const std::string& name : names) batch.push_back({name, name});
  return batch;
}

}  // namespace zip64mend
