#include "pkg/workpool/workpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>

namespace att {
namespace {

// Room for blocked workers: at least 16, and two per hardware thread beyond 8.
TEST(WorkPoolTest, DefaultSizeLeavesRoomForBlockedWorkers) {
  struct Case {
    unsigned hardware_threads;
    size_t workers;
  };
  const Case cases[] = {
      {0, 16},  // unknown
      {1, 16}, {2, 16}, {8, 16}, {9, 18}, {15, 30}, {64, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkPool::DefaultSizeFor(c.hardware_threads), c.workers) << c.hardware_threads;
  }
  EXPECT_EQ(WorkPool::DefaultSize(), WorkPool::DefaultSizeFor(std::thread::hardware_concurrency()));
}

// Every worker can be blocked at the same time: the pool really has `size` threads and
// does not serialise tasks.
TEST(WorkPoolTest, AllWorkersRunConcurrently) {
  WorkPool pool(8);
  ASSERT_EQ(pool.size(), 8u);
  std::latch all_started(8);
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      all_started.arrive_and_wait();  // deadlocks unless all 8 run at once
      done++;
    }));
  }
  pool.Stop();
  EXPECT_EQ(done.load(), 8);
}

TEST(WorkPoolTest, StopDrainsQueuedTasksThenRefusesNewOnes) {
  WorkPool pool(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) {
    pool.Submit([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      done++;
    });
  }
  pool.Stop();
  EXPECT_EQ(done.load(), 100);
  EXPECT_FALSE(pool.Submit([&] { done++; }));
  pool.Stop();  // idempotent
  EXPECT_EQ(done.load(), 100);
}

TEST(WorkPoolTest, ThrowingTaskDoesNotKillItsWorker) {
  WorkPool pool(1);
  std::atomic<int> done{0};
  pool.Submit([] { throw std::runtime_error("boom"); });
  pool.Submit([] { throw 42; });
  pool.Submit([&] { done++; });
  pool.Stop();
  EXPECT_EQ(done.load(), 1);
}

TEST(WorkPoolTest, InWorkerTellsPoolThreadsApart) {
  WorkPool a(1), b(1);
  std::atomic<bool> in_a{false}, in_b{true};
  a.Submit([&] {
    in_a = a.InWorker();
    in_b = b.InWorker();
  });
  a.Stop();
  EXPECT_TRUE(in_a.load());
  EXPECT_FALSE(in_b.load());
  EXPECT_FALSE(a.InWorker());
}

}  // namespace
}  // namespace att
