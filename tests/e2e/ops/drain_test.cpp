// Stopping the server with SIGTERM or SIGINT: the listener closes at once, requests in
// progress are answered, the process exits 0 within the grace period, and nothing is
// left half-done (every answered clock-in has its row, every row was answered).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/e2e/ops/ops_support.h"

namespace att::e2e::ops {
namespace {

using Clock = std::chrono::steady_clock;

struct SignalCase {
  int sig;
  const char* name;
  int clients;
};

class DrainTest : public OpsTest, public ::testing::WithParamInterface<SignalCase> {};

// Clients keep clocking in, one request per connection, until the server stops
// answering. Once answers flow, the insert is held up by a table lock so that many
// clock-ins are half-way when the signal arrives; the lock is released after the
// listener is seen closed. Half the clients can be held at the database at once (the
// clock-in workers), the others' clock-ins wait for a worker.
TEST_P(DrainTest, BurstOfClockInsIsAnsweredWholeAndNothingIsHalfDone) {
  const SignalCase& c = GetParam();
  const int held = c.clients / 2;
  ServerProcess server(Config("clockWorkers: " + std::to_string(held) + "\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();

  std::mutex mu;
  std::set<std::string> answered_ok;  // tags of 200 "OK" answers
  std::map<std::string, std::string> other_answers;
  std::atomic<int> answers{0}, answered_after_signal{0}, unanswered{0};
  std::atomic<bool> signalled{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < c.clients; ++t) {
    clients.emplace_back([&, t] {
      for (int seq = 0;; ++seq) {
        std::string tag = std::to_string(t) + "." + std::to_string(seq);
        HttpResponse r = PostQuery(server.port(), ClockInBody(tag), {{"Connection", "close"}});
        if (r.status == 0) {
          ++unanswered;
          return;  // refused or cut: the server has stopped
        }
        ++answers;
        if (signalled) ++answered_after_signal;
        std::lock_guard lock(mu);
        if (r.status == 200 && r.body == kClockInOk) {
          answered_ok.insert(tag);
        } else {
          other_answers[tag] = std::to_string(r.status) + " " + r.body;
        }
      }
    });
  }
  auto wait_for = [](auto pred, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!pred() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
  };
  ASSERT_TRUE(wait_for([&] { return answers.load() >= c.clients; }, std::chrono::seconds(10)));

  auto lock = std::make_unique<TableLock>(db(), "t_transaction");
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", static_cast<size_t>(held)))
      << "the clock-ins did not pile up at the insert";
  signalled = true;
  Clock::time_point sent = Clock::now();
  server.Signal(c.sig);
  // The listener closes at once, while the held clock-ins are still running.
  EXPECT_TRUE(wait_for([&] { return !CanConnect(server.port()); }, std::chrono::seconds(2)))
      << "new connections are still accepted after the signal";
  EXPECT_TRUE(server.running());
  lock->Release();

  int status = server.WaitExit(std::chrono::seconds(10));
  double took = std::chrono::duration<double>(Clock::now() - sent).count();
  for (auto& th : clients) th.join();
  ASSERT_EQ(status, 0) << server.Stderr();
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(server.CountInLog(std::string(c.name) + " received: shutting down"), 1u)
      << server.Stderr();
  EXPECT_EQ(server.CountInLog("shutdown complete"), 1u);

  EXPECT_TRUE(other_answers.empty())
      << other_answers.begin()->first << ": " << other_answers.begin()->second;
  // Clock-ins held at the insert when the signal came were still answered.
  EXPECT_GE(answered_after_signal.load(), held);
  std::set<std::string> rows;
  for (const auto& row : db().Query("SELECT T_TransactionCurrentDistance FROM t_transaction")) {
    rows.insert(row[0].value_or("NULL"));
  }
  std::vector<std::string> unanswered_rows, missing_rows;
  std::set_difference(rows.begin(), rows.end(), answered_ok.begin(), answered_ok.end(),
                      std::back_inserter(unanswered_rows));
  std::set_difference(answered_ok.begin(), answered_ok.end(), rows.begin(), rows.end(),
                      std::back_inserter(missing_rows));
  EXPECT_TRUE(unanswered_rows.empty())
      << unanswered_rows.size() << " rows never answered, e.g. " << unanswered_rows.front();
  EXPECT_TRUE(missing_rows.empty())
      << missing_rows.size() << " answers without a row, e.g. " << missing_rows.front();
  EXPECT_EQ(rows.size(), db().Query("SELECT 1 FROM t_transaction").size()) << "duplicate rows";
}

INSTANTIATE_TEST_SUITE_P(Signals, DrainTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM", 50},
                                           SignalCase{SIGINT, "SIGINT", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

class StopTest : public OpsTest {};

// A request that cannot finish within `shutdownTimeout` does not hold the process up for
// ever: it ends shortly after the grace period, with a failure status and a log line.
TEST_F(StopTest, DrainIsBoundedByShutdownTimeout) {
  ServerProcess server(Config("shutdownTimeout: 1\n"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  TableLock lock(db(), "t_transaction");
  std::thread client([&] { PostQuery(server.port(), ClockInBody("stuck")); });
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", 1)) << server.Stderr();
  Clock::time_point sent = Clock::now();
  server.Signal(SIGTERM);
  int status = server.WaitExit(std::chrono::seconds(15));
  double took = std::chrono::duration<double>(Clock::now() - sent).count();
  lock.Release();
  client.join();
  EXPECT_EQ(status, 1) << server.Stderr();
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 8.0);
  EXPECT_TRUE(server.WaitForLog("draining for up to 1s", std::chrono::milliseconds(0)));
  EXPECT_TRUE(server.WaitForLog("shutdown did not finish within 6s", std::chrono::milliseconds(0)))
      << server.Stderr();
}

// A second signal during the drain ends the process at once.
TEST_F(StopTest, SecondSignalEndsTheDrainAtOnce) {
  ServerProcess server(Config());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  TableLock lock(db(), "t_transaction");
  std::thread client([&] { PostQuery(server.port(), ClockInBody("stuck")); });
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", 1)) << server.Stderr();
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForLog("SIGTERM received"));
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(3)), 1) << server.Stderr();
  EXPECT_TRUE(server.WaitForLog("SIGINT received again while shutting down: exiting at once",
                                std::chrono::milliseconds(0)));
  lock.Release();
  client.join();
}

// An idle server stops at once, whichever signal.
TEST_F(StopTest, IdleServerExitsZeroAtOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    ServerProcess server(Config());
    ASSERT_TRUE(server.Start()) << server.Stderr();
    ASSERT_EQ(PostQuery(server.port(), ClockInBody("1")).body, kClockInOk);
    server.Signal(sig);
    EXPECT_EQ(server.WaitExit(std::chrono::seconds(3)), 0) << server.Stderr();
  }
}

// Before the server is up (here: stuck connecting to a database that never answers) a
// signal ends the process the default way.
TEST_F(StopTest, SignalDuringStartUpKillsAsBefore) {
  SilentListener silent;  // accepts into the backlog, never greets
  ASSERT_GT(silent.port(), 0);
  std::string config =
      "DBuser: u\nDBpass: p\nDBhost: 127.0.0.1\nDBport: " + std::to_string(silent.port()) +
      "\nDBname: x\n";
  ServerProcess server(config);
  ASSERT_TRUE(server.Launch());
  // The server's connection arrives: from here on it waits for a greeting.
  ASSERT_TRUE(silent.AcceptOne(std::chrono::milliseconds(20000 * kSanitizerTimeFactor)))
      << server.Stderr();
  ASSERT_TRUE(server.running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(3)), 128 + SIGTERM) << server.Stderr();
}

}  // namespace
}  // namespace att::e2e::ops
