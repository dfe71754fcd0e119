// Support for the attacks on the HTTP server's budgets: one server process per test on the
// test's own fresh database, its memory figures from /proc, and a raw connection for
// requests that an ordinary client would never send (stalled bodies, heads alone,
// thousands of idle connections): RawConnection, re-exported here.
#ifndef ATT_TESTS_E2E_ATTACKS_HTTP_ATTACK_SUPPORT_H_
#define ATT_TESTS_E2E_ATTACKS_HTTP_ATTACK_SUPPORT_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/proc_status.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"

namespace att::e2e::attack {

using Env = std::vector<std::pair<std::string, std::string>>;

class HttpAttackTest : public testdb::DBTest {
 protected:
  void TearDown() override;

  // Starts the server on this test's database with `env` added to its environment; fails
  // the test when it does not come up.
  void StartServer(const Env& env = {});

  ServerProcess& server() { return *server_; }
  int port() const { return server_->port(); }
  pid_t pid() const { return pid_; }
  // Scratch directory of the server (ends in "/"): selfies go to document/ below it.
  std::string work() const { return server_->dir() + "/"; }

  // A "VmHWM" or "VmRSS" value of the server's /proc status, in KiB (-1 when unreadable).
  long StatusKib(std::string_view field) const;
  // The server process still runs and answers { __typename }.
  ::testing::AssertionResult Healthy() const;

 private:
  std::unique_ptr<ServerProcess> server_;
  pid_t pid_ = -1;
};

}  // namespace att::e2e::attack

#endif  // ATT_TESTS_E2E_ATTACKS_HTTP_ATTACK_SUPPORT_H_
