/*
 * Drives a Readiness against a fake database whose ping can be held, failed or healed, then sends
 * the same verdicts through the metrics listener's handler. The ping functions made from the fake
 * hold a shared pointer to it, so a ping that outlives its Readiness still has a live object to
 * return to. Timing carries most of the meaning: sleeps are chosen just longer than the reuse
 * window so that the next check must ping again, and the number of pings shows whether a result
 * was shared, reused or fetched afresh. Upper bounds on elapsed time are loose to tolerate slow
 * machines.
 */
#include "pkg/metrics/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pkg/http/message.h"
#include "pkg/metrics/http.h"

namespace att::metrics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A ping the test controls: counts its calls, answers `result`, and while `held` waits
// until released.
class FakeDatabase {
 public:
  att::Err Ping() {
    // Counted before the wait, so a ping that hangs already shows in calls(). The result is read
    // only after the release, under the lock, so a Fail or Heal made while the ping is held
    // decides what it answers.
    ++calls_;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !held_; });
    return result_;
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void Fail(std::string message) {
    std::lock_guard lock(mu_);
    result_ = att::Error(std::move(message));
  }
  void Heal() {
    std::lock_guard lock(mu_);
    result_ = std::nullopt;
  }
  int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  att::Err result_;
};

// With these values a sleep of 250 ms outlasts the reuse window of 200 ms, and a held ping is
// given up after 300 ms. Changing either means revisiting the sleeps and the expected "300 ms"
// texts below.
Readiness::Options Fast() { return {.timeout = 300ms, .reuse = 200ms}; }

class ReadinessTest : public ::testing::Test {
 protected:
  // Lets a ping still held at the end of a test return, so that its thread does not wait forever
  // on the condition variable.
  ~ReadinessTest() override { db_->Release(); }
  // Captures a copy of the shared pointer, not the fixture, because the ping may still be running
  // after the test's Readiness and the fixture are gone.
  Readiness::Ping PingOf() {
    return [db = db_] { return db->Ping(); };
  }
  std::shared_ptr<FakeDatabase> db_ = std::make_shared<FakeDatabase>();
};

TEST_F(ReadinessTest, ReadyWhenThePingSucceedsAndSaysWhyWhenItFails) {
  Readiness r(PingOf(), Fast());
  Readiness::Verdict ok = r.Check();
  EXPECT_TRUE(ok.ready);
  EXPECT_EQ(ok.reason, "");
  std::this_thread::sleep_for(250ms);  // past the reuse window
  db_->Fail("Can't connect to server on '127.0.0.1' (111)");
  Readiness::Verdict down = r.Check();
  EXPECT_FALSE(down.ready);
  EXPECT_EQ(down.reason,
            "not ready: database ping failed: Can't connect to server on '127.0.0.1' (111)");
  std::this_thread::sleep_for(250ms);
  db_->Heal();
  EXPECT_TRUE(r.Check().ready) << "a recovered database makes the process ready again";
}

// The reason is one line of a text/plain body, however the driver words its message.
TEST_F(ReadinessTest, ReasonIsOneBoundedLine) {
  struct Case {
    std::string message, want;
  };
  const std::string prefix = "not ready: database ping failed: ";
  for (const Case& c : std::vector<Case>{
           {"Lost connection\nto server\r\n", "Lost connection to server"},
           {"tab\there", "tab here"},
           {"", "no message"},
           {std::string(5000, 'x'), std::string(Readiness::kMaxMessageBytes, 'x')},
       }) {
    // A new database and Readiness for each case, since a result from the case before would
    // otherwise be reused for 200 ms.
    auto db = std::make_shared<FakeDatabase>();
    db->Fail(c.message);
    Readiness r([db] { return db->Ping(); }, Fast());
    EXPECT_EQ(r.Check().reason, prefix + c.want);
  }
}

