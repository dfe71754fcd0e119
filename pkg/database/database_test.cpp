#include "pkg/database/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testdb.h"

namespace att::database {
namespace {

using ::att::testdb::DBTest;

class PoolTest : public DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    if (IsSkipped()) return;
    pool_ = OpenPool();
  }
  DB& pool() { return *pool_; }

  // Waits until the server no longer lists connection `id` (a KILL has taken effect).
  void WaitGone(int64_t id) {
    for (int i = 0; i < 200; ++i) {
      if (!db().QueryValue("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " +
                           std::to_string(id))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "connection " << id << " still listed after KILL";
  }

  std::unique_ptr<DB> pool_;
};

TEST_F(PoolTest, BindsEveryArgumentKind) {
  std::string text;
  int64_t integer = 0, boolean = -1;
  double real = 0;
  std::optional<std::string> null_value = "set";
  att::Err err = pool()
                     .QueryRow("SELECT ?, ?, ?, ?, ?", {std::string("Dewi"), int64_t{-9000000000},
                                                        2.5, true, std::monostate{}})
                     .Scan(&text, &integer, &real, &boolean, &null_value);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(text, "Dewi");
  EXPECT_EQ(integer, -9000000000);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(boolean, 1);
  EXPECT_FALSE(null_value);
}

TEST_F(PoolTest, ArgumentsNeverBecomeSql) {
  db().Exec("CREATE TABLE t (v LONGBLOB)");
  using namespace std::string_literals;
  const std::string with_nul = "x'); DROP TABLE t; -- \" \\ ? \0 end"s;  // bytes after the NUL too
  ASSERT_FALSE(pool().Exec("INSERT INTO t VALUES (?)", {with_nul}));
  std::string back;
  ASSERT_FALSE(pool().QueryRow("SELECT v FROM t WHERE v = ?", {with_nul}).Scan(&back));
  EXPECT_EQ(back, with_nul);
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t"), "1");
}

TEST_F(PoolTest, FetchesValuesInTheirNativeForm) {
  db().Exec(R"(CREATE TABLE v (
      i INT, u BIGINT UNSIGNED, d DECIMAL(10,2), f FLOAT, g DOUBLE, dt DATE, ts DATETIME,
      ts3 DATETIME(3), tm TIME, tm2 TIME(2), s VARCHAR(20), b LONGTEXT, n VARCHAR(5));
    INSERT INTO v VALUES (-7, 18446744073709551615, 1234.50, 0.5, 1e300, '2024-03-05',
      '2024-03-05 07:08:09', '2024-03-05 07:08:09.120', '838:59:59', '-01:02:03.45',
      'Ayu 😀', REPEAT('x', 300000), NULL))");
  int64_t i = 0;
  std::string u, d, dt, ts, ts3, tm, tm2, s, b;
  double f = 0, g = 0;
  std::optional<std::string> n = "x";
  att::Err err = pool()
                     .QueryRow("SELECT * FROM v")
                     .Scan(&i, &u, &d, &f, &g, &dt, &ts, &ts3, &tm, &tm2, &s, &b, &n);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(i, -7);
  EXPECT_EQ(u, "18446744073709551615");
  EXPECT_EQ(d, "1234.50");
  EXPECT_EQ(f, 0.5);
  EXPECT_EQ(g, 1e300);
  EXPECT_EQ(dt, "2024-03-05");
  EXPECT_EQ(ts, "2024-03-05 07:08:09");
  EXPECT_EQ(ts3, "2024-03-05 07:08:09.120");
  EXPECT_EQ(tm, "838:59:59");
  EXPECT_EQ(tm2, "-01:02:03.45");
  EXPECT_EQ(s, "Ayu 😀");
  EXPECT_EQ(b.size(), 300000u);
  EXPECT_FALSE(n);

  // An integer or a double scanned into text is its decimal text; NOW() has no fraction.
  std::string as_text, real_text, now;
  ASSERT_FALSE(pool().QueryRow("SELECT 42, 0.25e0, NOW()").Scan(&as_text, &real_text, &now));
  EXPECT_EQ(as_text, "42");
  EXPECT_EQ(real_text, "0.25");
  EXPECT_EQ(now.size(), 19u) << now;
}

TEST_F(PoolTest, ScanConvertsLikeTheCallerAsks) {
  struct Case {
    std::string expr;
    bool ok;
    std::string want_or_error;
  };
  // Scanned into int64_t.
  std::vector<Case> cases = {
      {"'12'", true, "12"},
      {"'-12'", true, "-12"},
      {"'+12'", true, "12"},
      {"'12a'", false, "converting text \"12a\" to int64: invalid syntax"},
      {"' 12'", false, "converting text \" 12\" to int64: invalid syntax"},
      {"''", false, "converting text \"\" to int64: invalid syntax"},
      {"'99999999999999999999'", false,
       "converting text \"99999999999999999999\" to int64: value out of range"},
      {"CAST(18446744073709551615 AS UNSIGNED)", false,
       "converting text \"18446744073709551615\" to int64: value out of range"},
      {"1.5e0", false, "converting double 1.5 to int64: invalid syntax"},
      {"3e0", true, "3"},
      {"12.00", false, "converting text \"12.00\" to int64: invalid syntax"},
      {"NULL", false, "converting NULL to int64 is unsupported"},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    att::Err err = pool().QueryRow("SELECT " + c.expr + " AS col").Scan(&v);
    if (c.ok) {
      ASSERT_FALSE(err) << c.expr << ": " << err->message();
      EXPECT_EQ(std::to_string(v), c.want_or_error) << c.expr;
    } else {
      ASSERT_TRUE(err) << c.expr;
      EXPECT_EQ(err->message(),
                "sql: Scan error on column index 0, name \"col\": " + c.want_or_error)
          << c.expr;
    }
  }

  double real = 0;
  ASSERT_FALSE(pool().QueryRow("SELECT '2.5e3'").Scan(&real));
  EXPECT_EQ(real, 2500);
  ASSERT_FALSE(pool().QueryRow("SELECT 7").Scan(&real));
  EXPECT_EQ(real, 7);
  att::Err err = pool().QueryRow("SELECT 'abc' AS x").Scan(&real);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "sql: Scan error on column index 0, name \"x\": converting text \"abc\" to double: "
            "invalid syntax");
  std::optional<double> maybe = 1;
  std::optional<int64_t> maybe_int = 1;
  ASSERT_FALSE(pool().QueryRow("SELECT NULL, NULL").Scan(&maybe, &maybe_int));
  EXPECT_FALSE(maybe);
  EXPECT_FALSE(maybe_int);
  ASSERT_FALSE(pool().QueryRow("SELECT 1.25e0, '8'").Scan(&maybe, &maybe_int));
  EXPECT_EQ(maybe, 1.25);
  EXPECT_EQ(maybe_int, 8);
}

