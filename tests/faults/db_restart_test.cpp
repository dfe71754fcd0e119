// The database goes away under load and comes back on the same data: while it is away
// every request is answered with an error (none hangs, the process stays up); once it is
// back the server serves again by itself; and no clock-in answered "OK" is lost or
// written twice, photo files included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "tests/faults/fault_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/wall_clock.h"

namespace att::faults {
namespace {

using namespace std::chrono_literals;

enum class Fault { kStop, kCrash };

void PrintTo(Fault f, std::ostream* os) { *os << (f == Fault::kStop ? "orderly stop" : "SIGKILL"); }

constexpr char kDb[] = "att_faults";
constexpr int kStaff = 8;

class DbRestartTest : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    mariadb_ = std::make_unique<testdb::PrivateMariaDb>();
    ASSERT_EQ(StartAttendanceMariaDb(*mariadb_, kDb, kStaff), "");
    server_ = std::make_unique<e2e::ServerProcess>(work_.ConfigYaml(mariadb_->address(), kDb));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    pid_ = server_->pid();
    ASSERT_GT(pid_, 0);
    e2e::KeepAliveClient http(server_->port());
    for (const StaffMember& s : Staff(kStaff)) {
      Answer a = Call(http, "loginAttendance", LoginBody(s));
      ASSERT_EQ(a.outcome, Outcome::kOk) << a.body;
      tokens_[s.id] = a.token;
    }
  }

  void TearDown() override {
    server_.reset();
    mariadb_.reset();
  }

  std::string TakeDown() {
    return GetParam() == Fault::kStop ? mariadb_->Stop() : mariadb_->Crash();
  }

  Workdir work_;
  std::unique_ptr<testdb::PrivateMariaDb> mariadb_;
  std::unique_ptr<e2e::ServerProcess> server_;
  pid_t pid_ = 0;
  std::map<std::string, std::string> tokens_;
};

// One request of the load and when it ran, relative to the outage.
struct Sample {
  std::string kind;
  Answer answer;
  std::chrono::steady_clock::time_point start, end;
};

TEST_P(DbRestartTest, AnswersErrorsDuringTheOutageRecoversAndKeepsEveryClockIn) {
  Ledger ledger;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seq{0};
  std::mutex mu;
  std::vector<Sample> samples;
  std::vector<StaffMember> staff = Staff(kStaff);

  auto worker = [&](int w) {
    e2e::KeepAliveClient http(server_->port());
    // Each worker owns two staff members; selfies at most once a second per member so
    // that photo file names stay unique.
    std::map<std::string, std::time_t> last_selfie;
    for (int i = 0; !stop; ++i) {
      const StaffMember& s = staff[static_cast<size_t>(2 * w + i % 2)];
      uint64_t n = seq++;
      Sample sample;
      sample.start = std::chrono::steady_clock::now();
      if (i % 3 == 2) {
        sample.kind = "distance";
        sample.answer = Call(http, "queryCheckDistance", DistanceBody(s, "-6.2", "106.8"), 10s);
      } else {
        ClockRecord rec;
        rec.tag = fmt::format("restart-{}", n);
        rec.staff = s.id;
        rec.clock_in = i % 4 != 3;
        std::time_t now = testclock::WallSeconds();
        if (i % 2 == 0 && last_selfie[s.id] < now) {
          rec.photo = PhotoBytes(3000 + n % 500, n);
          last_selfie[s.id] = now;
        }
        rec.unix_start = now;
        sample.kind = "clock";
        sample.answer =
            Call(http, rec.clock_in ? "mutationClockInAttendance" : "mutationClockOutAttendance",
                 ClockBody(rec.clock_in, s, tokens_[s.id], rec.tag,
                           rec.photo.empty() ? "" : e2e::svc::DataUrl(rec.photo)),
                 10s);
        if (!rec.photo.empty()) last_selfie[s.id] = testclock::WallSeconds();
        rec.outcome = sample.answer.outcome;
        rec.message = sample.answer.message;
        ledger.Add(std::move(rec));
      }
      sample.end = std::chrono::steady_clock::now();
      std::lock_guard lock(mu);
      samples.push_back(std::move(sample));
    }
  };
  // Waits until at least `n` samples that started at or after `from` have been answered
  // (with `outcome`, if given); false after a generous deadline.
  auto wait_for_samples = [&](std::chrono::steady_clock::time_point from, size_t n,
                              std::optional<Outcome> outcome = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + 30s * e2e::kSanitizerTimeFactor;
    while (true) {
      {
        std::lock_guard lock(mu);
        size_t got = 0;
        for (const Sample& s : samples) {
          if (s.start >= from && (!outcome || s.answer.outcome == *outcome)) ++got;
        }
        if (got >= n) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  };
  constexpr size_t kWorkers = kStaff / 2;

  std::vector<std::thread> threads;
  const auto load_start = std::chrono::steady_clock::now();
  for (size_t w = 0; w < kWorkers; ++w) threads.emplace_back(worker, static_cast<int>(w));

  // The load runs: every worker's requests are served a few times over.
  const bool served = wait_for_samples(load_start, 4 * kWorkers, Outcome::kOk);
  if (!served) {
    stop = true;
    for (auto& t : threads) t.join();
  }
  ASSERT_TRUE(served) << "the load was not served before the outage";
  ASSERT_EQ(TakeDown(), "");
  const auto down = std::chrono::steady_clock::now();
  // Requests keep coming while the database is away: each worker's are answered twice.
  EXPECT_TRUE(wait_for_samples(down, 2 * kWorkers))
      << "requests went unanswered while the database was away";
  const auto restarting = std::chrono::steady_clock::now();
  ASSERT_EQ(mariadb_->Start(), "");
  const auto up = std::chrono::steady_clock::now();

  // Recovery: a clock-in that started after the database answered again succeeds.
  std::chrono::steady_clock::time_point first_ok_after{};
  for (auto deadline = up + 10s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mu);
    for (const Sample& s : samples) {
      if (s.kind == "clock" && s.start >= up && s.answer.outcome == Outcome::kOk) {
        first_ok_after = s.end;
        break;
      }
    }
    if (first_ok_after != std::chrono::steady_clock::time_point{}) break;
  }
  ASSERT_NE(first_ok_after, std::chrono::steady_clock::time_point{})
      << "no clock-in succeeded after restart";
  // The load goes on after the recovery long enough for a late failure to show: every
  // worker's requests are answered a few times more.
  EXPECT_TRUE(wait_for_samples(first_ok_after + 300ms, 4 * kWorkers));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_TRUE(e2e::ProcessAlive(pid_)) << server_->Stderr();
  std::map<std::string, int> outage_errors;
  int outage = 0, no_answer = 0, late_failures = 0;
  for (const Sample& s : samples) {
    if (s.answer.outcome == Outcome::kNoAnswer) ++no_answer;
    if (s.start >= down && s.end <= restarting) {
      ++outage;
      EXPECT_EQ(s.answer.outcome, Outcome::kError) << s.kind << ": " << s.answer.body;
      EXPECT_LT(s.end - s.start, 5s) << "a request hung while the database was away";
      ++outage_errors[s.answer.message];
    }
    if (s.start >= first_ok_after + 300ms && s.answer.outcome != Outcome::kOk) {
      ++late_failures;
      ADD_FAILURE() << "failure after recovery: " << s.kind << ": " << s.answer.body;
    }
  }
  EXPECT_GT(outage, 0);
  EXPECT_EQ(no_answer, 0);
  for (const auto& [message, n] : outage_errors) {
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, "internal system error");
    std::cout << "error during the outage (" << n << "x): " << message << "\n";
  }
  std::cout << "recovered "
            << std::chrono::duration_cast<std::chrono::milliseconds>(first_ok_after - up).count()
            << " ms after the database answered; " << samples.size() << " requests\n";

  Reconciliation r = Reconcile(ledger, mariadb_->address(), kDb, work_.document(),
                               /*errors_may_commit=*/true);
  std::cout << r.Summary() << "\n";
  EXPECT_TRUE(r.Clean()) << r.Summary();
  EXPECT_GT(r.ok, 0u);
  EXPECT_GT(r.rows_with_photo, 0u);
}

