// The one connection pool to the attendance database, and the statement log.
//
//   att::database::InitDB();                       // once at start, after config::Load
//   std::string flag;
//   att::Err err = att::database::Handle->QueryRow(
//       "SELECT M_StaffIsLogin FROM m_staff WHERE M_StaffEmail = ?", {email}).Scan(&flag);
//
// Every statement is prepared on the server and executed with its arguments bound; no
// value is ever put into the statement text. Each pooled connection keeps its prepared
// statements keyed by the statement text, so a statement costs one round trip once the
// connection is warm.
//
// Error texts are the ones callers pass on unchanged:
//   - no row for QueryRow:        "sql: no rows in result set" (reported by Scan)
//   - a value that does not fit:  `sql: Scan error on column index 1, name "M_StaffNIP":
//                                  converting NULL to string is unsupported`
//   - server errors:              "Error 1146 (42S02): Table 'att.x' doesn't exist"
//   - client/connection errors:   the client library's own text, e.g.
//                                  "Can't connect to server on '127.0.0.1' (111)"
#ifndef ATT_PKG_DATABASE_DATABASE_H_
#define ATT_PKG_DATABASE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/errors/errors.h"

namespace att::database {

// ---------------------------------------------------------------------------------------
// Arguments and values

// A statement argument. std::monostate is SQL NULL; text is bound as a string, int64_t as
// a BIGINT, double as a DOUBLE, bool as the integer 1 or 0.
using Arg = std::variant<std::monostate, std::string, int64_t, double, bool>;

// A fetched value as the server delivered it: NULL, integers as 64-bit, FLOAT and DOUBLE
// as double, everything else as text (DECIMAL digits, strings and bytes, DATE
// "YYYY-MM-DD", DATETIME/TIMESTAMP "YYYY-MM-DD HH:MM:SS[.ffffff]" with as many fraction
// digits as the column declares, TIME "[-]HH:MM:SS[.ffffff]"). An unsigned BIGINT beyond
// the int64_t range arrives as its decimal text.
using Value = std::variant<std::monostate, std::string, int64_t, double>;

// Argument conversions for callers holding optionals or other integer widths. Used by
// LogSQL's variadic form; handy with QueryRow/Query/Exec as well:
//   db.Exec("UPDATE t SET a = ? WHERE id = ?", {ToArg(maybe_text), ToArg(id)});
inline Arg ToArg(const Arg& a) { return a; }
inline Arg ToArg(std::monostate) { return std::monostate{}; }
inline Arg ToArg(std::nullopt_t) { return std::monostate{}; }
inline Arg ToArg(std::string s) { return Arg(std::move(s)); }
inline Arg ToArg(std::string_view s) { return Arg(std::string(s)); }
inline Arg ToArg(const char* s) { return Arg(std::string(s)); }
inline Arg ToArg(bool b) { return Arg(b); }
inline Arg ToArg(double d) { return Arg(d); }
inline Arg ToArg(float f) { return Arg(static_cast<double>(f)); }
template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Arg
    ToArg(I i) {
  return Arg(static_cast<int64_t>(i));
}
template <typename T>
Arg ToArg(const std::optional<T>& v) {
  return v ? ToArg(*v) : Arg(std::monostate{});
}

// Where Scan may store a column. The optional targets take NULL as "absent"; the plain
// ones refuse NULL with a scan error. Conversions: integers and doubles into text give
// their decimal text; text into int64_t must be base-10 digits with an optional sign and
// fit; text into double must be a decimal or scientific number; a double into int64_t
// must be a whole number written without fraction.
using ScanTarget = std::variant<std::string*, std::optional<std::string>*, int64_t*,
                                std::optional<int64_t>*, double*, std::optional<double>*>;

// ---------------------------------------------------------------------------------------
// Results

// The column names of a result, shared by every result of the same prepared statement.
using ColumnNames = std::shared_ptr<const std::vector<std::string>>;

// Row::Scan and Rows::Scan: the targets as one list for ScanInto.
template <typename Self, typename... T>
att::Err ScanTargets(const Self& self, T*... targets) {
  if constexpr (sizeof...(T) == 0) {
    return self.ScanInto({});
  } else {
    ScanTarget list[] = {ScanTarget(targets)...};
    return self.ScanInto(std::span<const ScanTarget>(list, sizeof...(T)));
  }
}

// The first row of a single-row query, or the error that the query ended with.
class Row {
 public:
  Row() = default;

  // Copies the row's columns into the targets, one per column, in order. Returns the
  // query's error if it failed, "sql: no rows in result set" if it found no row, a scan
  // error if a value does not fit its target (earlier targets keep what they received),
  // or "sql: expected N destination arguments in Scan, not M" on a count mismatch.
  template <typename... T>
  att::Err Scan(T*... targets) const {
    return ScanTargets(*this, targets...);
  }
  att::Err ScanInto(std::span<const ScanTarget> targets) const;