TEST_F(PoolTest, NullIntoTextNeedsAnOptional) {
  db().Exec(R"(INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude,
      M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C1', 'PT Sinar', '0', '0', 50);
    INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp,
      M_StaffM_CompanyID) VALUES ('S1', 'NIP1', 'Rina', 'rina@sinar.test', NULL, 'C1'))");
  const std::string q = "SELECT M_StaffName, M_StaffNoHp FROM m_staff WHERE M_StaffID = ?";
  std::string name, phone = "unchanged";
  att::Err err = pool().QueryRow(q, {std::string("S1")}).Scan(&name, &phone);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "sql: Scan error on column index 1, name \"M_StaffNoHp\": converting NULL to string "
            "is unsupported");
  EXPECT_EQ(name, "Rina");  // columns before the failing one are filled
  EXPECT_EQ(phone, "unchanged");

  std::optional<std::string> maybe_phone = "x";
  ASSERT_FALSE(pool().QueryRow(q, {std::string("S1")}).Scan(&name, &maybe_phone));
  EXPECT_FALSE(maybe_phone);
}

TEST_F(PoolTest, NoRowsAndCountMismatch) {
  std::string v;
  Row none = pool().QueryRow("SELECT M_StaffID FROM m_staff WHERE M_StaffEmail = ?",
                             {std::string("nobody@x.test")});
  EXPECT_FALSE(none.Err());  // not an error until Scan
  att::Err err = none.Scan(&v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "sql: no rows in result set");

  err = pool().QueryRow("SELECT 1, 2").Scan(&v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "sql: expected 2 destination arguments in Scan, not 1");

  err = pool().QueryRow("SELECT ?, ?", {std::string("a")}).Scan(&v, &v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "sql: expected 2 arguments, got 1");
}

