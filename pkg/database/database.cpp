#include "pkg/database/database.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
// After mysql.h: the client library's connection-I/O interface (see WaitInRecv).
#include <ma_pvio.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace att::database {
namespace {

std::once_flag library_once;

// The server's "client was idle too long" error (MariaDB 10.10+), not in every header.
constexpr unsigned kErClientInteractionTimeout = 4031;

bool IsClientCode(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) ||
         (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

// Server errors keep their number and state so that callers and logs can tell them
// apart; client errors (connecting, lost connections, packet limits) are the client's
// own text.
att::Error MakeError(unsigned code, const char* sqlstate, const char* message) {
  if (code == 0) return att::Error("unknown database client error");
  if (IsClientCode(code)) return att::Error(message);
  return att::Error(fmt::format("Error {} ({}): {}", code, sqlstate, message));
}

// Codes after which the connection cannot be used again.
bool IsConnectionLost(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_NET_PACKET_TOO_LARGE:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NET_PACKET_TOO_LARGE:
    case kErClientInteractionTimeout:
      return true;
    default:
      return false;
  }
}

std::string FormatTemporal(const MYSQL_TIME& t, enum_field_types type, unsigned decimals) {
  std::string s;
  auto fraction = [&]() {
    if (decimals == 0 || decimals > 6) return;
    std::string micro = fmt::format("{:06}", t.second_part % 1000000);
    s += '.';
    s.append(micro, 0, decimals);
  };
  switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    case MYSQL_TYPE_TIME:
      s = fmt::format("{}{:02}:{:02}:{:02}", t.neg ? "-" : "", t.day * 24 + t.hour, t.minute,
                      t.second);
      fraction();
      return s;
    default:
      s = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
      fraction();
      return s;
  }
}

// Answers of the database are awaited inside recv(). The client library reads every
// answer with recv(MSG_DONTWAIT) and, when the answer has not arrived yet (nearly always,
// since it was just asked for), waits in poll() and reads again: three system calls and a
// poll set-up per statement where one blocking recv() does the same wait. Its sockets stay
// in blocking mode (the flag is passed per call), so the connection's read method is
// replaced by one that calls recv() without the flag; everything else the library does
// with the connection is unchanged. Only plain sockets without a read time-out are
// switched (a time-out needs the library's poll, and so would an encrypted connection);
// a socket found in non-blocking mode, or any other surprise, falls back to the library's
// own read.
struct WaitingRead {
  std::once_flag once;
  const PVIO_METHODS* library = nullptr;  // the methods the first connection came with
  PVIO_METHODS methods{};                 // the same with `read` replaced
};
WaitingRead waiting_read;

