// The database server kills the server's connections: while they sit idle between two
// statements, while a statement of a login or a clock-in waits for a lock, and over and
// over under load. A killed idle connection costs no request; a killed statement gives
// its request a clear error and leaves the rows as that statement left them; nothing hangs
// and no clock-in is lost or doubled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/e2e/services/svc_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"
#include "tests/support/wait.h"

namespace att::faults {
namespace {

using namespace std::chrono_literals;

class ConnKillTest : public ServerOnTestDb {
 protected:
  void SetUp() override {
    ServerOnTestDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    admin_ = testdb::SqlConn::Open(address_, db().name(), &err);
    ASSERT_NE(admin_, nullptr) << err;
    locker_ = testdb::SqlConn::Open(address_, db().name(), &err);
    ASSERT_NE(locker_, nullptr) << err;
    // The test's own connections are never killed.
    spare_ = {admin_->Id(), locker_->Id(),
              std::stoul(db().QueryValue("SELECT CONNECTION_ID()").value_or("0"))};
  }
  void TearDown() override {
    locker_.reset();
    admin_.reset();
    ServerOnTestDb::TearDown();
  }

  std::string Login(const StaffMember& s, Answer* out = nullptr) {
    e2e::KeepAliveClient http(server_->port());
    Answer a = Call(http, "loginAttendance", LoginBody(s));
    if (out) *out = a;
    return a.outcome == Outcome::kOk ? a.token : std::string();
  }

  // Waits until no killed session is left in the database's process list: every
  // connection a kill hit is gone on the database's side, its socket closed.
  bool WaitForKilledSessionsToEnd() {
    const std::string killed =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = " + Q(db().name()) +
        " AND COMMAND = 'Killed'";
    return testwait::WaitUntil([&] { return *admin_->Must(killed).at(0).at(0) == "0"; },
                               10s * e2e::kSanitizerTimeFactor);
  }

  std::optional<std::string> Column(const std::string& column, const StaffMember& s) {
    return db().QueryValue("SELECT " + column + " FROM m_staff WHERE M_StaffID = " + Q(s.id));
  }