TEST_F(PoolTest, ServerErrorsKeepCodeAndState) {
  std::string v;
  att::Err err = pool().QueryRow("SELECT x FROM no_such_table").Scan(&v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "Error 1146 (42S02): Table '" + db().name() + ".no_such_table' doesn't exist");

  ASSERT_FALSE(
      pool().Exec("INSERT INTO m_company (M_CompanyID, M_CompanyLatitude, "
                  "M_CompanyLongitude, M_CompanyMaxDistance) VALUES (?, '0', '0', 1)",
                  {std::string("C9")}));
  err = pool().Exec(
      "INSERT INTO m_company (M_CompanyID, M_CompanyLatitude, M_CompanyLongitude, "
      "M_CompanyMaxDistance) VALUES (?, '0', '0', 1)",
      {std::string("C9")});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "Error 1062 (23000): Duplicate entry 'C9' for key 'PRIMARY'");

  // One statement per call: a second statement is a syntax error, not run.
  err = pool().Exec("UPDATE m_company SET M_CompanyName = 'x'; DELETE FROM m_company");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->message().starts_with("Error 1064 (42000): You have an error in your SQL"))
      << err->message();
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM m_company WHERE M_CompanyName IS NULL"), "1");

  // The failed statements leave the connection usable.
  int64_t one = 0;
  ASSERT_FALSE(pool().QueryRow("SELECT 1").Scan(&one));
  EXPECT_EQ(one, 1);
}

TEST_F(PoolTest, QueryWalksAllRows) {
  db().Exec(
      "CREATE TABLE r (k INT, v VARCHAR(10)); "
      "INSERT INTO r VALUES (2, 'dua'), (1, 'satu'), (3, NULL)");
  Rows rows = pool().Query("SELECT k, v FROM r WHERE k >= ? ORDER BY k", {int64_t{1}});
  ASSERT_FALSE(rows.Err());
  EXPECT_EQ(rows.Columns(), (std::vector<std::string>{"k", "v"}));
  int64_t k = 0;
  std::string v;
  att::Err early = rows.Scan(&k, &v);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->message(), "sql: Scan called without calling Next");
  std::vector<std::string> got;
  while (rows.Next()) {
    std::optional<std::string> maybe;
    ASSERT_FALSE(rows.Scan(&k, &maybe));
    got.push_back(std::to_string(k) + "=" + maybe.value_or("NULL"));
  }
  EXPECT_FALSE(rows.Err());
  EXPECT_EQ(got, (std::vector<std::string>{"1=satu", "2=dua", "3=NULL"}));
  att::Err late = rows.Scan(&k, &v);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->message(), "sql: Rows are closed");
  rows.Close();  // idempotent

  Rows empty = pool().Query("SELECT k FROM r WHERE k > 100");
  EXPECT_FALSE(empty.Next());
  EXPECT_FALSE(empty.Err());

  Rows failed = pool().Query("SELECT nope FROM r");
  EXPECT_FALSE(failed.Next());
  ASSERT_TRUE(failed.Err());
  EXPECT_EQ(failed.Err()->message(), "Error 1054 (42S22): Unknown column 'nope' in 'SELECT'");

  // Query and Exec of statements without or with a result set.
  EXPECT_FALSE(pool().Exec("SELECT * FROM r"));
  Rows from_update = pool().Query("UPDATE r SET v = 'x' WHERE k = 3");
  EXPECT_FALSE(from_update.Err());
  EXPECT_FALSE(from_update.Next());
  EXPECT_EQ(db().QueryValue("SELECT v FROM r WHERE k = 3"), "x");
}

