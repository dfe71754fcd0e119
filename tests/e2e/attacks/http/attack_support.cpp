#include "tests/e2e/attacks/http/attack_support.h"

namespace att::e2e::attack {

void HttpAttackTest::TearDown() {
  server_.reset();
  DBTest::TearDown();
}

void HttpAttackTest::StartServer(const Env& env) {
  const testdb::Server& s = db().server();
  std::string yaml = DbConfigYaml(s.user, s.password, s.host, s.port, db().name());
  auto set = [&](const std::string& k, const std::string& v) {
    yaml += k + ": " + YamlQuote(v) + "\n";
  };
  set("tokenExpiration", "60");
  set("secretkey", "http-attack-signing-secret");
  set("privatekey", "missing-key.pem");
  // Relative to the server's working directory, its scratch directory.
  set("document", "document/");
  set("notFoundImage", "missing.png");
  for (const char* key : {"clockInFolder", "clockOutFolder", "cutiFolder", "ijinFolder"}) {
    set(key, "document/");
  }
  server_ = std::make_unique<ServerProcess>(yaml);
  ASSERT_TRUE(server_->Start(env)) << "server did not start: " << server_->Stderr();
  pid_ = server_->pid();
  ASSERT_GT(pid_, 0) << "server process not found";
}

long HttpAttackTest::StatusKib(std::string_view field) const { return ProcStatusKib(pid_, field); }

::testing::AssertionResult HttpAttackTest::Healthy() const {
  if (!ProcessAlive(pid_)) return ::testing::AssertionFailure() << "server process is gone";
  HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
  if (r.status != 200 || r.body != R"({"data":{"__typename":"Query"}})") {
    return ::testing::AssertionFailure() << "health query answered " << r.status << " " << r.body;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace att::e2e::attack