  // The query's own error (no rows is not an error here, only at Scan).
  const att::Err& Err() const { return err_; }

 private:
  friend class DB;
  att::Err err_;
  bool has_row_ = false;
  ColumnNames columns_;
  std::vector<Value> values_;
};

// The rows of a multi-row query. The whole result is fetched before Query returns, so the
// connection is already back in the pool while the caller walks the rows.
//
//   att::database::Rows rows = db.Query(statement, {staff_id, company_id});
//   while (rows.Next()) { if (auto e = rows.Scan(&type, &clock)) { ... } }
//   if (auto e = rows.Err()) { ... }
class Rows {
 public:
  Rows() = default;

  // Moves to the next row; false at the end, after an error or after Close.
  bool Next();

  // Like Row::Scan, for the current row. "sql: Scan called without calling Next" before
  // the first Next or after the last, "sql: Rows are closed" after Close.
  template <typename... T>
  att::Err Scan(T*... targets) const {
    return ScanTargets(*this, targets...);
  }
  att::Err ScanInto(std::span<const ScanTarget> targets) const;

  // The error the query or the fetching ended with, if any. Closing is not an error.
  const att::Err& Err() const { return err_; }

  // Releases the rows. Idempotent; the destructor does it too.
  void Close();

  const std::vector<std::string>& Columns() const;

 private:
  friend class DB;
  att::Err err_;
  bool closed_ = false;
  size_t next_ = 0;  // index of the row that the next Next() moves to
  ColumnNames columns_;
  std::vector<std::vector<Value>> rows_;
};

// ---------------------------------------------------------------------------------------
// Connection string

// The parts of "user:password@tcp(host:port)/dbname?param=value&...".
//
// Parsing follows the classic MySQL DSN rules: the last "/" separates the database name
// (so the password may contain "/"), the last "@" before it ends user:password (so the
// password may contain "@"), the first ":" of that part ends the user. The address part is
// "tcp(host:port)", "unix(/path/to/socket)" or empty (tcp to 127.0.0.1:3306); a tcp
// address without ":" gets port 3306, "host:" keeps an empty port, which is accepted here
// and fails when connecting. Parameters: timeout, readTimeout, writeTimeout (durations
// such as "5s", "500ms", "1m"; default none) and maxAllowedPacket (bytes; default 64 MiB);
// values are %-decoded. Anything else after "?" is an error.
struct DSN {
  std::string user;
  std::string password;
  std::string net;     // "tcp" or "unix"
  std::string host;    // tcp: host name or address, without IPv6 brackets
  std::string port;    // tcp: the port as written, possibly empty
  std::string socket;  // unix: socket path
  std::string dbname;
  unsigned connect_timeout_s = 0;  // 0: none
  unsigned read_timeout_s = 0;
  unsigned write_timeout_s = 0;
  uint64_t max_allowed_packet = 64u << 20;
};

// The parts of `dsn`, or an error starting with "invalid DSN: " that says what is wrong.
att::Result<DSN> ParseDSN(std::string_view dsn);

// The connection string of the configuration, by plain concatenation:
// user ":" password "@tcp(" host ":" port ")/" dbname.
std::string BuildDSN(std::string_view user, std::string_view password, std::string_view host,
                     std::string_view port, std::string_view dbname);

// The database settings of the configuration, as they are written there.
struct ConnectionSettings {
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string dbname;
};

// What the connection string BuildDSN makes of `settings` reads as (ParseDSN), errors
// included. Settings that hold none of the characters the string gives a meaning to (":"
// in the user; "@", ":" in the host or port, or "[" first in the host; "/", "?" in the
// database name) are taken as they are without building the string; the others are read
// through it, so that e.g. "att?x" as the database name still starts parameters.
att::Result<DSN> SettingsDSN(const ConnectionSettings& settings);

// ---------------------------------------------------------------------------------------
// The pool

// Idle connections kept for reuse unless SetMaxIdleConns says otherwise. The server sets
// it to the number of its pool workers, which is where every database call runs, so that
// a steady load never has to reconnect; this default serves other users of the pool
// (tools, tests) that do not.
inline constexpr int kDefaultMaxIdleConns = 64;

// A pool of connections to one database. Safe for concurrent use from any number of
// threads. Connections are opened on demand with no cap; each call takes one connection
// for exactly the duration of the call (or of a OneConnection scope around several calls,
// see below). Before an idle connection is reused its socket is
// checked: a connection that the server closed or killed is dropped and replaced. When
// preparing a statement fails because the connection was lost (nothing has run yet), the
// call is retried once on a fresh connection; an execution that may have run is never
// retried.
//
// Session settings: utf8mb4 with utf8mb4_general_ci, no TLS, no multi-statements, no
// LOCAL INFILE, no client-side time-outs unless the DSN asks for them, a 64 MiB largest
// packet (a statement whose arguments need more is refused by the client).
class DB {
 public:
  // Checks the form of `dsn` and makes a pool; connects to nothing.
  static att::Result<std::unique_ptr<DB>> Open(std::string_view dsn);

