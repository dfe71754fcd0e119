/*
 * Exercises the metrics registry from the outside, through the text it exposes, the definitions it
 * refuses and the values left after concurrent recording. The exposition tests register families,
 * record into their children and compare with the expected text. The last test records from
 * several threads into children looked up once beforehand, while another thread keeps reading
 * snapshots.
 */
#include "pkg/metrics/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace att::metrics {
namespace {

// The whole text is compared, so the order counts too: families appear as registered, children
// sorted by label values, which puts "/a" before "/b" although "/b" was recorded first. Buckets
// are cumulative: 0.05 and 0.1 fall under 0.1, nothing more falls under 1, and 7.5 is seen only in
// +Inf, giving 2, 2, 3.
TEST(RegistryTest, ExposesEveryKindInTheTextFormat) {
  Registry reg;
  auto& requests =
      reg.AddCounter("req_total", "Requests.\nSecond line \\ here.", {"route", "code"});
  requests.With({"/b", "200"}).Inc(2);
  requests.With({"/a", "404"}).Inc();
  reg.AddGauge("open", "Open things.").With({}).Set(-3);
  auto& h = reg.AddHistogram("lat_seconds", "Latency.", {"route"}, {0.1, 1});
  h.With({"/a"}).Observe(0.05);
  h.With({"/a"}).Observe(0.1);  // on a bound: that bucket
  h.With({"/a"}).Observe(7.5);
  reg.AddCallback("pool", "Pool.", Type::kGauge, {"state"}, [] {
    return std::vector<Sample>{{{"idle"}, 2}, {{"in_use"}, 0.5}};
  });
  EXPECT_EQ(reg.Expose(),
            "# HELP req_total Requests.\\nSecond line \\\\ here.\n"
            "# TYPE req_total counter\n"
            "req_total{route=\"/a\",code=\"404\"} 1\n"
            "req_total{route=\"/b\",code=\"200\"} 2\n"
            "# HELP open Open things.\n"
            "# TYPE open gauge\n"
            "open -3\n"
            "# HELP lat_seconds Latency.\n"
            "# TYPE lat_seconds histogram\n"
            "lat_seconds_bucket{route=\"/a\",le=\"0.1\"} 2\n"
            "lat_seconds_bucket{route=\"/a\",le=\"1\"} 2\n"
            "lat_seconds_bucket{route=\"/a\",le=\"+Inf\"} 3\n"
            "lat_seconds_sum{route=\"/a\"} 7.65\n"
            "lat_seconds_count{route=\"/a\"} 3\n"
            "# HELP pool Pool.\n"
            "# TYPE pool gauge\n"
            "pool{state=\"idle\"} 2\n"
            "pool{state=\"in_use\"} 0.5\n");
}

// A raw newline or quote in a value would end the sample line or the label early, so each must
// come out as a two-character escape.
TEST(RegistryTest, LabelValuesAreEscaped) {
  Registry reg;
  reg.AddCounter("c_total", "C.", {"v"}).With({"a\"b\\c\nd"}).Inc();
  EXPECT_NE(reg.Expose().find("c_total{v=\"a\\\"b\\\\c\\nd\"} 1\n"), std::string::npos)
      << reg.Expose();
}

TEST(RegistryTest, RefusesBadDefinitions) {
  Registry reg;
  reg.AddCounter("ok_total", "x");
  EXPECT_THROW(reg.AddCounter("ok_total", "again"), std::invalid_argument);
  EXPECT_THROW(reg.AddGauge("1bad", "x"), std::invalid_argument);
  EXPECT_THROW(reg.AddGauge("bad-name", "x"), std::invalid_argument);
  // A colon is allowed in a metric name but not in a label name.
  EXPECT_THROW(reg.AddGauge("g", "x", {"a:b"}), std::invalid_argument);
  EXPECT_THROW(reg.AddGauge("g2", "x", {"a", "a"}), std::invalid_argument);
  EXPECT_THROW(reg.AddHistogram("h", "x", {"le"}, {1}), std::invalid_argument);
  EXPECT_THROW(reg.AddHistogram("h2", "x", {}, {1, 1}), std::invalid_argument);
  // The +Inf bucket is implied, so an infinite bound would define it twice.
  EXPECT_THROW(reg.AddHistogram("h3", "x", {}, {INFINITY}), std::invalid_argument);
  auto& f = reg.AddCounter("two_total", "x", {"a", "b"});
  EXPECT_THROW(f.With({"only one"}), std::invalid_argument);
}

TEST(FormatTest, Values) {
  EXPECT_EQ(FormatValue(0), "0");
  EXPECT_EQ(FormatValue(42), "42");
  EXPECT_EQ(FormatValue(-1.5), "-1.5");
  EXPECT_EQ(FormatValue(0.0025), "0.0025");
  EXPECT_EQ(FormatValue(INFINITY), "+Inf");
  EXPECT_EQ(FormatValue(-INFINITY), "-Inf");
  EXPECT_EQ(FormatValue(NAN), "NaN");
}

// Many threads recording at once lose nothing, and a histogram read meanwhile is always
// consistent (+Inf bucket equal to the count).
TEST(ConcurrencyTest, NoLostUpdates) {
  Registry reg;
  Counter& c = reg.AddCounter("n_total", "x").With({});
  Histogram& h = reg.AddHistogram("h", "x", {}, {0.5}).With({});
  constexpr int kThreads = 8, kEach = 20000;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      Histogram::Snapshot s = h.Read();
      // A failed ASSERT returns from this lambda only, so the join below still completes.
      ASSERT_EQ(s.cumulative.back(), s.count);
      ASSERT_LE(s.cumulative[0], s.cumulative[1]);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        c.Inc();
        // The four even threads land under the 0.5 bound and the four odd ones above it: 80000 of
        // 160000 observations in the first bucket. Both values are exact in binary, so the sum is
        // 100000 in whatever order the threads add.
        h.Observe(t % 2 == 0 ? 0.25 : 1.0);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(c.Value(), uint64_t{kThreads} * kEach);
  Histogram::Snapshot s = h.Read();
  EXPECT_EQ(s.count, uint64_t{kThreads} * kEach);
  EXPECT_EQ(s.cumulative[0], uint64_t{kThreads / 2} * kEach);
  EXPECT_DOUBLE_EQ(s.sum, (kThreads / 2) * kEach * 0.25 + (kThreads / 2) * kEach * 1.0);
}

}  // namespace
}  // namespace att::metrics
