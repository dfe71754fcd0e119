#include "pkg/workpool/gradient_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>

namespace att {
namespace {

using std::chrono::nanoseconds;

// A run time for a task that runs with `in_flight` others (itself included).
using Model = std::function<double(size_t in_flight)>;

// Latency flat up to `knee` concurrent tasks, then rising in proportion (the throughput
// stays what it was at the knee: every task past it only waits).
Model Knee(size_t knee, double base_ns = 500'000) {
  return [=](size_t n) { return base_ns * std::max(1.0, double(n) / double(knee)); };
}

struct Trace {
  size_t min = SIZE_MAX, max = 0, last = 0;
};

// Feeds `samples` samples from a saturated lane: every slot of the limit busy, each task
// taking what the model says for that many at once. The trace covers the samples after
// the first `skip`.
Trace Drive(GradientLimit& limit, const Model& model, int samples, int skip = 0) {
  Trace t;
  for (int i = 0; i < samples; ++i) {
    size_t n = limit.limit();
    size_t now = limit.OnSample(nanoseconds(int64_t(model(n))), n);
    if (i >= skip) {
      t.min = std::min(t.min, now);
      t.max = std::max(t.max, now);
    }
    t.last = now;
  }
  return t;
}

GradientLimit::Options Opts(size_t floor, size_t ceiling, size_t initial) {
  GradientLimit::Options o;
  o.floor = floor;
  o.ceiling = ceiling;
  o.initial = initial;
  return o;
}

// Tasks that take as long however many run: the limit climbs to the ceiling and stays.
TEST(GradientLimitTest, FlatLatencyGrowsToTheCeiling) {
  const GradientLimit::Options cases[] = {Opts(4, 64, 4), Opts(1, 1024, 1), Opts(4, 64, 64),
                                          Opts(8, 8, 8)};
  for (const auto& o : cases) {
    GradientLimit limit(o);
    Trace t = Drive(
        limit, [](size_t) { return 300'000.0; }, 2'000'000);
    EXPECT_EQ(t.last, o.ceiling) << o.floor << ".." << o.ceiling;
    EXPECT_LE(t.max, o.ceiling);
    EXPECT_GE(t.min, o.floor);
  }
}

// Past a knee every added task only waits: the limit settles above the knee and below
// the point where the run time reaches the tolerance (plus the headroom), and then holds
// still: no oscillation anywhere in the range. From above too: when the knee moves down
// (the same run time alone, but fewer at once before they contend), the limit follows.
TEST(GradientLimitTest, SettlesNearTheKneeWithoutOscillating) {
  // A knee below the floor: the floor's run time is the baseline, as if the knee were there.
  auto expect_near = [](const Trace& t, size_t knee, const char* how) {
    knee = std::max<size_t>(knee, 4);
    const double high = 1.5 * double(knee) + std::sqrt(2.0 * double(knee)) + 1;
    EXPECT_GE(double(t.min), double(knee) - 1) << knee << how;
    EXPECT_LE(double(t.max), high) << knee << how;
    EXPECT_LE(t.max - t.min, 1u) << knee << how;
  };
  for (size_t knee : {2, 4, 8, 16, 24, 40, 64, 100}) {
    GradientLimit limit(Opts(4, 400, 4));
    expect_near(Drive(limit, Knee(knee), 400'000, 300'000), knee, " from below");
    if (knee >= 16) {
      expect_near(Drive(limit, Knee(knee / 4), 400'000, 300'000), knee / 4, " from above");
    }
  }
}

// Real run times are noisy: the limit still stays near the knee rather than sinking to
// the floor or climbing to the ceiling.
TEST(GradientLimitTest, NoisyLatencyStaysNearTheKnee) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(0.7, 1.3);
  const Model knee = Knee(20);
  GradientLimit limit(Opts(4, 256, 10));
  Trace t = Drive(
      limit, [&](size_t n) { return knee(n) * noise(rng); }, 400'000, 200'000);
  EXPECT_GE(t.min, 12u);
  EXPECT_LE(t.max, 45u);
}

// Every task becoming three times slower (the database got busy): the limit falls
// quickly, towards the floor; the baseline then learns the new run time there, and the
// limit climbs back to the same knee.
TEST(GradientLimitTest, SuddenSlowdownShrinksThenRelearns) {
  GradientLimit limit(Opts(4, 256, 4));
  Trace before = Drive(limit, Knee(32), 200'000);
  ASSERT_GE(before.last, 32u);
  Model slow = [k = Knee(32)](size_t n) { return 3 * k(n); };
  Trace drop = Drive(limit, slow, 2'000);
  EXPECT_LE(drop.min, before.last / 2);
  EXPECT_GE(drop.min, 4u);
  Trace after = Drive(limit, slow, 400'000, 300'000);
  EXPECT_GE(after.min, 31u);
  EXPECT_LE(after.max, before.last + 1);
}

// Light load (tasks never fill half the limit) teaches nothing about contention: the
// limit does not grow, but a rising run time still shrinks it.
TEST(GradientLimitTest, LightLoadDoesNotGrowTheLimit) {
  GradientLimit limit(Opts(4, 64, 16));
  for (int i = 0; i < 100'000; ++i) limit.OnSample(nanoseconds(400'000), 2);
  EXPECT_EQ(limit.limit(), 16u);
  for (int i = 0; i < 2'000; ++i) limit.OnSample(nanoseconds(i < 100 ? 400'000 : 4'000'000), 7);
  EXPECT_LT(limit.limit(), 16u);
}

// Whatever the samples say (zero, huge, random run times and counts), the limit stays
// within its bounds; options out of range are brought into range.
TEST(GradientLimitTest, StaysWithinFloorAndCeiling) {
  std::mt19937_64 rng(11);
  GradientLimit limit(Opts(3, 40, 10));
  for (int i = 0; i < 500'000; ++i) {
    int64_t ns = (rng() % 4 == 0) ? 0 : int64_t(rng() % 50'000'000);
    size_t now = limit.OnSample(nanoseconds(i % 1000 == 0 ? -5 : ns), rng() % 100);
    ASSERT_GE(now, 3u);
    ASSERT_LE(now, 40u);
  }
  GradientLimit::Options bad;
  bad.floor = 0;
  bad.ceiling = 0;
  bad.initial = 99;
  bad.tolerance = 0.1;
  bad.smoothing = -1;
  bad.min_window = 0;
  GradientLimit odd(bad);
  EXPECT_EQ(odd.limit(), 1u);
  EXPECT_EQ(odd.options().ceiling, 1u);
  EXPECT_EQ(odd.OnSample(nanoseconds(1000), 1), 1u);
}

}  // namespace
}  // namespace att
