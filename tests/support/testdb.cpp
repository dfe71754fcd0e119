/*
 * Creates a database with a unique name on the test server, loads the schema and drops the
 * database again when its object dies. TestDatabase keeps one connection for its whole life, and
 * Exec, ExecFile and Query all run on it, so session state set by one call is seen by the next.
 * DBTest makes such a database per test; OpenPool reaches the same database through its DSN, on
 * connections of its own.
 */
#include "tests/support/testdb.h"

#include <fmt/format.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace att::testdb {
namespace {

std::string Env(const char* name) {
  // Unset and empty both give "", which is why ServerFromEnv asks getenv again about the password.
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ErrorText(MYSQL* m) {
  return fmt::format("Error {} ({}): {}", mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
}

std::string UniqueName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}() & 0xFFFFFF;
  // The process id separates test processes running at once, the counter separates databases
  // within one process, and the salt helps when an id is used again. The mask keeps 24 bits, which
  // fit the six hex digits, as in "att_test_4711_00a3f0_0".
  return fmt::format("att_test_{}_{:06x}_{}", ::getpid(), salt, counter++);
}

// Runs every statement of `sql`, draining all results; the first error wins.
att::Err RunText(MYSQL* m, std::string_view sql) {
  // Reports a failure of the first statement only; errors of later ones come from
  // mysql_next_result below.
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return att::Error(ErrorText(m));
  while (true) {
    MYSQL_RES* res = mysql_store_result(m);
    if (res != nullptr) {
      mysql_free_result(res);
    } else if (mysql_field_count(m) != 0) {
      // Rows were due, as the field count shows, but could not be fetched. A statement without
      // rows has a count of 0 and goes on.
      return att::Error(ErrorText(m));
    }
    int next = mysql_next_result(m);
    // -1 means that all results are read. Stopping earlier would make the next query on this
    // connection fail as out of sync.
    if (next == -1) return std::nullopt;
    if (next > 0) return att::Error(ErrorText(m));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws so that a missing schema file is not taken for an empty script.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

const char kClockInStaffSql[] =
    "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, "
    "M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C1', 'PT Satu', '0', '0', 10);"
    "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
    "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken) VALUES "
    "('S1', 'AB123', 'Ani', 'ani@example.com', 'C1', 'Y', 'Y', 'tok-S1')";

const char kSkipMessage[] =
    "database tests need a running MariaDB: set TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and "
    "TEST_DB_PASS (scripts/test does this after `scripts/mariadb-private start DIR PORT`)";

std::optional<Server> ServerFromEnv() {
  Server s{Env("TEST_DB_HOST"), Env("TEST_DB_PORT"), Env("TEST_DB_USER"), Env("TEST_DB_PASS")};
  // An empty password is accepted as long as the variable is set; the other three must not be
  // empty.
  if (s.host.empty() || s.port.empty() || s.user.empty() ||
      std::getenv("TEST_DB_PASS") == nullptr) {
    return std::nullopt;
  }
  return s;
}

std::string SchemaPath() { return ATT_SCHEMA_SQL; }
std::string DemoDataPath() { return ATT_DEMO_SQL; }

TestDatabase::TestDatabase(const Server& server) : server_(server), name_(UniqueName()) {
  mysql_ = mysql_init(nullptr);
  if (mysql_ == nullptr) throw std::runtime_error("mysql_init failed");
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned timeout = 10;
  mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Connects without a database name, because the database is created only after this.
  if (mysql_real_connect(mysql_, server_.host.c_str(), server_.user.c_str(),
                         server_.password.c_str(), nullptr,
                         static_cast<unsigned>(std::stoul(server_.port)), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // The message lives in the handle, so it is copied before the handle is closed.
    std::string text = ErrorText(mysql_);
    mysql_close(mysql_);
    mysql_ = nullptr;
    throw std::runtime_error("cannot connect to the test server: " + text);
  }
  // The name is ours (letters, digits, "_"), never outside input.
  if (att::Err err = RunText(mysql_, "CREATE DATABASE `" + name_ +
                                         "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")) {
    throw std::runtime_error(err->message());
  }
  // Makes the new database the default, so that unqualified table names in the schema and in later
  // statements refer to it.
  if (mysql_select_db(mysql_, name_.c_str()) != 0) throw std::runtime_error(ErrorText(mysql_));
  ExecFile(SchemaPath());
}

TestDatabase::~TestDatabase() {
  if (mysql_ == nullptr) return;
  // The result is dropped because a destructor has no way to report it; IF EXISTS covers a test
  // that has already removed the database.
  RunText(mysql_, "DROP DATABASE IF EXISTS `" + name_ + "`");
  mysql_close(mysql_);
}

std::string TestDatabase::DSN() const {
  return att::database::BuildDSN(server_.user, server_.password, server_.host, server_.port, name_);
}

att::Err TestDatabase::TryExec(std::string_view sql) { return RunText(mysql_, sql); }

void TestDatabase::Exec(std::string_view sql) {
  if (att::Err err = TryExec(sql)) {
    // At most 500 characters of the SQL go into the message; a shorter text is quoted whole.
    throw std::runtime_error(err->message() + "\n  in: " + std::string(sql.substr(0, 500)));
  }
}

void TestDatabase::ExecFile(const std::string& path) {
  if (att::Err err = TryExec(ReadFile(path))) {
    throw std::runtime_error(err->message() + "\n  in file " + path);
  }
}

// Returns the rows of the first result, whereas SqlConn::Run keeps those of the last. A statement
// without a result set gives an empty list.
std::vector<TextRow> TestDatabase::Query(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(ErrorText(mysql_));
  }
  std::vector<TextRow> rows;
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (res == nullptr) {
    if (mysql_field_count(mysql_) != 0) throw std::runtime_error(ErrorText(mysql_));
  } else {
    unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      // All n columns start as nullopt, so a NULL needs no step of its own. Values are copied by
      // length because they may hold zero bytes.
      TextRow r(n);
      for (unsigned i = 0; i < n; ++i) {
        if (row[i] != nullptr) r[i] = std::string(row[i], lengths[i]);
      }
      rows.push_back(std::move(r));
    }
    mysql_free_result(res);
  }
  // Reads and frees any further results so that the connection is ready for the next statement.
  while (mysql_next_result(mysql_) == 0) {
    if (MYSQL_RES* more = mysql_store_result(mysql_)) mysql_free_result(more);
  }
  return rows;
}

std::optional<std::string> TestDatabase::QueryValue(std::string_view sql) {
  std::vector<TextRow> rows = Query(sql);
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

void DBTest::SetUp() {
  std::optional<Server> server = ServerFromEnv();
  // GTEST_SKIP returns from SetUp, so db_ stays null and the test body does not run. TearDown
  // still does, and its reset accepts null.
  if (!server) GTEST_SKIP() << kSkipMessage;
  db_ = std::make_unique<TestDatabase>(*server);
}

void DBTest::TearDown() { db_.reset(); }

std::unique_ptr<att::database::DB> DBTest::OpenPool() {
  att::Result<std::unique_ptr<att::database::DB>> opened = att::database::DB::Open(db_->DSN());
  if (opened.error) throw std::runtime_error(opened.error->message());
  return std::move(*opened.value);
}

}  // namespace att::testdb
