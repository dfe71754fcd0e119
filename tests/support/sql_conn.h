// SQL for tests over plain Connector/C connections of their own, outside the server's
// pool: each Open is one new connection (multi-statements allowed, utf8mb4), so a test can
// hold locks, watch the process list or keep talking to a database server that was
// restarted meanwhile.
//
//   std::string err;
//   auto conn = att::testdb::SqlConn::Open(server, db_name, &err);
//   ASSERT_NE(conn, nullptr) << err;
//   auto rows = conn->Must("SELECT COUNT(*) FROM t_transaction");
#ifndef ATT_TESTS_SUPPORT_SQL_CONN_H_
#define ATT_TESTS_SUPPORT_SQL_CONN_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/testdb.h"

typedef struct st_mysql MYSQL;

namespace att::testdb {

using SqlRow = std::vector<std::optional<std::string>>;

// One client connection (multi-statements allowed).
class SqlConn {
 public:
  // nullptr with the reason in *err when the connection fails.
  static std::unique_ptr<SqlConn> Open(const Server& a, const std::string& db, std::string* err);
  ~SqlConn();
  SqlConn(const SqlConn&) = delete;
  SqlConn& operator=(const SqlConn&) = delete;

  // Runs the statements; the rows of the last result set go to *rows. Returns "" on
  // success, else the server's message.
  std::string Run(std::string_view sql, std::vector<SqlRow>* rows = nullptr);
  // Like Run, but a failure throws std::runtime_error.
  std::vector<SqlRow> Must(std::string_view sql);
  unsigned long Id();

 private:
  explicit SqlConn(MYSQL* m) : m_(m) {}
  MYSQL* m_;
};

// Runs SQL on a connection of its own; "" on success.
std::string RunSql(const Server& a, const std::string& db, std::string_view sql,
                   std::vector<SqlRow>* rows = nullptr);

}  // namespace att::testdb

#endif  // ATT_TESTS_SUPPORT_SQL_CONN_H_
