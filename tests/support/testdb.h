// Throw-away databases on the private MariaDB server for tests.
//
// The server is started outside the tests (scripts/test runs scripts/mariadb-private
// start) and found through TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASS.
// Each TestDatabase is a new, uniquely named database loaded with db/schema.sql and
// dropped again when it goes away, so tests never see each other's rows.
//
//   class LoginTest : public att::testdb::DBTest {};
//   TEST_F(LoginTest, Works) {
//     db().Exec("INSERT INTO m_company VALUES (...)");
//     auto pool = OpenPool();          // att::database::DB on this database
//     ...
//     EXPECT_EQ(db().QueryValue("SELECT M_StaffIsLogin FROM m_staff"), "Y");
//   }
//
// Without the variables, DBTest skips every test with a message that says how to run them.
#ifndef ATT_TESTS_SUPPORT_TESTDB_H_
#define ATT_TESTS_SUPPORT_TESTDB_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/database/database.h"
#include "pkg/errors/errors.h"

typedef struct st_mysql MYSQL;

namespace att::testdb {

// Where the test server is.
struct Server {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

// The server named by the environment, or nothing when any variable is missing.
std::optional<Server> ServerFromEnv();

// Why DB tests are skipped when ServerFromEnv() has nothing.
extern const char kSkipMessage[];

// Absolute paths of the schema and the demo data in the source tree.
std::string SchemaPath();
std::string DemoDataPath();

using TextRow = std::vector<std::optional<std::string>>;  // NULL is nullopt

// Rows enough for a clock-in: company C1 (at 0, 0, 10 m across) and its one active,
// signed-in staff member S1 (staff number AB123) holding the token "tok-S1".
extern const char kClockInStaffSql[];

class TestDatabase {
 public:
  // Creates a fresh database on `server` and loads the schema into it. Throws
  // std::runtime_error with the server's message on failure.
  explicit TestDatabase(const Server& server);
  ~TestDatabase();  // drops the database
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const Server& server() const { return server_; }

  // "user:password@tcp(host:port)/name", for att::database::DB::Open.
  std::string DSN() const;

  // Runs SQL text (several ";"-separated statements allowed) in this database; throws
  // std::runtime_error with the server's message on failure. TryExec returns the error.
  void Exec(std::string_view sql);
  att::Err TryExec(std::string_view sql);

  // Runs SQL text from a file, e.g. DemoDataPath().
  void ExecFile(const std::string& path);

  // The rows of one statement as text (throws on error).
  std::vector<TextRow> Query(std::string_view sql);
  // The first column of the first row; nullopt for NULL or no row.
  std::optional<std::string> QueryValue(std::string_view sql);

 private:
  Server server_;
  std::string name_;
  MYSQL* mysql_ = nullptr;  // the helper's own connection, with multi-statements on
};

// A fixture with one fresh database per test.
class DBTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestDatabase& db() { return *db_; }

  // A new pool on this test's database.
  std::unique_ptr<att::database::DB> OpenPool();

 private:
  std::unique_ptr<TestDatabase> db_;
};

}  // namespace att::testdb

#endif  // ATT_TESTS_SUPPORT_TESTDB_H_
