// The WebSocket transport in a small server of its own, built from the libraries, over a
// resolver root whose staff search waits at a gate: operations can be held in flight
// while the client goes away, and the transport's connection count can be read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graph/endpoint/websocket.h"
#include "tests/e2e/websocket/ws_support.h"
#include "tests/support/gated_ws_server.h"
#include "tests/support/ws_client.h"

namespace att::e2e {
namespace {

using namespace std::chrono_literals;

class WebSocketInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint::WebSocketOptions options;
    options.keep_alive_interval = 200ms;
    ASSERT_EQ(gated_.Start(options), "");
    port_ = gated_.port();
    baseline_ = endpoint::WebSocketTransport::OpenConnections();
  }

  void TearDown() override { gated_.Stop(); }

  // Waits until the transport's count is `n`.
  bool OpenConnectionsBecome(size_t n) {
    for (int i = 0; i < 250; ++i) {
      if (endpoint::WebSocketTransport::OpenConnections() == n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  GatedWsServer gated_{32};
  Gate& gate_ = gated_.gate();
  int port_ = 0;
  size_t baseline_ = 0;
};

TEST_F(WebSocketInProcess, AbruptClosesMidOperationLeaveNothingBehind) {
  constexpr int kClients = 6;
  {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      auto c = std::make_unique<WsClient>();
      std::string_view proto = i % 2 == 0 ? "graphql-ws" : "graphql-transport-ws";
      ASSERT_TRUE(ConnectAndInit(*c, port_, proto));
      // Two operations each, both held at the gate.
      ASSERT_TRUE(c->SendText(StartMessage(proto, "1", kGatedQuery)));
      ASSERT_TRUE(c->SendText(StartMessage(proto, "2", kGatedQuery)));
      clients.push_back(std::move(c));
    }
    ASSERT_TRUE(gate_.WaitEntered(2 * kClients));
    EXPECT_EQ(endpoint::WebSocketTransport::OpenConnections(), baseline_ + kClients);
    // Half go away with a reset, half with a close frame, all mid-operation.
    for (int i = 0; i < kClients; ++i) {
      if (i < kClients / 2) {
        clients[i]->Drop();
      } else {
        clients[i]->CloseNormally();
      }
    }
    // Every held operation sees its context end without the gate opening.
    EXPECT_TRUE(gate_.WaitLeft(2 * kClients));
    std::lock_guard<std::mutex> lock(gate_.mu);
    EXPECT_EQ(gate_.cancelled, 2 * kClients);
  }
  EXPECT_TRUE(OpenConnectionsBecome(baseline_))
      << endpoint::WebSocketTransport::OpenConnections() << " open, " << baseline_ << " before";
}

TEST_F(WebSocketInProcess, ClosedConnectionsAreCountedOutWhateverEndedThem) {
  const std::vector<std::pair<std::string, std::string>> endings = {
      {"graphql-ws", R"({"type":"connection_terminate"})"},  // close frame from the server
      {"graphql-ws", "garbage"},                             // read failure
      {"graphql-ws", R"({"type":"connection_init"})"},       // second init
  };
  for (const auto& [proto, last] : endings) {
    SCOPED_TRACE(last);
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port_, proto));
    ASSERT_TRUE(c.SendText(StartMessage(proto, "1", kGatedQuery)));
    ASSERT_TRUE(c.SendText(last));
    WsEvent e = NextAfterTexts(c);
    EXPECT_TRUE(e.type == WsEvent::kClose || e.type == WsEvent::kDropped) << Describe(e);
    EXPECT_TRUE(OpenConnectionsBecome(baseline_));
  }
  std::lock_guard<std::mutex> lock(gate_.mu);
  EXPECT_EQ(gate_.cancelled, 3);
}

