#include "pkg/workpool/workpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

GradientLimit::Options Fixed(size_t n) {
  GradientLimit::Options o;
  o.floor = o.ceiling = o.initial = n;
  return o;
}

// Tracks how many tasks run at once.
struct Concurrency {
  std::atomic<int> now{0}, peak{0};
  void Run(std::chrono::microseconds hold) {
    int n = ++now;
    for (int p = peak.load(); n > p && !peak.compare_exchange_weak(p, n);) {
    }
    std::this_thread::sleep_for(hold);
    --now;
  }
};

// A gated pool with more threads than its limit runs no more than the limit at once, and
// uses all of it.
TEST(WorkPoolTest, GateKeepsRunningTasksWithinTheLimit) {
  for (size_t limit_n : {1, 3, 5}) {
    GradientLimit limit(Fixed(limit_n));
    WorkPool pool(8, &limit);
    Concurrency c;
    for (int i = 0; i < 60; ++i) {
      ASSERT_TRUE(pool.Submit([&] { c.Run(std::chrono::microseconds(300)); }));
    }
    pool.Stop();
    EXPECT_EQ(c.peak.load(), int(limit_n)) << limit_n;
  }
  GradientLimit ceiling(Fixed(6));
  EXPECT_EQ(WorkPool(&ceiling).size(), 6u) << "threads for the limit's ceiling";
}

// Tasks over the limit wait in arrival order: with a limit of one they run in exactly the
// order they were submitted, although idle threads are there.
TEST(WorkPoolTest, GateKeepsArrivalOrder) {
  GradientLimit limit(Fixed(1));
  WorkPool pool(4, &limit);
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 200; ++i) {
    pool.Submit([&, i] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
    });
  }
  pool.Stop();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

// Stop runs everything queued behind the gate, then refuses new tasks.
TEST(WorkPoolTest, GatedStopDrainsTheQueue) {
  GradientLimit limit(Fixed(2));
  WorkPool pool(4, &limit);
  std::atomic<int> done{0};
  for (int i = 0; i < 80; ++i) {
    pool.Submit([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      done++;
    });
  }
  pool.Stop();
  EXPECT_EQ(done.load(), 80);
  EXPECT_FALSE(pool.Submit([&] { done++; }));
}

// An adaptive limit that grows (tasks take as long however many run) opens the gate for
// tasks already queued: concurrency climbs past the start, and never past the ceiling.
TEST(WorkPoolTest, GrowingLimitStartsQueuedTasks) {
  GradientLimit::Options o;
  o.floor = 2;
  o.initial = 2;
  o.ceiling = 12;
  o.tolerance = 3;  // sleeps on a busy machine are not exactly flat
  o.min_window = 4;
  GradientLimit limit(o);
  WorkPool pool(16, &limit);
  Concurrency c;
  for (int i = 0; i < 3000; ++i) {
    pool.Submit([&] { c.Run(std::chrono::microseconds(200)); });
  }
  pool.Stop();
  EXPECT_GT(c.peak.load(), 6);
  EXPECT_LE(c.peak.load(), 12);
  EXPECT_LE(limit.limit(), 12u);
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