TEST_P(DbRestartTest, IdleConnectionsOfTheOldServerAreReplacedWithoutAFailedRequest) {
  e2e::KeepAliveClient http(server_->port());
  const StaffMember s = Staff(1)[0];
  ASSERT_EQ(
      Call(http, "mutationClockInAttendance", ClockBody(true, s, tokens_[s.id], "t-1", "")).outcome,
      Outcome::kOk);
  ASSERT_EQ(TakeDown(), "");
  ASSERT_EQ(mariadb_->Start(), "");
  // Every service once, each on connections the pool must open anew.
  Answer login = Call(http, "loginAttendance", LoginBody(s));
  EXPECT_EQ(login.outcome, Outcome::kOk) << login.body;
  Answer distance = Call(http, "queryCheckDistance", DistanceBody(s, "-6.2", "106.8"));
  EXPECT_EQ(distance.outcome, Outcome::kOk) << distance.body;
  Answer time = Call(http, "queryCheckTimeAttendance", TimeCheckBody(s, tokens_[s.id]));
  EXPECT_EQ(time.outcome, Outcome::kOk) << time.body;
  Answer clock =
      Call(http, "mutationClockInAttendance",
           ClockBody(true, s, tokens_[s.id], "t-2", e2e::svc::DataUrl(PhotoBytes(100, 2))));
  EXPECT_EQ(clock.outcome, Outcome::kOk) << clock.body;
  std::vector<testdb::SqlRow> rows;
  ASSERT_EQ(
      testdb::RunSql(mariadb_->address(), kDb,
                     "SELECT T_TransactionCurrentDistance FROM t_transaction ORDER BY 1", &rows),
      "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "t-1");
  EXPECT_EQ(rows[1][0], "t-2");
  EXPECT_TRUE(e2e::ProcessAlive(pid_));
}

INSTANTIATE_TEST_SUITE_P(Faults, DbRestartTest, ::testing::Values(Fault::kStop, Fault::kCrash),
                         [](const auto& info) {
                           return info.param == Fault::kStop ? std::string("OrderlyStop")
                                                             : std::string("Killed");
                         });

}  // namespace
}  // namespace att::faults