  explicit DB(DSN dsn);
  ~DB();  // closes the idle connections; no call may be running
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Takes a connection (opening one if none is idle) and checks that the server answers.
  att::Err Ping();

  // A pool of its own on the same database whose connections give up connecting, and
  // each read and write, after `timeout_s` seconds (a shorter time-out of the DSN stays;
  // 0 keeps the DSN's). For health checks: the pool's connections have no client-side
  // time-outs, so a ping on one of them waits as long as a hung server does, and it would
  // share connections with ordinary calls. Connects to nothing until used.
  std::unique_ptr<DB> WithTimeouts(unsigned timeout_s) const;

  // Runs a statement and keeps its first row; errors surface at Row::Scan.
  Row QueryRow(std::string_view query, const std::vector<Arg>& args = {});

  // Runs a statement and fetches all its rows.
  Rows Query(std::string_view query, const std::vector<Arg>& args = {});

  // Runs a statement whose result is not needed (a result set, if any, is discarded).
  att::Err Exec(std::string_view query, const std::vector<Arg>& args = {});

  // How many idle connections are kept; extra ones are closed when returned. n <= 0
  // keeps none.
  void SetMaxIdleConns(int n);

  // Statements kept prepared per connection; the least recently used one is closed
  // beyond this. Default 256.
  void SetMaxStatementsPerConn(int n);

  struct Stats {
    int open = 0;  // connections that exist, idle or in use
    int idle = 0;
    // Calls that found no idle connection and waited for a new one to be opened (the
    // pool sets no cap, so this is the only wait a caller meets).
    uint64_t waits = 0;
    // Statements that failed (preparing, executing or fetching), since the pool opened.
    uint64_t statement_errors = 0;
  };
  Stats GetStats() const;

 private:
  friend class OneConnection;
  class Conn;
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// While it lives, the statements that the calling thread runs on one pool share a
// connection: the first takes one from the pool as usual, and instead of going back to
// the pool after each statement it stays with this scope until the scope ends. Each
// further statement is spared the pool's lock and the liveness check of an idle
// connection. For the few quick statements of one service call on one thread: the
// connection is held for the scope's whole time, so a scope should not wait on anything
// slow between its statements. A connection that failed is never held. Scopes nest on a
// thread (the outermost one gives the connection back); the pool must outlive the scope.
class OneConnection {
 public:
  OneConnection();
  ~OneConnection();
  OneConnection(const OneConnection&) = delete;
  OneConnection& operator=(const OneConnection&) = delete;
};

// The process-wide pool: unset (nullptr) until InitDB succeeds, then never replaced or
// closed while the process runs.
extern DB* Handle;

// DBuser, DBpass, DBhost, DBport and DBname from the configuration (read in this order).
ConnectionSettings ConfiguredSettings();

// Reads ConfiguredSettings, opens the pool on their SettingsDSN and pings the server. On
// success sets Handle; on failure logs the error text and ends the process with exit
// status 1.
void InitDB();

// InitDB's work for given connection parts, returning the error instead of ending the
// process. On success Handle is set (a previous pool stays alive, so concurrent users of
// the old pointer are safe).
att::Err Connect(DSN dsn);
// The same for a connection string (ParseDSN's errors included).
att::Err Connect(std::string_view dsn);

// Connect, and on failure log the error text and end the process with exit status 1.
void MustConnect(std::string_view dsn);

// ---------------------------------------------------------------------------------------
// Statement log

// The readable form of a statement with its arguments: the statement split at every "?",
// each piece followed by the argument of the same position when there is one (so with
// fewer arguments the remaining "?" vanish, exactly one extra argument comes after the
// last piece, and further ones are ignored). Text is written in double quotes with
// backslash escapes for quotes, backslashes and control characters, NULL as NULL, doubles
// with six decimals, integers in decimal, booleans as true/false.
std::string FormatSQL(std::string_view query, std::span<const Arg> args);

// Writes FormatSQL(query, args) as one log entry; line breaks of the statement are kept.
// Never fails.
void LogSQLArgs(std::string_view query, std::span<const Arg> args);

template <typename... A>
void LogSQL(std::string_view query, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    LogSQLArgs(query, {});
  } else {
    Arg list[] = {ToArg(args)...};
    LogSQLArgs(query, std::span<const Arg>(list, sizeof...(A)));
  }
}

}  // namespace att::database

#endif  // ATT_PKG_DATABASE_DATABASE_H_
