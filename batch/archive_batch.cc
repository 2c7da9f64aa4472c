#include "batch/archive_batch.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <new>
#include <system_error>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "words/printable_name.h"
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
  std::string key{};       // of its file, while the slot is in flight
  size_t after = kNoSlot;  // an earlier slot of the same file, to wait for
  bool done = false;
  bool failed = false;     // its repair threw, or it was not started: no line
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
// named, and those of each folder walked; until `stop` says no more.
template <typename Add, typename Stop>
void ListArchives(const std::vector<BatchName>& names, const BatchOptions& options,
                  Listing& listing, Add add, Stop stop) {
  const ArchiveWalkVisitor walk = {
      [&](const FoundArchive& archive) {
        Slot slot{archive.folder, archive.entry, {archive.name, archive.name, {PatchResult::kPatchOk}}};
        add(std::move(slot), archive.key);
      },
      [&](const std::string& folder) {
        Slot slot{nullptr, folder, {folder, folder, {PatchResult::kCouldNotOpen}, true}};
        slot.line.outcome.reason = Reason::kUnlistedFolder;
        slot.done = true;
        add(std::move(slot), std::string());
      },
      [&] { return stop(); }};
  listing.names_after = names.size();
  for (const BatchName& name : names) {
    if (stop()) return;
    --listing.names_after;
    if (options.walk_folders && IsFolder(name.opened_as)) {
      listing.walked = true;
      WalkArchives(name.opened_as, walk);
    } else {
      add(Slot{nullptr, name.opened_as, {name.shown, name.opened_as, {PatchResult::kPatchOk}}},
          std::string());
    }
  }
}

// Repairs the slot's archive; when asked, checks its directory first. The
// long reads say how far they are: the check's, and a large entry's
// inflating in an archive written without ZIP64.
void PatchOne(Slot& slot, FileSystem& file_system, const BatchOptions& options,
              const BatchCallbacks& callbacks) {
  FileSystem& where = slot.folder ? *slot.folder : file_system;
  slot.line.outcome = PatchArchive(where, slot.opened_as, options.mode,
                                   options.check ? &slot.line.check : nullptr,
                                   [&](uint64_t done, uint64_t total) {
                                     if (callbacks.check_progress)
                                       callbacks.check_progress(slot.line.name, done, total);
                                   },
                                   {options.inflate_limit, [&] { return Stopped(callbacks); }});
  slot.line.checked = options.check && slot.line.outcome.result != PatchResult::kCouldNotOpen;
}

// As PatchOne; memory that runs out is that archive's line. A repair
// allocates only while it reads and plans, never once it has begun to
// write, so nothing was written.
void Repair(Slot& slot, FileSystem& file_system, const BatchOptions& options,
            const BatchCallbacks& callbacks) {
  try {
    PatchOne(slot, file_system, options, callbacks);
  } catch (const std::bad_alloc&) {
    slot.line.outcome = PatchOutcome{PatchResult::kReadError};
    slot.line.outcome.reason = Reason::kOutOfMemory;
    slot.line.checked = false;
  }
}