TEST_F(PoolTest, SessionIsUtf8mb4GeneralCi) {
  std::string charset, collation;
  ASSERT_FALSE(pool()
                   .QueryRow("SELECT @@character_set_connection, @@collation_connection")
                   .Scan(&charset, &collation));
  EXPECT_EQ(charset, "utf8mb4");
  EXPECT_EQ(collation, "utf8mb4_general_ci");
  std::string back;
  ASSERT_FALSE(pool().QueryRow("SELECT CONCAT(?, '')", {std::string("Śri 😀")}).Scan(&back));
  EXPECT_EQ(back, "Śri 😀");
}

TEST_F(PoolTest, WarmStatementsArePreparedOnce) {
  pool().SetMaxIdleConns(1);  // one connection, so its session counters tell the story
  const std::string counter = "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'";
  auto prepares = [&]() {
    std::string name;
    int64_t n = -1;
    att::Err err = pool().QueryRow(counter).Scan(&name, &n);
    EXPECT_FALSE(err) << (err ? err->message() : "");
    return n;
  };
  int64_t before = prepares();
  for (int i = 0; i < 5; ++i) {
    int64_t v = 0;
    ASSERT_FALSE(pool().QueryRow("SELECT ? + 1", {int64_t{i}}).Scan(&v));
    EXPECT_EQ(v, i + 1);
  }
  int64_t after_first = prepares();
  EXPECT_EQ(after_first - before, 1);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(pool().Exec("SELECT ? + 1", {int64_t{i}}));
  EXPECT_EQ(prepares(), after_first);
  EXPECT_EQ(pool().GetStats().open, 1);
}

TEST_F(PoolTest, StatementCacheEvictsLeastRecentlyUsed) {
  pool().SetMaxIdleConns(1);
  pool().SetMaxStatementsPerConn(2);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) {
      int64_t v = 0;
      ASSERT_FALSE(pool().QueryRow("SELECT " + std::to_string(i)).Scan(&v));
      EXPECT_EQ(v, i);
    }
  }
  // Evicted statements are closed on the server, so no more than the cap stay open
  // (counted by one statement, which is itself one of the two).
  int64_t prepares = 0, closes = 0;
  ASSERT_FALSE(pool()
                   .QueryRow("SELECT (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                             " WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'),"
                             " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                             " WHERE VARIABLE_NAME = 'COM_STMT_CLOSE')")
                   .Scan(&prepares, &closes));
  EXPECT_EQ(prepares, 16);
  EXPECT_EQ(prepares - closes, 2);
}

TEST_F(PoolTest, ReplacesAConnectionTheServerKilled) {
  pool().SetMaxIdleConns(1);
  const std::string who = "SELECT CONNECTION_ID()";
  int64_t first = 0;
  ASSERT_FALSE(pool().QueryRow(who).Scan(&first));
  db().Exec("KILL CONNECTION " + std::to_string(first));
  WaitGone(first);

  // The idle connection is dead although its statement is warm: the next call must get a
  // fresh connection instead of failing.
  int64_t second = 0;
  att::Err err = pool().QueryRow(who).Scan(&second);
  ASSERT_FALSE(err) << err->message();
  EXPECT_NE(second, first);
  EXPECT_EQ(pool().GetStats().open, 1);

  // Killed and reused at once, with a statement the connection has not prepared yet:
  // either the socket check or the lost-connection retry of the prepare recovers.
  db().Exec("KILL CONNECTION " + std::to_string(second));
  int64_t third = 0;
  err = pool().QueryRow("SELECT CONNECTION_ID() + 0").Scan(&third);
  ASSERT_FALSE(err) << err->message();
  EXPECT_NE(third, second);
  EXPECT_EQ(pool().GetStats().open, 1);
}

