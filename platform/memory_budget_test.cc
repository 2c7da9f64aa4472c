// The budget that jobs share: a reservation waits while others hold the
// budget and goes on once they release it; a need past the whole budget
// is refused at once; a thread that holds one never waits for more.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zip64mend {
namespace {

constexpr std::chrono::seconds kGenerous{60};

TEST(MemoryBudgetTest, ReservationsWaitForTheBudgetAndEachGetsItsTurn) {
  MemoryBudget budget(100);
  MemoryReservation all;
  ASSERT_TRUE(budget.Reserve(100, &all));
  std::atomic<int> reserved{0};
  std::vector<std::thread> jobs;
  for (int k = 0; k < 4; ++k)
    jobs.emplace_back([&] {
      MemoryReservation mine;
      if (budget.Reserve(60, &mine)) ++reserved;
    });
  EXPECT_TRUE(budget.AwaitWaiting(4, kGenerous));
  EXPECT_EQ(reserved, 0);
  all.Release();  // and the jobs go on, whatever was seen
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(reserved, 4);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 100u) << "two of 60 never held at once";
}

TEST(MemoryBudgetTest, ANeedPastTheWholeBudgetIsRefusedAtOnce) {
  MemoryBudget budget(100);
  MemoryReservation some;
  ASSERT_TRUE(budget.Reserve(50, &some));
  std::thread([&] {
    MemoryReservation too_much;
    EXPECT_FALSE(budget.Reserve(101, &too_much));
    EXPECT_EQ(too_much.bytes(), 0u);
  }).join();
  EXPECT_EQ(budget.held(), 50u);
}

// A job's later reservations come on top of its first without waiting:
// two jobs that each held some and waited for more would wait forever.
TEST(MemoryBudgetTest, AThreadThatHoldsSomeTakesMoreWithoutWaiting) {
  MemoryBudget budget(100);
  MemoryReservation other;
  ASSERT_TRUE(budget.Reserve(50, &other));
  std::thread([&] {
    MemoryReservation first, second;
    ASSERT_TRUE(budget.Reserve(50, &first));
    EXPECT_TRUE(budget.Reserve(30, &second));
    EXPECT_EQ(budget.held(), 130u);
  }).join();
  other.Release();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace zip64mend
