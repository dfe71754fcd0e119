/*
 * Runs a server process around each test and turns WebSocket events into gtest results. Each
 * Next-style check takes one event from the client, so calls must follow the expected message
 * order; a mismatched event is not put back.
 */
#include "tests/e2e/websocket/ws_support.h"

namespace att::e2e {

void WsServerTest::SetUp() {
  DBTest::SetUp();
  // A skip in the base SetUp returns only from that function, so without this check a skipped test
  // would still start a server.
  if (IsSkipped()) return;
  const testdb::Server& s = db().server();
  server_ = std::make_unique<ServerProcess>(
      DbConfigYaml(s.user, s.password, s.host, s.port, db().name()));
  ASSERT_TRUE(server_->Start()) << server_->Stderr();
}

void WsServerTest::TearDown() {
  // The server goes before the base fixture tears down its database; after a skip the pointer is
  // null and reset does nothing.
  server_.reset();
  DBTest::TearDown();
}

::testing::AssertionResult NextIs(WsClient& c, std::string_view want,
                                  std::chrono::milliseconds timeout) {
  WsEvent e = c.Next(timeout);
  if (e.type == WsEvent::kText && e.text == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want text " << want << ", got " << Describe(e);
}

::testing::AssertionResult NextIsClose(WsClient& c, int code, std::string_view reason) {
  WsEvent e = c.Next();
  if (e.type == WsEvent::kClose && e.code == code && e.text == reason) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "want close " << code << " \"" << reason << "\", got " << Describe(e);
}

::testing::AssertionResult NothingWithin(WsClient& c, std::chrono::milliseconds quiet) {
  WsEvent e = c.Next(quiet);
  // Only a timeout passes: a close or a drop within the period fails too.
  if (e.type == WsEvent::kTimeout) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want nothing, got " << Describe(e);
}

::testing::AssertionResult NextIsDrop(WsClient& c) {
  WsEvent e = c.Next();
  if (e.type == WsEvent::kDropped) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want the connection dropped, got " << Describe(e);
}

::testing::AssertionResult ConnectAndInit(WsClient& c, int port, std::string_view protocols) {
  if (!c.Connect(port, protocols)) {
    return ::testing::AssertionFailure() << "handshake failed: " << c.error();
  }
  if (!c.SendText(R"({"type":"connection_init"})")) {
    return ::testing::AssertionFailure() << "cannot send connection_init";
  }
  if (auto r = NextIs(c, R"({"type":"connection_ack"})"); !r) return r;
  // The whole string is compared, so a list of protocols or an empty one also expects "ka" after
  // the acknowledgement.
  if (protocols != "graphql-transport-ws") {
    if (auto r = NextIs(c, R"({"type":"ka"})"); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

std::string StartMessage(std::string_view protocols, std::string_view id,
                         std::string_view payload) {
  std::string type = protocols == "graphql-transport-ws" ? "subscribe" : "start";
  // Nothing is escaped: `payload` must already be JSON. "graphql-ws", "1" and "{}" give
  // {"id":"1","type":"start","payload":{}}.
  return std::string("{\"id\":\"") + std::string(id) + "\",\"type\":\"" + type +
         "\",\"payload\":" + std::string(payload) + "}";
}

}  // namespace att::e2e
