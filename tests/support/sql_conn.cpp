/*
 * Wraps one Connector/C connection and reports failures as message text, with "" meaning success.
 * Open hands out an object only once the connect has succeeded, so Run and Id use the handle
 * without a check, and the destructor closes it. Run does the work; Must turns its message into an
 * exception, and RunSql pairs one Open with one Run on a connection that ends with the call.
 */
#include "tests/support/sql_conn.h"

#include <mysql.h>

#include <cstdlib>
#include <stdexcept>

namespace att::testdb {

std::unique_ptr<SqlConn> SqlConn::Open(const Server& a, const std::string& db, std::string* err) {
  MYSQL* m = mysql_init(nullptr);
  // Without this, Connector/C takes the Unix socket for the host "localhost" and ignores the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = 10;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool off = 0;
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &off);
  mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  if (mysql_real_connect(m, a.host.c_str(), a.user.c_str(), a.password.c_str(),
                         db.empty() ? nullptr : db.c_str(),
                         static_cast<unsigned>(std::atoi(a.port.c_str())), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    if (err) *err = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  mysql_set_character_set(m, "utf8mb4");
  return std::unique_ptr<SqlConn>(new SqlConn(m));
}

SqlConn::~SqlConn() { mysql_close(m_); }

unsigned long SqlConn::Id() { return mysql_thread_id(m_); }

std::string SqlConn::Run(std::string_view sql, std::vector<SqlRow>* rows) {
  if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return mysql_error(m_);
  std::string err;
  do {
    MYSQL_RES* res = mysql_store_result(m_);
    if (res != nullptr) {
      if (rows) {
        // Each result set replaces the one before: "SELECT 1; SELECT 2" leaves only the row "2". A
        // statement without a result set leaves *rows as it was.
        rows->clear();
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
          unsigned long* len = mysql_fetch_lengths(res);
          SqlRow row;
          for (unsigned i = 0; i < n; ++i) {
            if (r[i] == nullptr) {
              row.push_back(std::nullopt);
            } else {
              row.emplace_back(std::string(r[i], len[i]));
            }
          }
          rows->push_back(std::move(row));
        }
      }
      mysql_free_result(res);
    } else if (mysql_field_count(m_) != 0) {
      // No result but a nonzero field count means that rows were due and could not be read; INSERT
      // and the like have a count of 0.
      return mysql_error(m_);
    }
    // 0 means another result follows, -1 that there is none, and a positive value that a later
    // statement failed.
    int next = mysql_next_result(m_);
    if (next > 0) return mysql_error(m_);
    if (next < 0) break;
  } while (true);
  return err;
}

std::vector<SqlRow> SqlConn::Must(std::string_view sql) {
  std::vector<SqlRow> rows;
  std::string err = Run(sql, &rows);
  if (!err.empty()) throw std::runtime_error(err + " in: " + std::string(sql));
  return rows;
}

std::string RunSql(const Server& a, const std::string& db, std::string_view sql,
                   std::vector<SqlRow>* rows) {
  std::string err;
  std::unique_ptr<SqlConn> c = SqlConn::Open(a, db, &err);
  if (!c) return err;
  return c->Run(sql, rows);
}

}  // namespace att::testdb
