// The memory that grows with an archive's directory, shared by every job
// of a run: a job reserves what its directory will take before reading
// it, and waits while others hold the budget, so that many jobs over
// large directories take turns rather than run the machine out of memory.
#ifndef ZIP64MEND_PLATFORM_MEMORY_BUDGET_H_
#define ZIP64MEND_PLATFORM_MEMORY_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zip64mend {

class MemoryBudget;

// Bytes held from a budget until destroyed, on the thread that reserved
// them.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept { *this = std::move(other); }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { Release(); }

  uint64_t bytes() const { return bytes_; }
  void Release();

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total) : total_(total) {}

  // The one budget of this process, sized from the machine.
  static MemoryBudget& Shared();
  // A share of the physical memory and of the address space the process
  // may take (RLIMIT_AS, where set); in the page, of its 2 GiB.
  static uint64_t FromMachine();

  // Reserves `bytes` into *out, waiting while others hold too much of the
  // budget. False at once, with nothing held, where `bytes` alone pass the
  // whole budget. A thread that already holds a reservation takes more
  // without waiting: its first was made for its job, and a job that waited
  // while holding could wait for another that waits for it.
  bool Reserve(uint64_t bytes, MemoryReservation* out);

  uint64_t total() const;
  void set_total(uint64_t total);  // for tests: a budget made small
  uint64_t held() const;
  uint64_t peak() const;  // the most held at once
  // Waits until `count` reservations wait, or `limit` passes: whether
  // they do. For tests, which wait for that event rather than a time.
  bool AwaitWaiting(size_t count, std::chrono::milliseconds limit);

 private:
  friend class MemoryReservation;
  void Return(uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t total_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  size_t waiting_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_MEMORY_BUDGET_H_