ssize_t ReadWaitingInRecv(MARIADB_PVIO* pvio, uchar* buffer, size_t length) {
  my_socket fd = -1;
  if (pvio->timeout[PVIO_READ_TIMEOUT] <= 0 && !waiting_read.library->get_handle(pvio, &fd) &&
      fd >= 0) {
    while (true) {
      const ssize_t n = ::recv(fd, buffer, length, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
      break;  // a non-blocking socket after all: the library waits
    }
  }
  return waiting_read.library->read(pvio, buffer, length);
}

void WaitInRecv(MYSQL* mysql) {
  MARIADB_PVIO* pvio = mysql->net.pvio;
  if (pvio == nullptr || pvio->methods == nullptr || pvio->ctls != nullptr) return;
  if (pvio->type != PVIO_TYPE_SOCKET && pvio->type != PVIO_TYPE_UNIXSOCKET) return;
  if (pvio->timeout[PVIO_READ_TIMEOUT] > 0) return;
  std::call_once(waiting_read.once, [pvio] {
    if (pvio->methods->read == nullptr || pvio->methods->get_handle == nullptr) return;
    waiting_read.methods = *pvio->methods;
    waiting_read.methods.read = ReadWaitingInRecv;
    waiting_read.library = pvio->methods;
  });
  if (waiting_read.library == pvio->methods) pvio->methods = &waiting_read.methods;
}

// What a statement's result goes into.
struct Collector {
  bool first_only = false;
  bool discard = false;  // Exec: drain and drop
  ColumnNames columns;
  std::vector<std::vector<Value>> rows;  // not first_only
  bool has_first = false;                // first_only
  std::vector<Value> first;
};

// The buffers one execution binds its arguments and result columns to. Each connection
// keeps one set, so that a warm connection runs a statement without allocating them.
struct ArgBuffers {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<unsigned long> lengths;
};

enum class Kind { kInt, kDouble, kTemporal, kText };

struct ResultColumn {
  Kind kind = Kind::kText;
  int64_t i = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string text;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

struct ResultBuffers {
  std::vector<ResultColumn> columns;
  std::vector<MYSQL_BIND> binds;

  // A text buffer beyond this is given back after its result, so that one large value
  // does not stay allocated with the connection.
  static constexpr size_t kKeptText = 64 << 10;
  void TrimLarge() {
    for (ResultColumn& c : columns) {
      if (c.text.capacity() > kKeptText) std::string().swap(c.text);
    }
  }
};

}  // namespace

// One connection and the statements prepared on it. Used by one caller at a time.
class DB::Conn {
 public:
  explicit Conn(MYSQL* mysql) : mysql_(mysql) {}
  ~Conn() {
    for (auto& [text, prepared] : lru_) mysql_stmt_close(prepared.stmt);
    mysql_close(mysql_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  MYSQL* mysql() const { return mysql_; }
  bool broken() const { return broken_; }
  void MarkBroken() { broken_ = true; }

  // An idle connection has nothing to read: readable means the server closed it (or
  // sent an error such as "connection killed" before closing), so it must not be used.
  bool LooksAlive() const {
    if (broken_) return false;
    my_socket fd = mysql_get_socket(mysql_);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0;
  }

  // A statement prepared on this connection, with the column names of its last result.
  struct Prepared {
    MYSQL_STMT* stmt = nullptr;
    ColumnNames columns;
  };

  // The statement prepared for `query` on this connection, preparing it on first use.
  // On failure returns nullptr with the error and its code.
  Prepared* Prepare(std::string_view query, size_t max_statements, att::Err* err, unsigned* code) {
    auto it = by_text_.find(query);
    if (it != by_text_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return &it->second->second;
    }
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (stmt == nullptr) {
      *code = mysql_errno(mysql_);
      *err = MakeError(*code, mysql_sqlstate(mysql_), mysql_error(mysql_));
      return nullptr;
    }
    if (mysql_stmt_prepare(stmt, query.data(), query.size()) != 0) {
      *code = mysql_stmt_errno(stmt);
      *err = MakeError(*code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
      mysql_stmt_close(stmt);
      return nullptr;
    }
    my_bool update_max = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    lru_.emplace_front(std::string(query), Prepared{stmt, nullptr});
    by_text_.emplace(lru_.front().first, lru_.begin());
    while (lru_.size() > std::max<size_t>(max_statements, 1)) {
      by_text_.erase(lru_.back().first);
      mysql_stmt_close(lru_.back().second.stmt);
      lru_.pop_back();
    }
    return &lru_.front().second;
  }

  // Drops a statement whose state is no longer trusted.
  void Forget(std::string_view query) {
    auto it = by_text_.find(query);
    if (it == by_text_.end()) return;
    MYSQL_STMT* stmt = it->second->second.stmt;
    lru_.erase(it->second);
    by_text_.erase(it);
    mysql_stmt_close(stmt);
  }

  ArgBuffers& args() { return args_; }
  ResultBuffers& results() { return results_; }

 private:
  using Entry = std::pair<std::string, Prepared>;
  MYSQL* mysql_;
  bool broken_ = false;
  // Most recently used first; by_text_ keys view the strings stored in lru_.
  std::list<Entry> lru_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;
  ArgBuffers args_;
  ResultBuffers results_;
};

struct DB::Shared {
  DSN dsn;
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Conn>> idle;  // most recently returned last
  int open = 0;
  int max_idle = kDefaultMaxIdleConns;
  std::atomic<int> max_statements{256};
  std::atomic<uint64_t> waits{0};
  std::atomic<uint64_t> statement_errors{0};

  // A fresh connection, or the error of connecting.
  std::unique_ptr<Conn> Connect(att::Err* err) {
    std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
    unsigned port = 0;
    if (dsn.net == "tcp") {
      std::string address = dsn.host + ":" + dsn.port;
      if (dsn.port.empty()) {
        *err = att::Error("cannot connect to " + address + ": the address has no port number");
        return nullptr;
      }
      auto [ptr, ec] = std::from_chars(dsn.port.data(), dsn.port.data() + dsn.port.size(), port);
      if (ec != std::errc() || ptr != dsn.port.data() + dsn.port.size() || port == 0 ||
          port > 65535) {
        *err = att::Error("cannot connect to " + address + ": invalid port \"" + dsn.port + "\"");
        return nullptr;
      }
    }
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) {
      *err = att::Error("database client: out of memory");
      return nullptr;
    }
    unsigned protocol = dsn.net == "tcp" ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    my_bool off = 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &off);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
    unsigned no_infile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
    size_t packet = dsn.max_allowed_packet;
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
    if (dsn.connect_timeout_s > 0) {
      mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &dsn.connect_timeout_s);
    }
    if (dsn.read_timeout_s > 0) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &dsn.read_timeout_s);
    if (dsn.write_timeout_s > 0) {
      mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &dsn.write_timeout_s);
    }
    const char* host =
        dsn.net == "tcp" ? (dsn.host.empty() ? "localhost" : dsn.host.c_str()) : "localhost";
    const char* socket = dsn.net == "unix" ? dsn.socket.c_str() : nullptr;
    const char* db = dsn.dbname.empty() ? nullptr : dsn.dbname.c_str();
    if (mysql_real_connect(m, host, dsn.user.c_str(), dsn.password.c_str(), db, port, socket, 0) ==
        nullptr) {
      *err = MakeError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
      mysql_close(m);
      return nullptr;
    }
    WaitInRecv(m);
    return std::make_unique<Conn>(m);
  }

  // The connection a OneConnection scope on this thread holds between statements.
  struct Held {
    int depth = 0;  // open scopes
    Shared* owner = nullptr;
    std::unique_ptr<Conn> conn;
  };
  static Held& ThreadHeld() {
    thread_local Held held;
    return held;
  }

  // The connection this thread's scope holds, else an idle connection that still looks
  // alive, or a new one. `fresh` skips the held and the idle ones.
  // The liveness check (a poll) runs outside the lock: every statement takes a connection,
  // and a system call under the pool's one lock made the workers queue behind each other.
  std::unique_ptr<Conn> Take(bool fresh, att::Err* err) {
    Held& held = ThreadHeld();
    if (!fresh && held.conn != nullptr && held.owner == this) {
      held.owner = nullptr;
      return std::move(held.conn);  // used by this thread a moment ago
    }
    std::unique_lock lock(mu);
    while (!fresh && !idle.empty()) {
      std::unique_ptr<Conn> c = std::move(idle.back());
      idle.pop_back();
      lock.unlock();
      if (c->LooksAlive()) return c;
      c.reset();  // closing may touch the network: not under the lock
      lock.lock();
      --open;
    }
    ++open;
    lock.unlock();
    waits.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<Conn> c = Connect(err);
    if (c == nullptr) {
      lock.lock();
      --open;
    }
    return c;
  }

  // Back to this thread's scope, if one is open and holds none, else to the pool.
  void Put(std::unique_ptr<Conn> c) {
    if (c == nullptr) return;
    Held& held = ThreadHeld();
    if (held.depth > 0 && held.conn == nullptr && !c->broken()) {
      held.owner = this;
      held.conn = std::move(c);
      return;
    }
    Release(std::move(c));
  }

  void Release(std::unique_ptr<Conn> c) {
    std::unique_lock lock(mu);
    if (!c->broken() && static_cast<int>(idle.size()) < max_idle) {
      idle.push_back(std::move(c));
      return;
    }
    --open;
    lock.unlock();
    c.reset();
  }

  att::Err Run(std::string_view query, const std::vector<Arg>& args, Collector* out);
};