TEST_F(WebSocketInProcess, StopCancelsTheOperationAndItStillCompletes) {
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port_, "graphql-transport-ws"));
  ASSERT_TRUE(c.SendText(StartMessage("graphql-transport-ws", "g", kGatedQuery)));
  ASSERT_TRUE(gate_.WaitEntered(1));
  ASSERT_TRUE(c.SendText(R"({"id":"g","type":"complete"})"));
  ASSERT_TRUE(gate_.WaitLeft(1));
  // The result being produced is still sent (with the resolver's error), then complete.
  WsEvent e = c.Next();
  ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
  EXPECT_EQ(TypeOf(e.text), "next") << e.text;
  EXPECT_NE(e.text.find(R"("message":"cancelled")"), std::string::npos) << e.text;
  EXPECT_TRUE(NextIs(c, R"({"id":"g","type":"complete"})"));
  // The id is free again and the connection serves on.
  {
    std::lock_guard<std::mutex> lock(gate_.mu);
    gate_.open = true;
  }
  ASSERT_TRUE(c.SendText(StartMessage("graphql-transport-ws", "g", kGatedQuery)));
  EXPECT_TRUE(NextIs(
      c,
      R"({"payload":{"data":{"searchStaffByEmail":{"email":"a@b.c"}}},"id":"g","type":"next"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"g","type":"complete"})"));
}

TEST_F(WebSocketInProcess, OtherOperationsAnswerWhileOneIsHeld) {
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port_, "graphql-ws"));
  ASSERT_TRUE(c.SendText(StartMessage("graphql-ws", "held", kGatedQuery)));
  ASSERT_TRUE(gate_.WaitEntered(1));
  ASSERT_TRUE(c.SendText(StartMessage("graphql-ws", "quick", R"({"query":"{__typename}"})")));
  EXPECT_TRUE(
      NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"quick","type":"data"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"quick","type":"complete"})"));
  {
    std::lock_guard<std::mutex> lock(gate_.mu);
    gate_.open = true;
    gate_.cv.notify_all();
  }
  EXPECT_TRUE(NextIs(
      c,
      R"({"payload":{"data":{"searchStaffByEmail":{"email":"a@b.c"}}},"id":"held","type":"data"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"held","type":"complete"})"));
}

TEST_F(WebSocketInProcess, KeepAliveFollowsTheInterval) {
  WsClient ws, tws;
  ASSERT_TRUE(ConnectAndInit(ws, port_, "graphql-ws"));
  ASSERT_TRUE(ConnectAndInit(tws, port_, "graphql-transport-ws"));
  std::vector<std::chrono::steady_clock::time_point> at;
  for (int i = 0; i < 4; ++i) {
    WsEvent e = ws.Next(2s);
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    ASSERT_EQ(e.text, R"({"type":"ka"})");
    at.push_back(e.at);
  }
  for (size_t i = 1; i < at.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
    EXPECT_GE(gap, 150);
    EXPECT_LE(gap, 600);
  }
  EXPECT_TRUE(NothingWithin(tws, 0ms));
  // A terminated graphql-ws connection stops its keep-alive: nothing after the close.
  ASSERT_TRUE(ws.SendText(R"({"type":"connection_terminate"})"));
  WsEvent e;
  do {
    e = ws.Next();
  } while (e.type == WsEvent::kText && e.text == R"({"type":"ka"})");
  EXPECT_EQ(e.type, WsEvent::kClose) << Describe(e);
  EXPECT_TRUE(NothingWithin(ws, 500ms));
}

TEST_F(WebSocketInProcess, StoppingTheServerLeavesNoConnectionBehind) {
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port_, "graphql-transport-ws"));
  ASSERT_TRUE(c.SendText(StartMessage("graphql-transport-ws", "g", kGatedQuery)));
  ASSERT_TRUE(gate_.WaitEntered(1));
  EXPECT_EQ(endpoint::WebSocketTransport::OpenConnections(), baseline_ + 1);
  gated_.server().Stop(1s);
  // The held operation is cancelled when the server begins to stop.
  EXPECT_TRUE(gate_.WaitLeft(1));
  gated_.Stop();
  WsEvent e = NextAfterTexts(c);
  EXPECT_TRUE(e.type == WsEvent::kClose || e.type == WsEvent::kDropped) << Describe(e);
  EXPECT_TRUE(OpenConnectionsBecome(baseline_));
}

}  // namespace
}  // namespace att::e2e