// Inside a OneConnection scope a thread's statements share one connection, which is out
// of the pool until the outermost scope ends; other threads and other pools are not
// affected, and a connection that failed is not kept.
TEST_F(PoolTest, OneConnectionScopeKeepsOneConnectionForTheThread) {
  const std::string who = "SELECT CONNECTION_ID()";
  auto id = [&](DB& pool) {
    int64_t v = 0;
    att::Err err = pool.QueryRow(who).Scan(&v);
    EXPECT_FALSE(err) << err->message();
    return v;
  };
  const int64_t warm = id(pool());  // one idle connection to start with
  {
    OneConnection one;
    const int64_t first = id(pool());
    EXPECT_EQ(first, warm);
    EXPECT_EQ(pool().GetStats().idle, 0);  // held by the scope
    {
      OneConnection nested;
      EXPECT_EQ(id(pool()), first);
    }
    EXPECT_EQ(pool().GetStats().idle, 0);  // the outer scope still holds it
    EXPECT_FALSE(pool().Exec("DO 1"));
    EXPECT_EQ(id(pool()), first);
    // Another thread meanwhile gets a connection of its own.
    int64_t other = 0;
    std::thread([&] { other = id(pool()); }).join();
    EXPECT_NE(other, first);
    // A second pool's statements are not bound to the first pool's connection.
    std::unique_ptr<DB> second = OpenPool();
    EXPECT_NE(id(*second), first);
    EXPECT_EQ(id(pool()), first);

    // A statement that loses the connection leaves the scope without one: the next
    // statement runs on a new connection.
    att::Err killed = pool().Exec("KILL " + std::to_string(first));
    ASSERT_TRUE(killed.has_value());
    WaitGone(first);
    const int64_t after = id(pool());
    EXPECT_NE(after, first);
    EXPECT_EQ(id(pool()), after);
  }
  // The scope's connection is back in the pool (the killed one is gone, and the other
  // thread's idle one served the scope after the kill).
  EXPECT_EQ(pool().GetStats().idle, 1);
  EXPECT_EQ(pool().GetStats().open, 1);
}

TEST_F(PoolTest, KeepsAtMostMaxIdleConnections) {
  pool().SetMaxIdleConns(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::string v;
      EXPECT_FALSE(pool().QueryRow("SELECT SLEEP(0.2)").Scan(&v));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool().GetStats().idle, 2);
  EXPECT_EQ(pool().GetStats().open, 2);
  pool().SetMaxIdleConns(0);
  EXPECT_EQ(pool().GetStats().open, 0);
}

