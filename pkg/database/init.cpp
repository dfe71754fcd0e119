#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace att::database {

DB* Handle = nullptr;

namespace {
// Every pool that Handle ever pointed to. Handle is set once at start in the server; only
// tests connect more than once, and keeping the old pools alive means a pointer read
// before a replacement never dangles.
std::mutex pools_mu;
std::vector<std::unique_ptr<DB>>& Pools() {
  static auto* pools = new std::vector<std::unique_ptr<DB>>();
  return *pools;
}
}  // namespace

att::Err Connect(std::string_view dsn) {
  att::Result<std::unique_ptr<DB>> opened = DB::Open(dsn);
  if (opened.error) return opened.error;
  std::unique_ptr<DB> db = std::move(*opened.value);
  if (att::Err err = db->Ping()) return err;
  std::lock_guard lock(pools_mu);
  Handle = db.get();
  Pools().push_back(std::move(db));
  return std::nullopt;
}

void MustConnect(std::string_view dsn) {
  if (att::Err err = Connect(dsn)) {
    att::log::Print(err->message());
    std::exit(1);
  }
}

void InitDB() {
  const auto& data = att::config::Data;
  std::string user = data.Get("DBuser");
  std::string password = data.Get("DBpass");
  std::string host = data.Get("DBhost");
  std::string port = data.Get("DBport");
  std::string name = data.Get("DBname");
  MustConnect(BuildDSN(user, password, host, port, name));
}

}  // namespace att::database
