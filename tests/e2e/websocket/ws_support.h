// Shared pieces of the WebSocket suites: a server process on a fresh database, and
// helpers that read a conversation message by message.
#ifndef ATT_TESTS_E2E_WEBSOCKET_WS_SUPPORT_H_
#define ATT_TESTS_E2E_WEBSOCKET_WS_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"
#include "tests/support/ws_client.h"

namespace att::e2e {

// One server process per test, on the test's own database.
class WsServerTest : public testdb::DBTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  ServerProcess& server() { return *server_; }
  int port() { return server_->port(); }

 private:
  std::unique_ptr<ServerProcess> server_;
};

// The next event, expected to be a text message equal to `want` (compared as text:
// the member order is part of the message form).
::testing::AssertionResult NextIs(WsClient& c, std::string_view want,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The next event, expected to be the server's close frame.
::testing::AssertionResult NextIsClose(WsClient& c, int code, std::string_view reason);
// Nothing arrives within `quiet`.
::testing::AssertionResult NothingWithin(WsClient& c, std::chrono::milliseconds quiet);
// The connection ends without a close frame (the TCP connection is closed).
::testing::AssertionResult NextIsDrop(WsClient& c);

// Connects with `protocols`, sends connection_init and reads the acknowledgement (and
// the first keep-alive in graphql-ws).
::testing::AssertionResult ConnectAndInit(WsClient& c, int port, std::string_view protocols);

// A start (graphql-ws) or subscribe (graphql-transport-ws) message.
std::string StartMessage(std::string_view protocols, std::string_view id, std::string_view payload);

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_WEBSOCKET_WS_SUPPORT_H_
