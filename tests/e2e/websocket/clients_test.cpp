// Two published JavaScript clients hold real conversations with the server process:
// graphql-ws (subprotocol graphql-transport-ws) and subscriptions-transport-ws
// (subprotocol graphql-ws), each running a query and a mutation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/websocket/ws_support.h"

namespace att::e2e {
namespace {

using WebSocketClients = WsServerTest;

int RunScript(const std::string& script, int port) {
  std::string cmd = std::string("sh '") + WS_SCRIPT_DIR + "/run_node.sh' '" + WS_NODE + "' '" +
                    WS_SCRIPT_DIR + "/" + script + "' " + std::to_string(port);
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(WebSocketClients, GraphqlWsClientRunsAQueryAndAMutation) {
  EXPECT_EQ(RunScript("client_graphql_ws.js", port()), 0) << server().Stderr();
}

TEST_F(WebSocketClients, SubscriptionsTransportWsClientRunsAQueryAndAMutation) {
  EXPECT_EQ(RunScript("client_subscriptions_transport_ws.js", port()), 0) << server().Stderr();
}

}  // namespace
}  // namespace att::e2e
