// Shared pieces of the endpoint end-to-end suites: one server per suite on a fresh
// database, and readers for the JSON replies of /query.
#ifndef ATT_TESTS_E2E_ENDPOINT_ENDPOINT_SUPPORT_H_
#define ATT_TESTS_E2E_ENDPOINT_ENDPOINT_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/graphql/json/json.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/suite_server.h"
#include "tests/support/testdb.h"

namespace att::e2e {

// A fixture whose tests share one running server (and its database). Tests of one suite
// must not depend on each other's cache contents.
class SharedServerTest : public ::testing::Test {
 public:
  // Starts the suite's server; `env` is added to its environment and `extra_config`
  // (YAML lines) to its config.yaml.
  static void StartServer(std::vector<std::pair<std::string, std::string>> env = {},
                          const std::string& extra_config = "");
  static void StopServer();

 protected:
  void SetUp() override;

  static ServerProcess& server() { return suite_.server(); }
  static int port() { return suite_.port(); }

 private:
  static SuiteServer suite_;
};

// The reply body as JSON; a failed assertion when it is no JSON document.
graphql::json::Value BodyJson(const HttpResponse& r);

// The reply of a failure: `status`, a body with data null and exactly one error with
// `message` (and, when not empty, extensions.code `code`), and, when `json_type`, the
// "Content-Type" "application/json".
::testing::AssertionResult IsSingleError(const HttpResponse& r, int status,
                                         std::string_view message, std::string_view code = "",
                                         bool json_type = true);

// The "extensions"."code" of an error object, "" when absent.
std::string ErrorCode(const graphql::json::Value& error);

// Form-encodes a text for a URL query string.
std::string UrlEncode(std::string_view s);

// GET /query with the given parameters (form-encoded here).
HttpResponse GetQuery(int port, const std::vector<std::pair<std::string, std::string>>& params,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

// A HEAD request: only the head of the reply is read (a Content-Length there announces a
// body that never comes).
HttpResponse HeadRequest(int port, std::string_view target);

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_ENDPOINT_ENDPOINT_SUPPORT_H_