namespace {

// Binds the arguments; storage lives in `buffers` until execution.
void BindArgs(const std::vector<Arg>& args, ArgBuffers* buffers) {
  const size_t n = args.size();
  buffers->binds.assign(n, MYSQL_BIND{});
  buffers->ints.assign(n, 0);
  buffers->doubles.assign(n, 0);
  buffers->lengths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = buffers->binds[i];
    const Arg& a = args[i];
    if (std::holds_alternative<std::monostate>(a)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* s = std::get_if<std::string>(&a)) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s->data());
      b.buffer_length = s->size();
      buffers->lengths[i] = s->size();
      b.length = &buffers->lengths[i];
    } else if (auto* v = std::get_if<int64_t>(&a)) {
      buffers->ints[i] = *v;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &buffers->ints[i];
    } else if (auto* d = std::get_if<double>(&a)) {
      buffers->doubles[i] = *d;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &buffers->doubles[i];
    } else {
      buffers->ints[i] = std::get<bool>(a) ? 1 : 0;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &buffers->ints[i];
    }
  }
}

Kind KindOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return Kind::kInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Kind::kDouble;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return Kind::kTemporal;
    default:
      return Kind::kText;
  }
}

// The column names of `fields`: `cached` when it still names them (a prepared statement's
// columns change only when a table it reads is altered), else a new list.
ColumnNames NamesOf(const MYSQL_FIELD* fields, unsigned n, const ColumnNames& cached) {
  if (cached != nullptr && cached->size() == n) {
    bool same = true;
    for (unsigned i = 0; i < n && same; ++i) {
      same =
          std::string_view((*cached)[i]) == std::string_view(fields[i].name, fields[i].name_length);
    }
    if (same) return cached;
  }
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(n);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

// Fetches every row of an executed statement into `out`, through the connection's result
// buffers; `names` keeps the column names for the statement's next execution. The
// statement's result must be freed by the caller. Returns the error and its code on failure.
att::Err FetchAll(MYSQL_STMT* stmt, MYSQL_RES* meta, ColumnNames* names, ResultBuffers* buffers,
                  Collector* out, unsigned* code) {
  auto fail = [&]() -> att::Err {
    *code = mysql_stmt_errno(stmt);
    return MakeError(*code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  };
  if (mysql_stmt_store_result(stmt) != 0) return fail();
  if (out->discard) return std::nullopt;

  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  *names = NamesOf(fields, n, *names);
  out->columns = *names;

  struct Trim {
    ResultBuffers* buffers;
    ~Trim() { buffers->TrimLarge(); }
  } trim{buffers};
  std::vector<ResultColumn>& cols = buffers->columns;
  std::vector<MYSQL_BIND>& binds = buffers->binds;
  cols.resize(n);
  binds.assign(n, MYSQL_BIND{});
  for (unsigned i = 0; i < n; ++i) {
    ResultColumn& c = cols[i];
    MYSQL_BIND& b = binds[i];
    c.kind = KindOf(fields[i].type);
    c.length = 0;
    c.is_null = 0;
    c.error = 0;
    b.is_null = &c.is_null;
    b.length = &c.length;
    b.error = &c.error;
    switch (c.kind) {
      case Kind::kInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i;
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        break;
      case Kind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.d;
        break;
      case Kind::kTemporal:
        b.buffer_type = fields[i].type;
        b.buffer = &c.t;
        b.buffer_length = sizeof(c.t);
        break;
      case Kind::kText:
        c.text.resize(std::max<unsigned long>(fields[i].max_length, 1));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.text.data();
        b.buffer_length = c.text.size();
        break;
    }
  }
  if (n > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) return fail();

  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return fail();
    if (out->first_only && out->has_first) continue;  // drained, not kept
    std::vector<Value> row(n);
    for (unsigned i = 0; i < n; ++i) {
      ResultColumn& c = cols[i];
      if (c.is_null) continue;
      switch (c.kind) {
        case Kind::kInt:
          if (binds[i].is_unsigned && static_cast<uint64_t>(c.i) > INT64_MAX) {
            row[i] = std::to_string(static_cast<uint64_t>(c.i));
          } else {
            row[i] = c.i;
          }
          break;
        case Kind::kDouble:
          row[i] = c.d;
          break;
        case Kind::kTemporal:
          row[i] = FormatTemporal(c.t, fields[i].type, fields[i].decimals);
          break;
        case Kind::kText:
          if (c.length > binds[i].buffer_length) {
            // Longer than the stored maximum said: fetch the whole value.
            std::string whole(c.length, '\0');
            MYSQL_BIND one{};
            unsigned long length = 0;
            one.buffer_type = MYSQL_TYPE_STRING;
            one.buffer = whole.data();
            one.buffer_length = whole.size();
            one.length = &length;
            if (mysql_stmt_fetch_column(stmt, &one, i, 0) != 0) return fail();
            row[i] = std::move(whole);
          } else {
            row[i] = std::string(c.text.data(), c.length);
          }
          break;
      }
    }
    if (out->first_only) {
      out->first = std::move(row);
      out->has_first = true;
    } else {
      out->rows.push_back(std::move(row));
    }
  }
  return std::nullopt;
}

}  // namespace