  std::unique_ptr<testdb::SqlConn> admin_, locker_;
  std::set<unsigned long> spare_;
};

TEST_F(ConnKillTest, IdleConnectionsKilledBetweenStatementsCostNoRequest) {
  std::vector<StaffMember> staff = Staff(2);
  e2e::KeepAliveClient http(server_->port());
  std::string token = Login(staff[0]);
  ASSERT_FALSE(token.empty());
  for (int round = 0; round < 6; ++round) {
    int killed = KillConnectionsOf(*admin_, db().name(), spare_);
    if (round == 0) {
      EXPECT_GE(killed, 1);
    }
    // The kills have landed: the pool's connections are idle and dead.
    ASSERT_TRUE(WaitForKilledSessionsToEnd()) << "round " << round;
    // A login is three statements (flag, token, record) on connections the pool
    // must find dead and replace; the other services likewise.
    Answer login;
    EXPECT_EQ(Login(staff[round % 2], &login).empty(), false) << login.body;
    EXPECT_EQ(Call(http, "queryCheckDistance", DistanceBody(staff[0], "-6.2", "106.8")).outcome,
              Outcome::kOk);
    Answer clock = Call(http, "mutationClockInAttendance",
                        ClockBody(true, staff[0], token, fmt::format("k-{}", round), ""));
    EXPECT_EQ(clock.outcome, Outcome::kOk) << clock.body;
  }
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_transaction"), "6");
  EXPECT_TRUE(e2e::ProcessAlive(pid_));
}

// The token update of a login (its second statement) waits for a row lock and its
// connection is killed: the login fails with the update error, nothing was stored, and
// the next login works.
TEST_F(ConnKillTest, KilledWhileTheTokenUpdateWaitsFailsCleanly) {
  std::vector<StaffMember> staff = Staff(3);
  ASSERT_FALSE(Login(staff[2]).empty());  // every login statement prepared on the pool
  locker_->Must("START TRANSACTION");
  locker_->Must("SELECT M_StaffID FROM m_staff WHERE M_StaffID = " + Q(staff[1].id) +
                " FOR UPDATE");
  Answer a =
      KillWhileWaiting(*admin_, *locker_, db().name(), "UPDATE m_staff", "", "ROLLBACK", [&] {
        Answer out;
        Login(staff[1], &out);
        return out;
      });
  EXPECT_EQ(a.outcome, Outcome::kError) << a.body;
  EXPECT_EQ(a.message, "UPDATE_TOKEN_FAILED");
  EXPECT_EQ(Column("M_StaffIsLogin", staff[1]), "N");
  EXPECT_EQ(Column("M_StaffToken", staff[1]), std::nullopt);

  std::string token = Login(staff[1]);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Column("M_StaffToken", staff[1]), token);
  EXPECT_TRUE(SignedWith(token, kSecret));
  EXPECT_TRUE(e2e::ProcessAlive(pid_));
}

// The staff record read of a login (its third statement) waits for a table lock and its
// connection is killed: the login fails with the database error, the token of its second
// statement stays stored, and the next login hands out exactly that token.
TEST_F(ConnKillTest, KilledWhileTheRecordReadWaitsLeavesATokenTheNextLoginReturns) {
  std::vector<StaffMember> staff = Staff(4);
  ASSERT_FALSE(Login(staff[2]).empty());
  locker_->Must("LOCK TABLES m_company WRITE");
  Answer a = KillWhileWaiting(*admin_, *locker_, db().name(), "SELECT", "metadata lock",
                              "UNLOCK TABLES", [&] {
                                Answer out;
                                Login(staff[3], &out);
                                return out;
                              });
  EXPECT_EQ(a.outcome, Outcome::kError) << a.body;
  EXPECT_FALSE(a.message.empty());
  std::cout << "login error: " << a.message << "\n";
  EXPECT_EQ(Column("M_StaffIsLogin", staff[3]), "Y");
  std::optional<std::string> stored = Column("M_StaffToken", staff[3]);
  ASSERT_TRUE(stored.has_value());

  EXPECT_EQ(Login(staff[3]), *stored);
  e2e::KeepAliveClient http(server_->port());
  EXPECT_EQ(
      Call(http, "mutationClockInAttendance", ClockBody(true, staff[3], *stored, "r", "")).outcome,
      Outcome::kOk);
}

// The attendance insert waits for a table lock and its connection is killed: the client
// gets an error and no row exists; the selfie stored before the insert stays, as it does
// after any failed insert.
TEST_F(ConnKillTest, KilledWhileTheInsertWaitsInsertsNothing) {
  std::vector<StaffMember> staff = Staff(1);
  std::string token = Login(staff[0]);
  ASSERT_FALSE(token.empty());
  e2e::KeepAliveClient http(server_->port());
  ASSERT_EQ(
      Call(http, "mutationClockInAttendance", ClockBody(true, staff[0], token, "warm", "")).outcome,
      Outcome::kOk);
  locker_->Must("LOCK TABLES t_transaction WRITE");
  const std::string photo = PhotoBytes(5000, 77);
  Answer a = KillWhileWaiting(*admin_, *locker_, db().name(), "INSERT", "", "UNLOCK TABLES", [&] {
    e2e::KeepAliveClient c(server_->port());
    return Call(c, "mutationClockInAttendance",
                ClockBody(true, staff[0], token, "killed", e2e::svc::DataUrl(photo)));
  });
  EXPECT_EQ(a.outcome, Outcome::kError) << a.body;
  EXPECT_FALSE(a.message.empty());
  std::cout << "clock-in error: " << a.message << "\n";
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_transaction WHERE "
                            "T_TransactionCurrentDistance = 'killed'"),
            "0");
  std::vector<std::string> files = e2e::svc::FilesBelow(work_.document());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(e2e::ReadFileText(work_.document() + files[0]), photo);

  EXPECT_EQ(Call(http, "mutationClockInAttendance", ClockBody(true, staff[0], token, "after", ""))
                .outcome,
            Outcome::kOk);
}

