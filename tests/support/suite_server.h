// One server process shared by the tests of a suite, on a fresh database of the TEST_DB_*
// server: started in SetUpTestSuite, checked in each test's SetUp, stopped (and its
// database dropped) in TearDownTestSuite. Tests of one suite must not depend on each
// other's rows or cache contents.
//
//   static SuiteServer suite;
//   static void SetUpTestSuite() { suite.Start("secretkey: \"s\"\n"); }
//   static void TearDownTestSuite() { suite.Stop(); }
//   void SetUp() override { suite.CheckReady(); }
#ifndef ATT_TESTS_SUPPORT_SUITE_SERVER_H_
#define ATT_TESTS_SUPPORT_SUITE_SERVER_H_

#include <memory>
#include <string>

#include "tests/support/server_process.h"
#include "tests/support/testdb.h"

namespace att::e2e {

class SuiteServer {
 public:
  // Makes the database and starts the server with its database lines plus `extra_config`
  // as config.yaml and `env` added to its environment. Without TEST_DB_* nothing starts;
  // a failure is kept for CheckReady.
  void Start(const std::string& extra_config = "", EnvList env = {});
  void Stop();

  // For a test's SetUp: skips the test without TEST_DB_*, fails it when the server did
  // not start or has gone.
  void CheckReady() const;

  // Whether a server process was made (it may have failed to start or ended since).
  bool started() const { return server_ != nullptr; }
  ServerProcess& server() const { return *server_; }
  testdb::TestDatabase& db() const { return *db_; }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<testdb::TestDatabase> db_;
  std::unique_ptr<ServerProcess> server_;
  std::string failure_;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_SUITE_SERVER_H_