// The reason of the exception in flight, in plain words.
std::string Reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::system_error& failure) {
    return failure.code().message();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// One archive after the other on the calling thread.
void RunInOrder(const std::vector<BatchName>& names, const BatchOptions& options,
                const BatchCallbacks& callbacks, FileSystem& file_system) {
  size_t count = 0;
  Listing listing;
  std::string in_hand;  // the archive being repaired, for a failure's report
  try {
    ListArchives(names, options, listing, [&](Slot slot, const std::string&) {
      ++count;
      if (callbacks.counted) callbacks.counted(count + listing.names_after, !listing.walked);
      if (!slot.done) {
        if (Stopped(callbacks)) return;
        in_hand = slot.line.name;
        if (callbacks.before_archive) callbacks.before_archive();
        Repair(slot, file_system, options, callbacks);
        if (callbacks.after_archive) callbacks.after_archive();
        in_hand.clear();
      }
      callbacks.line(slot.line);
    }, [&] { return Stopped(callbacks); });
    if (callbacks.counted) callbacks.counted(count, true);
  } catch (...) {
    throw BatchFailed(in_hand, Reason(std::current_exception()));
  }
}

// Up to `jobs` archives at once. The calling thread lists the archives and
// hands on the lines in order; workers take the archives in order, so an
// archive is started only after every one before it. Where no worker could
// be started, the calling thread repairs the archives itself.
class ParallelBatch {
 public:
  ParallelBatch(const BatchOptions& options, const BatchCallbacks& callbacks,
                FileSystem& file_system)
      : options_(options), callbacks_(callbacks), file_system_(file_system) {
    workers_.reserve(static_cast<size_t>(options_.jobs));
  }

  void Run(const std::vector<BatchName>& names) {
    std::exception_ptr own;  // of this thread: the listing, a line's report
    try {
      ListArchives(names, options_, listing_,
                   [this](Slot slot, const std::string& key) {
                     Add(std::move(slot), key);
                     // The listing stays a little ahead of the lines, no
                     // further: a walk of a million files holds no million
                     // lines.
                     HandOn(static_cast<size_t>(options_.jobs) * 4);
                   },
                   // A failure ends the listing as a stop does.
                   [this] {
                     std::lock_guard<std::mutex> lock(mutex_);
                     if (!stopping_ && Stopped(callbacks_)) stopping_ = true;
                     return stopping_;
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
    } catch (...) {
      own = std::current_exception();
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = listed_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    // The archives repaired before the listing failed get their lines
    // still, unless handing on a line is what failed.
    if (own && !line_failed_) {
      try {
        HandOn(0);
      } catch (...) {
      }
    }
    if (failure_) throw BatchFailed(failed_name_, Reason(failure_));
    if (own) throw BatchFailed(std::string(), Reason(own));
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
        slot.key = std::move(key);
      }
      slots_.push_back(std::move(slot));
      known = delivered_ + slots_.size();
      // A worker more only while archives wait and every worker is busy:
      // one archive costs one thread, not N.
      if (!slots_.back().done && idle_ == 0 && !no_more_workers_ &&
          workers_.size() < static_cast<size_t>(options_.jobs))
        StartWorker();
    }
    changed_.notify_all();
    if (callbacks_.counted) callbacks_.counted(known + listing_.names_after, !listing_.walked);
  }

  // A thread the system will not give (a pids limit, a small address
  // space) is no failure: the batch goes on with those it has.
  void StartWorker() {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      no_more_workers_ = true;
    }
  }

  // Hands on the lines that are ready, in order, until at most `pending`
  // are left; lines whose archives will never start (after a stop) are
  // dropped. With no worker, repairs the archives itself.
  void HandOn(size_t pending) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!slots_.empty() && slots_.front().done) {
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        Forget(slot, delivered_++);
        if (slot.failed) continue;  // said once the batch has ended
        lock.unlock();
        try {
          callbacks_.line(slot.line);
        } catch (...) {
          line_failed_ = true;
          throw;
        }
        lock.lock();
      }
      if (slots_.size() <= pending) return;
      if (stopping_ && delivered_ >= next_) return;  // none started: none comes
      if (workers_.empty() && TakeOne(lock)) continue;
      changed_.wait(lock);
    }
  }

  // A file's last slot reported: nothing after it waits for it.
  void Forget(const Slot& slot, size_t index) {
    if (slot.key.empty()) return;
    const auto last = last_of_file_.find(slot.key);
    if (last != last_of_file_.end() && last->second == index) last_of_file_.erase(last);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      changed_.wait(lock, [this] { return next_ < delivered_ + slots_.size() || listed_ || stopping_; });
      --idle_;
      if (!TakeOne(lock) && (stopping_ || listed_)) {
        changed_.notify_all();
        return;
      }
    }
  }

  // Takes the next archive, if one may start, and repairs it; false when
  // none may. Called with the lock held; holds it again on return.
  bool TakeOne(std::unique_lock<std::mutex>& lock) {
    if (!stopping_ && Stopped(callbacks_)) stopping_ = true;
    if (stopping_ || next_ >= delivered_ + slots_.size()) return false;
    // A deque's elements stay where they are as others come and go.
    Slot& slot = slots_[next_++ - delivered_];
    if (slot.done) return true;
    // The same file met earlier waits for that one: one at a time, in order.
    changed_.wait(lock, [&] {
      return slot.after == kNoSlot || slot.after < delivered_ ||
             slots_[slot.after - delivered_].done;
    });
    // A stop may have come meanwhile: the slot is then never started.
    if (!stopping_ && Stopped(callbacks_)) stopping_ = true;
    if (stopping_) {
      slot.failed = slot.done = true;
      changed_.notify_all();
      return true;
    }
    lock.unlock();
    // The slot is this thread's alone until it is done.
    std::exception_ptr error;
    try {
      if (callbacks_.before_archive) callbacks_.before_archive();
      Repair(slot, file_system_, options_, callbacks_);
      if (callbacks_.after_archive) callbacks_.after_archive();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) {
      // No further archive starts; those in hand finish and get their lines.
      slot.failed = true;
      stopping_ = true;
      if (!failure_) {
        failure_ = error;
        failed_name_ = slot.line.name;
      }
    }
    slot.done = true;
    changed_.notify_all();
    return true;
  }

  const BatchOptions& options_;
  const BatchCallbacks& callbacks_;
  FileSystem& file_system_;
  Listing listing_;  // the listing thread's alone
  std::vector<std::thread> workers_;  // started as needed, up to jobs
  size_t idle_ = 0;                    // workers waiting for an archive
  bool no_more_workers_ = false;       // the system refused one

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;  // from the first line not yet handed on
  size_t delivered_ = 0;    // lines handed on
  size_t next_ = 0;         // the next slot a worker takes
  bool listed_ = false;
  bool stopping_ = false;
  bool line_failed_ = false;  // the listing thread's alone: a line's report threw
  std::exception_ptr failure_;  // the first repair that failed, and its name
  std::string failed_name_;
  // The last slot of each file listed and not yet reported.
  std::unordered_map<std::string, size_t> last_of_file_;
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

BatchFailed::BatchFailed(std::string name, const std::string& reason)
    : std::runtime_error(reason), name_(std::move(name)) {}

std::string FailureText(const BatchFailed& failure) {
  return (failure.name().empty() ? std::string() : PrintableName(failure.name()) + ": ") +
         failure.what() + "; no further archive was started";
}

std::vector<BatchName> BatchNames(const std::vector<std::string>& names) {
  std::vector<BatchName> batch;
  batch.reserve(names.size());
  for (const std::string& name : names) batch.push_back({name, name});
  return batch;
}

}  // namespace zip64mend