TEST_F(ReadinessTest, HungPingAnswersTimedOutWithinTheTimeoutAndNeverPilesUp) {
  Readiness r(PingOf(), Fast());
  db_->Hold();
  Clock::time_point start = Clock::now();
  Readiness::Verdict v = r.Check();
  auto took = Clock::now() - start;
  EXPECT_FALSE(v.ready);
  EXPECT_EQ(v.reason, "not ready: database ping timed out after 300 ms");
  // The lower bound shows that the check really waited for the ping; it sits 10 ms under the
  // timeout to allow for clock granularity.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  // While the ping still hangs, checks answer at once and start no second ping.
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    EXPECT_EQ(r.Check().reason, "not ready: database ping timed out after 300 ms");
    EXPECT_LT(Clock::now() - start, 100ms);
  }
  EXPECT_EQ(db_->calls(), 1);
  // Once it ends, the next check pings afresh and sees the database answer.
  db_->Release();
  // The late result of the released ping may itself be reused for 200 ms. Sleeping past that
  // forces a second ping, which the count of 2 below confirms.
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(r.Check().ready);
  EXPECT_EQ(db_->calls(), 2);
}

TEST_F(ReadinessTest, DefaultTimeoutIsOneSecond) {
  Readiness r(PingOf());
  db_->Hold();
  Clock::time_point start = Clock::now();
  // The default of 1000 ms is worded as "1 s", whereas the 300 ms of the other tests stays in
  // milliseconds.
  EXPECT_EQ(r.Check().reason, "not ready: database ping timed out after 1 s");
  auto took = Clock::now() - start;
  EXPECT_GE(took, 990ms);
  EXPECT_LT(took, 3s);
}

TEST_F(ReadinessTest, ConcurrentChecksShareOnePing) {
  Readiness r(PingOf(), {.timeout = 2s, .reuse = 2s});
  db_->Hold();
  // Declared after r on purpose: the destructor of a future from std::async waits for its task, so
  // no check can still be using r when r is destroyed.
  std::vector<std::future<Readiness::Verdict>> checks;
  for (int i = 0; i < 16; ++i)
    checks.push_back(std::async(std::launch::async, [&] { return r.Check(); }));
  // Gives the 16 checks time to gather behind the held ping. One that starts later still finds a
  // result younger than 2 s, so the count stays at 1 either way.
  std::this_thread::sleep_for(100ms);
  db_->Release();
  for (auto& c : checks) EXPECT_TRUE(c.get().ready);
  EXPECT_EQ(db_->calls(), 1);
}

TEST_F(ReadinessTest, RecentResultIsReusedThenRefreshed) {
  Readiness r(PingOf(), {.timeout = 1s, .reuse = 300ms});
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(r.Check().ready);
  EXPECT_EQ(db_->calls(), 1);
  db_->Fail("gone");
  // The database already fails here, but the good result is younger than 300 ms and is answered
  // without asking again.
  EXPECT_TRUE(r.Check().ready) << "within the reuse window the last result stands";
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE(r.Check().ready);
  EXPECT_EQ(db_->calls(), 2);
}

TEST_F(ReadinessTest, DrainingIsNotReadyWithoutPinging) {
  Readiness r(PingOf(), Fast());
  r.SetDraining();
  Readiness::Verdict v = r.Check();
  EXPECT_FALSE(v.ready);
  EXPECT_EQ(v.reason, "not ready: draining");
  EXPECT_EQ(db_->calls(), 0);
}

