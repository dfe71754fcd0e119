// The clock lane's limit: adaptive by default, fixed by `clockWorkers` (capped at 1024),
// shown on the metrics listener as att_clock_lane_limit; a fixed limit lets exactly that
// many clock-ins reach the database at once. The start adds no log line for it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/e2e/ops/ops_support.h"

namespace att::e2e::ops {
namespace {

class ClockLaneTest : public OpsTest {
 protected:
  // Starts the server with `extra` config lines and the metrics listener.
  void Start(std::string_view extra) {
    metrics_port_ = FreePort();
    server_ = std::make_unique<ServerProcess>(Config(extra));
    ASSERT_TRUE(server_->Start({{"METRICS_PORT", std::to_string(metrics_port_)}}))
        << server_->Stderr();
  }

  double Limit() {
    HttpResponse r = Request(metrics_port_, "GET", "/metrics");
    PromScrape s;
    EXPECT_EQ(ParseProm(r.body, &s), "") << r.body;
    EXPECT_EQ(s.families["att_clock_lane_limit"].type, "gauge");
    return s.Get("att_clock_lane_limit");
  }

  int metrics_port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ClockLaneTest, GaugeTellsTheLimitAndStartLogsNothingNew) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const double ceiling = std::max(64.0, 2.0 * cores);
  const double initial = std::max(4u, cores * 2 / 3);
  struct Case {
    const char* config;
    double low, high;
  } cases[] = {
      {"", 4, ceiling},
      {"clockWorkers: 0\n", 4, ceiling},
      {"clockWorkers: -2\n", 4, ceiling},
      {"clockWorkers: 3\n", 3, 3},
      {"clockWorkers: 5000\n", 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Start(c.config);
    const double limit = Limit();
    EXPECT_GE(limit, c.low);
    EXPECT_LE(limit, c.high);
    if (c.low != c.high) {
      EXPECT_EQ(limit, initial) << "no clock-in ran yet";
    }
    EXPECT_EQ(server_->CountLogEntries("clock-ins"), 0u) << server_->Stderr();
    server_.reset();
  }
}

// With clockWorkers set, that many clock-ins are at the database at once and no more,
// however many clients wait; the gauge stays at it; all are answered once the database
// lets them through.
TEST_F(ClockLaneTest, ClockWorkersFixesHowManyRunAtOnce) {
  Start("clockWorkers: 3\n");
  // The lane takes clock-ins whose text the server has parsed before: one goes first.
  const std::string body = ClockInBody("lane");
  ASSERT_EQ(PostQuery(server_->port(), body).body, kClockInOk);
  auto lock = std::make_unique<TableLock>(db(), "t_transaction");
  std::vector<std::thread> clients;
  std::vector<int> status(8);
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] { status[i] = PostQuery(server_->port(), body).status; });
  }
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", 3)) << server_->Stderr();
  EXPECT_FALSE(WaitForStatementsAtLock(db(), "t_transaction", 4, std::chrono::milliseconds(700)))
      << "more clock-ins than clockWorkers reached the database";
  EXPECT_EQ(Limit(), 3);
  lock.reset();
  for (auto& t : clients) t.join();
  for (int s : status) EXPECT_EQ(s, 200);
  EXPECT_EQ(Limit(), 3);
}

}  // namespace
}  // namespace att::e2e::ops
