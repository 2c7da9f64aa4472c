/*
 * Keeps count of bytes promised against a total; it allocates nothing itself. Reserve adds to the
 * held count and ties the bytes to a MemoryReservation, whose Release hands them back through
 * Return and wakes the waiters. One mutex guards the counts, except the per-thread one that
 * decides who waits, so a reservation must be released on the thread that made it.
 */
#include "platform/memory_budget.h"

#include <algorithm>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zip64mend {
namespace {

// What this thread holds: a job runs on one thread from its first
// reservation to its last release.
thread_local uint64_t held_here = 0;

// Half of what the machine has: the rest is the program itself, the
// threads' stacks, the system's caches and other programs.
constexpr uint64_t Share(uint64_t available) { return available / 2; }

}  // namespace

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // Its own bytes go back first; emptying `other` then keeps the moved bytes from being returned
    // twice.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryReservation::Release() {
  if (budget_ != nullptr) budget_->Return(bytes_);
  // With no budget left, a second Release, such as the destructor's, does nothing.
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget& MemoryBudget::Shared() {
  static MemoryBudget budget(FromMachine());
  return budget;
}

uint64_t MemoryBudget::FromMachine() {
  // Later figures only lower this: 16 GiB of memory under a 4 GiB address limit gives 2 GiB.
  uint64_t budget = Share(SIZE_MAX);
#if defined(__EMSCRIPTEN__)
  budget = std::min(budget, Share(uint64_t{2} << 30));
#elif defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    budget = std::min(budget, Share(status.ullTotalPhys));
    budget = std::min(budget, Share(status.ullTotalVirtual));
  }
#else
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    budget = std::min(budget, Share(static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)));
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    budget = std::min(budget, Share(static_cast<uint64_t>(limit.rlim_cur)));
#endif
  return budget;
}

bool MemoryBudget::Reserve(uint64_t bytes, MemoryReservation* out) {
  // Before the lock, since Return takes the same mutex.
  out->Release();
  std::unique_lock<std::mutex> lock(mutex_);
  if (bytes > total_) return false;
  if (held_here == 0) {
    ++waiting_;
    // Wakes AwaitWaiting, which shares this condition variable with the reservations.
    changed_.notify_all();
    // Takes made without waiting can push held_ past total_: with 120 held of 100, the clamp
    // leaves 0 free instead of wrapping around.
    changed_.wait(lock, [&] { return bytes <= total_ - std::min(held_, total_); });
    --waiting_;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  held_here += bytes;
  out->budget_ = this;
  out->bytes_ = bytes;
  return true;
}

void MemoryBudget::Return(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
    held_here -= bytes;
  }
  changed_.notify_all();
}

uint64_t MemoryBudget::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

void MemoryBudget::set_total(uint64_t total) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
  }
  // A larger total may let a waiter through.
  changed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

bool MemoryBudget::AwaitWaiting(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

}  // namespace zip64mend