TEST_F(ReadinessTest, DrainingWakesACheckWaitingForAPing) {
  Readiness r(PingOf(), {.timeout = 5s, .reuse = 1s});
  db_->Hold();
  auto check = std::async(std::launch::async, [&] { return r.Check(); });
  std::this_thread::sleep_for(100ms);
  r.SetDraining();
  // One second is far below the ping's timeout of 5 s, so a check that is done by then was woken
  // by SetDraining and did not run into the timeout.
  ASSERT_EQ(check.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(check.get().reason, "not ready: draining");
}

TEST_F(ReadinessTest, PingThatThrowsIsAFailure) {
  // An exception that left the Readiness's thread would end the whole process through
  // std::terminate, so it has to come back as an ordinary failure carrying what().
  Readiness r([]() -> att::Err { throw std::runtime_error("driver exploded"); }, Fast());
  EXPECT_EQ(r.Check().reason, "not ready: database ping failed: driver exploded");
}

// The owner may go away while a ping hangs (the process stops): the destructor does not
// wait, and the ping, when it ends, finds what it uses still alive.
TEST_F(ReadinessTest, DestroyedWhileAPingHangs) {
  auto r = std::make_unique<Readiness>(PingOf(), Fast());
  db_->Hold();
  // Returns after the timeout of 300 ms with the ping still held, which leaves the worker in the
  // middle of a call when r is reset.
  EXPECT_FALSE(r->Check().ready);
  Clock::time_point start = Clock::now();
  r.reset();
  EXPECT_LT(Clock::now() - start, 100ms);
  db_->Release();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(db_->calls(), 1);
}

// Linux lists one directory per thread under /proc/self/task, so the number of entries is the
// number of live threads.
size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// An idle Readiness takes its thread with it.
TEST_F(ReadinessTest, DestroyedIdleLeavesNoThread) {
  // One round first: a sanitizer runtime may start a thread of its own at the first one.
  {
    Readiness warm(PingOf(), Fast());
    EXPECT_TRUE(warm.Check().ready);
  }
  const size_t before = ThreadsOfThisProcess();
  // One thread left behind per round would raise the count by 20, too many to be mistaken for
  // noise.
  for (int i = 0; i < 20; ++i) {
    Readiness r(PingOf(), Fast());
    EXPECT_TRUE(r.Check().ready);
  }
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

struct RouteCase {
  std::string method, path;
  int status;
  std::string body;
};

// Calls the handler directly, without a server in between, so a HEAD request shows the same body
// here as a GET.
http::Response Serve(const http::Handler& h, const std::string& method, const std::string& path) {
  http::Request req;
  req.method = method;
  req.path = path;
  http::Response res;
  h(req, res);
  return res;
}

TEST(HealthRoutesTest, AnswerProbesInPlainText) {
  Registry reg;
  auto db = std::make_shared<FakeDatabase>();
  Readiness ready([db] { return db->Ping(); }, Fast());
  http::Handler h = MetricsHandler(reg, &ready);
  for (const RouteCase& c : std::vector<RouteCase>{
           {"GET", "/healthz", 200, "ok\n"},
           {"HEAD", "/healthz", 200, "ok\n"},
           {"GET", "/readyz", 200, "ready\n"},
           {"HEAD", "/readyz", 200, "ready\n"},
           {"POST", "/healthz", 404, "404 page not found\n"},
           {"DELETE", "/readyz", 404, "404 page not found\n"},
           {"GET", "/healthz/", 404, "404 page not found\n"},
           {"GET", "/health", 404, "404 page not found\n"},
           {"GET", "/ready", 404, "404 page not found\n"},
       }) {
    http::Response res = Serve(h, c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    if (c.status == 200) {
      EXPECT_EQ(res.headers.Get("Cache-Control"), "no-store");
    }
  }
  // The "ready" result from the table is reused for 200 ms; without this pause the failure set
  // next would not be seen.
  std::this_thread::sleep_for(250ms);
  db->Fail("Error 1045 (28000): Access denied");
  http::Response down = Serve(h, "GET", "/readyz");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "not ready: database ping failed: Error 1045 (28000): Access denied\n");
  EXPECT_EQ(down.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(Serve(h, "GET", "/healthz").status, 200) << "liveness does not depend on the database";
  // Draining takes precedence over the failed result, which is still young enough to be reused at
  // this point.
  ready.SetDraining();
  EXPECT_EQ(Serve(h, "GET", "/readyz").body, "not ready: draining\n");
  EXPECT_EQ(Serve(h, "GET", "/healthz").status, 200);
}

TEST(HealthRoutesTest, WithoutReadinessOnlyLiveness) {
  Registry reg;
  http::Handler h = MetricsHandler(reg);
  EXPECT_EQ(Serve(h, "GET", "/healthz").status, 200);
  // With a null Readiness the path is treated as unknown, so the answer is 404 and not a 503 that
  // a probe would read as "not ready".
  http::Response r = Serve(h, "GET", "/readyz");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace att::metrics