TEST_F(PoolTest, ManyThreadsShareThePool) {
  db().Exec("CREATE TABLE c (t INT, i INT, v VARCHAR(40))");
  constexpr int kThreads = 24, kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string v = "w" + std::to_string(t) + "-" + std::to_string(i);
        if (pool().Exec("INSERT INTO c VALUES (?, ?, ?)", {int64_t{t}, int64_t{i}, v})) {
          ++failures;
          continue;
        }
        std::string back;
        if (pool()
                .QueryRow("SELECT v FROM c WHERE t = ? AND i = ?", {int64_t{t}, int64_t{i}})
                .Scan(&back) ||
            back != v) {
          ++failures;
        }
        Rows rows = pool().Query("SELECT i FROM c WHERE t = ? ORDER BY i", {int64_t{t}});
        int count = 0;
        while (rows.Next()) ++count;
        if (rows.Err() || count != i + 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM c"), std::to_string(kThreads * kRounds));
  DB::Stats stats = pool().GetStats();
  EXPECT_LE(stats.open, kThreads);
  EXPECT_EQ(stats.open, stats.idle);  // every connection came back
}

TEST_F(PoolTest, RefusesAPacketBeyond64MiB) {
  db().Exec("CREATE TABLE big (v LONGBLOB)");
  std::string huge((64u << 20) + 1024, 'x');
  att::Err err = pool().Exec("INSERT INTO big VALUES (?)", {huge});
  ASSERT_TRUE(err);
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM big"), "0");
  // A just-below-limit-sized value still goes through, and the pool recovers.
  std::string large(8u << 20, 'y');
  att::Err ok = pool().Exec("INSERT INTO big VALUES (?)", {large});
  ASSERT_FALSE(ok) << ok->message();
  EXPECT_EQ(db().QueryValue("SELECT LENGTH(v) FROM big"), std::to_string(large.size()));
  // The value comes back whole: an answer of many packets, read in many pieces.
  std::string back;
  att::Err read = pool().QueryRow("SELECT v FROM big").Scan(&back);
  ASSERT_FALSE(read) << read->message();
  EXPECT_TRUE(back == large) << "got " << back.size() << " bytes";
}

TEST_F(PoolTest, PingChecksTheServer) {
  EXPECT_FALSE(pool().Ping());
  EXPECT_EQ(pool().GetStats().open, 1);
}

// The bounded pool reaches the same database over connections of its own.
TEST_F(PoolTest, WithTimeoutsIsASeparatePoolOnTheSameDatabase) {
  std::unique_ptr<DB> bounded = pool().WithTimeouts(1);
  att::Err err = bounded->Ping();
  EXPECT_FALSE(err) << err->message();
  std::string name;
  ASSERT_FALSE(bounded->QueryRow("SELECT DATABASE()").Scan(&name));
  EXPECT_EQ(name, db().name());
  EXPECT_EQ(bounded->GetStats().open, 1);
  EXPECT_EQ(pool().GetStats().open, 0);
}

// Waiting for an answer: the ordinary pool waits as long as the statement runs, a pool
// with time-outs gives up after its read time-out, and a connection killed while its
// statement waits ends the wait at once with a lost connection, which the pool replaces.
TEST_F(PoolTest, WaitsForAnswersAsLongAsTheConnectionAllows) {
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };

  auto start = Clock::now();
  int64_t slept = -1;
  att::Err err = pool().QueryRow("SELECT SLEEP(1.5)").Scan(&slept);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(slept, 0);
  EXPECT_GE(seconds_since(start), 1.4);

  std::unique_ptr<DB> bounded = pool().WithTimeouts(1);
  ASSERT_FALSE(bounded->Ping());  // connected within the time-out
  start = Clock::now();
  err = bounded->QueryRow("SELECT SLEEP(4)").Scan(&slept);
  const double bounded_took = seconds_since(start);
  ASSERT_TRUE(err) << "a read time-out of 1 s let a 4 s statement finish";
  EXPECT_GE(bounded_took, 0.9) << err->message();
  EXPECT_LT(bounded_took, 1.8) << err->message();  // one time-out, not two

  int64_t id = 0;
  ASSERT_FALSE(pool().QueryRow("SELECT CONNECTION_ID()").Scan(&id));
  std::atomic<bool> done{false};
  att::Err waited;
  std::thread waiter([&] {
    waited = pool().QueryRow("SELECT SLEEP(30)").Scan(&slept);
    done = true;
  });
  for (int i = 0;
       i < 200 && !db().QueryValue("SELECT ID FROM information_schema.PROCESSLIST "
                                   "WHERE ID = " +
                                   std::to_string(id) + " AND INFO LIKE 'SELECT SLEEP(30)%'");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  start = Clock::now();
  db().Exec("KILL CONNECTION " + std::to_string(id));
  for (int i = 0; i < 1000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double kill_took = seconds_since(start);
  ASSERT_TRUE(done) << "the statement kept waiting on a killed connection";
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_LT(kill_took, 5) << waited->message();
  EXPECT_EQ(pool().GetStats().open, 0);  // the lost connection is not kept
  int64_t next = 0;
  err = pool().QueryRow("SELECT CONNECTION_ID()").Scan(&next);
  ASSERT_FALSE(err) << err->message();
  EXPECT_NE(next, id);
}

}  // namespace
}  // namespace att::database
