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

att::Err Connect(DSN dsn) {
  auto db = std::make_unique<DB>(std::move(dsn));
  if (att::Err err = db->Ping()) return err;
  std::lock_guard lock(pools_mu);
  Handle = db.get();
  Pools().push_back(std::move(db));
  return std::nullopt;
}

att::Err Connect(std::string_view dsn) {
  att::Result<DSN> parsed = ParseDSN(dsn);
  if (parsed.error) return parsed.error;
  return Connect(std::move(*parsed.value));
}

namespace {
void ExitOn(const att::Err& err) {
  if (!err) return;
  att::log::Print(err->message());
  std::exit(1);
}
}  // namespace

void MustConnect(std::string_view dsn) { ExitOn(Connect(dsn)); }

ConnectionSettings ConfiguredSettings() {
  const auto& data = att::config::Data;
  ConnectionSettings s;
  s.user = data.Get("DBuser");
  s.password = data.Get("DBpass");
  s.host = data.Get("DBhost");
  s.port = data.Get("DBport");
  s.dbname = data.Get("DBname");
  return s;
}

void InitDB() {
  att::Result<DSN> dsn = SettingsDSN(ConfiguredSettings());
  ExitOn(dsn.error);
  ExitOn(Connect(std::move(*dsn.value)));
}

}  // namespace att::database