att::Err DB::Shared::Run(std::string_view query, const std::vector<Arg>& args, Collector* out) {
  for (int attempt = 0;; ++attempt) {
    att::Err err;
    std::unique_ptr<Conn> conn = Take(/*fresh=*/attempt > 0, &err);
    if (conn == nullptr) return err;

    unsigned code = 0;
    Conn::Prepared* prepared =
        conn->Prepare(query, static_cast<size_t>(max_statements.load()), &err, &code);
    if (prepared == nullptr) {
      if (IsConnectionLost(code)) {
        conn->MarkBroken();
        Put(std::move(conn));
        if (attempt == 0) continue;  // nothing has run yet
        return err;
      }
      Put(std::move(conn));
      return err;
    }

    MYSQL_STMT* stmt = prepared->stmt;
    const unsigned expected = mysql_stmt_param_count(stmt);
    if (expected != args.size()) {
      Put(std::move(conn));
      return att::Error(fmt::format("sql: expected {} arguments, got {}", expected, args.size()));
    }
    ArgBuffers& bound = conn->args();
    BindArgs(args, &bound);
    auto stmt_error = [&]() {
      code = mysql_stmt_errno(stmt);
      return MakeError(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
    };
    if (!bound.binds.empty() && mysql_stmt_bind_param(stmt, bound.binds.data()) != 0) {
      err = stmt_error();
      conn->Forget(query);
      Put(std::move(conn));
      return err;
    }
    if (mysql_stmt_execute(stmt) != 0) {
      err = stmt_error();
      if (IsConnectionLost(code)) {
        conn->MarkBroken();
      } else if (code == ER_NEED_REPREPARE) {
        // Refused before running because a table changed: safe to prepare again.
        conn->Forget(query);
        if (attempt == 0) {
          Put(std::move(conn));
          continue;
        }
      }
      Put(std::move(conn));
      return err;
    }

    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (meta != nullptr) {
      err = FetchAll(stmt, meta, &prepared->columns, &conn->results(), out, &code);
      mysql_free_result(meta);
      if (err) {
        if (IsConnectionLost(code)) {
          conn->MarkBroken();
        } else {
          conn->Forget(query);
        }
        Put(std::move(conn));
        return err;
      }
    } else if (mysql_stmt_errno(stmt) != 0) {
      err = stmt_error();
      if (IsConnectionLost(code)) conn->MarkBroken();
      Put(std::move(conn));
      return err;
    }
    mysql_stmt_free_result(stmt);
    Put(std::move(conn));
    return std::nullopt;
  }
}

OneConnection::OneConnection() { ++DB::Shared::ThreadHeld().depth; }

OneConnection::~OneConnection() {
  DB::Shared::Held& held = DB::Shared::ThreadHeld();
  if (--held.depth > 0 || held.conn == nullptr) return;
  DB::Shared* owner = held.owner;
  held.owner = nullptr;
  owner->Release(std::move(held.conn));
}

att::Result<std::unique_ptr<DB>> DB::Open(std::string_view dsn) {
  att::Result<DSN> parsed = ParseDSN(dsn);
  if (parsed.error) return {std::nullopt, parsed.error};
  return {std::make_unique<DB>(std::move(*parsed.value)), std::nullopt};
}

DB::DB(DSN dsn) : shared_(std::make_unique<Shared>()) { shared_->dsn = std::move(dsn); }

DB::~DB() = default;

att::Err DB::Ping() {
  att::Err err;
  std::unique_ptr<Conn> conn = shared_->Take(false, &err);
  if (conn == nullptr) return err;
  if (mysql_ping(conn->mysql()) != 0) {
    unsigned code = mysql_errno(conn->mysql());
    err = MakeError(code, mysql_sqlstate(conn->mysql()), mysql_error(conn->mysql()));
    conn->MarkBroken();
  }
  shared_->Put(std::move(conn));
  return err;
}

std::unique_ptr<DB> DB::WithTimeouts(unsigned timeout_s) const {
  DSN dsn = shared_->dsn;
  auto bound = [timeout_s](unsigned& t) {
    if (timeout_s > 0 && (t == 0 || t > timeout_s)) t = timeout_s;
  };
  bound(dsn.connect_timeout_s);
  bound(dsn.read_timeout_s);
  bound(dsn.write_timeout_s);
  return std::make_unique<DB>(std::move(dsn));
}

Row DB::QueryRow(std::string_view query, const std::vector<Arg>& args) {
  Collector c;
  c.first_only = true;
  Row row;
  row.err_ = shared_->Run(query, args, &c);
  if (row.err_) shared_->statement_errors.fetch_add(1, std::memory_order_relaxed);
  if (!row.err_ && c.has_first) {
    row.has_row_ = true;
    row.columns_ = std::move(c.columns);
    row.values_ = std::move(c.first);
  }
  return row;
}

Rows DB::Query(std::string_view query, const std::vector<Arg>& args) {
  Collector c;
  Rows rows;
  rows.err_ = shared_->Run(query, args, &c);
  if (rows.err_) shared_->statement_errors.fetch_add(1, std::memory_order_relaxed);
  if (!rows.err_) {
    rows.columns_ = std::move(c.columns);
    rows.rows_ = std::move(c.rows);
  }
  return rows;
}

att::Err DB::Exec(std::string_view query, const std::vector<Arg>& args) {
  Collector c;
  c.discard = true;
  att::Err err = shared_->Run(query, args, &c);
  if (err) shared_->statement_errors.fetch_add(1, std::memory_order_relaxed);
  return err;
}

void DB::SetMaxIdleConns(int n) {
  std::vector<std::unique_ptr<Conn>> surplus;
  {
    std::lock_guard lock(shared_->mu);
    shared_->max_idle = std::max(n, 0);
    while (static_cast<int>(shared_->idle.size()) > shared_->max_idle) {
      surplus.push_back(std::move(shared_->idle.front()));
      shared_->idle.erase(shared_->idle.begin());
      --shared_->open;
    }
  }
}

void DB::SetMaxStatementsPerConn(int n) { shared_->max_statements = std::max(n, 1); }

DB::Stats DB::GetStats() const {
  std::lock_guard lock(shared_->mu);
  return Stats{shared_->open, static_cast<int>(shared_->idle.size()),
               shared_->waits.load(std::memory_order_relaxed),
               shared_->statement_errors.load(std::memory_order_relaxed)};
}

}  // namespace att::database