// Every connection of the server is killed every few milliseconds while logins,
// sign-outs, distance checks and clock-ins run: each request is answered (OK or an
// error with a text), the rows match the OK answers, and all is well once it stops.
TEST_F(ConnKillTest, KillStormUnderLoad) {
  std::vector<StaffMember> staff = Staff(8);
  std::map<std::string, std::string> tokens;
  for (int i = 0; i < 4; ++i) tokens[staff[i].id] = Login(staff[i]);
  Ledger ledger;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, errors{0}, no_answer{0};
  std::atomic<uint64_t> seq{0};
  std::mutex mu;
  std::map<std::string, int> messages;
  auto note = [&](const Answer& a) {
    ++answered;
    if (a.outcome == Outcome::kNoAnswer || a.outcome == Outcome::kBadAnswer) {
      ++no_answer;
      return;
    }
    if (a.outcome == Outcome::kError) {
      ++errors;
      std::lock_guard lock(mu);
      ++messages[a.message];
    }
  };
  auto worker = [&](int w) {
    e2e::KeepAliveClient http(server_->port());
    const StaffMember& clocker = staff[static_cast<size_t>(w)];
    const StaffMember& signer = staff[static_cast<size_t>(w + 4)];
    for (int i = 0; !stop; ++i) {
      switch (i % 4) {
        case 0:
          note(Call(http, "loginAttendance", LoginBody(signer), 10s));
          break;
        case 1:
          note(Call(http, "logoutAttendance", LogoutBody(signer), 10s));
          break;
        case 2:
          note(Call(http, "queryCheckDistance", DistanceBody(clocker, "-6.3", "106.9"), 10s));
          break;
        default: {
          ClockRecord rec;
          rec.tag = fmt::format("storm-{}", seq++);
          rec.staff = clocker.id;
          Answer a = Call(http, "mutationClockInAttendance",
                          ClockBody(true, clocker, tokens[clocker.id], rec.tag, ""), 10s);
          note(a);
          rec.outcome = a.outcome;
          rec.message = a.message;
          ledger.Add(std::move(rec));
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) threads.emplace_back(worker, w);
  int killed = 0;
  for (auto end = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < end;) {
    killed += KillConnectionsOf(*admin_, db().name(), spare_);
    std::this_thread::sleep_for(15ms);
  }
  stop = true;
  for (auto& t : threads) t.join();
  std::cout << answered << " requests, " << errors << " errors, " << killed
            << " connections killed\n";
  for (const auto& [m, n] : messages) std::cout << "  " << n << "x " << m << "\n";
  EXPECT_GT(killed, 10);
  EXPECT_EQ(no_answer, 0);
  for (const auto& [m, n] : messages) {
    EXPECT_FALSE(m.empty());
    EXPECT_NE(m, "internal system error");
  }
  EXPECT_TRUE(e2e::ProcessAlive(pid_)) << server_->Stderr();

  // Quiet again (the last kills have landed): everything works at once.
  ASSERT_TRUE(WaitForKilledSessionsToEnd());
  e2e::KeepAliveClient http(server_->port());
  for (int i = 0; i < 4; ++i) {
    ClockRecord rec;
    rec.tag = fmt::format("calm-{}", i);
    rec.staff = staff[i].id;
    Answer a = Call(http, "mutationClockInAttendance",
                    ClockBody(true, staff[i], tokens[staff[i].id], rec.tag, ""));
    EXPECT_EQ(a.outcome, Outcome::kOk) << a.body;
    rec.outcome = a.outcome;
    ledger.Add(std::move(rec));
    EXPECT_EQ(Call(http, "loginAttendance", LoginBody(staff[i + 4])).outcome, Outcome::kOk);
  }
  // A statement killed after its insert committed is reported as an error although the row
  // exists; that is the one ambiguity a killed connection leaves.
  Reconciliation r = Reconcile(ledger, address_, db().name(), work_.document(),
                               /*errors_may_commit=*/true);
  std::cout << r.Summary() << "\n";
  EXPECT_TRUE(r.Clean()) << r.Summary();
}

}  // namespace
}  // namespace att::faults
