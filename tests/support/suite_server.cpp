/*
 * Holds a server process and its database for a whole suite. Start keeps a failed database setup
 * or server start as text, and CheckReady turns that text into a failed assertion in each test
 * that calls it. Start begins with Stop, so a second call works on a new database.
 */
#include "tests/support/suite_server.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <utility>

namespace att::e2e {

void SuiteServer::Start(const std::string& extra_config, EnvList env) {
  Stop();
  std::optional<testdb::Server> s = testdb::ServerFromEnv();
  if (!s) return;
  try {
    db_ = std::make_unique<testdb::TestDatabase>(*s);
  } catch (const std::exception& e) {
    failure_ = std::string("test database: ") + e.what();
    return;
  }
  server_ = std::make_unique<ServerProcess>(
      DbConfigYaml(s->user, s->password, s->host, s->port, db_->name()) + extra_config);
  if (!server_->Start(std::move(env))) {
    failure_ = "server did not start:\n" + server_->Stderr();
  }
}

void SuiteServer::Stop() {
  // The server ends first because it uses the database dropped next.
  server_.reset();
  db_.reset();
  failure_.clear();
}

void SuiteServer::CheckReady() const {
  if (!testdb::ServerFromEnv()) GTEST_SKIP() << testdb::kSkipMessage;
  ASSERT_TRUE(failure_.empty()) << failure_;
  ASSERT_TRUE(server_ && server_->running()) << (server_ ? server_->Stderr() : "no server");
}

}  // namespace att::e2e
