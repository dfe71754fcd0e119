// The WebSocket budgets that need a hand on the server's side: the transport in a small
// server of its own (built from the libraries) whose staff search waits at a gate, so
// that operations can be held running; a short stalled-reader time-out; and the shed
// functions the transport hands over, called directly.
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
#include "pkg/http/upgrade.h"
#include "pkg/log/log.h"
#include "tests/e2e/attacks/websocket/raw_ws.h"
#include "tests/e2e/websocket/ws_support.h"
#include "tests/support/gated_ws_server.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client.h"

namespace att::e2e {
namespace {

using namespace std::chrono_literals;

class WsBudgetInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint::WebSocketOptions options;
    options.stalled_reader_timeout = 1s;
    // Every shed function the transport hands over is kept here too (and still given to
    // the server).
    auto keep_sheds = [this](http::Handler handler) -> http::Handler {
      return [this, handler](http::Request& req, http::Response& resp) {
        handler(req, resp);
        if (!resp.upgrade) return;
        resp.upgrade = [this, inner = std::move(resp.upgrade)](
                           std::unique_ptr<http::UpgradedConnection> conn) {
          conn->set_shed = [this, server_set = std::move(conn->set_shed),
                            context = conn->context](std::function<bool()> shed) {
            {
              std::lock_guard<std::mutex> lock(sheds_mu_);
              sheds_.push_back(shed);
              contexts_.push_back(context);
            }
            if (server_set) server_set(std::move(shed));
          };
          inner(std::move(conn));
        };
      };
    };
    ASSERT_EQ(gated_.Start(options, keep_sheds), "");
    port_ = gated_.port();
  }

  void TearDown() override { gated_.Stop(); }

  // The shed functions handed over so far, waiting until there are `n`.
  std::vector<std::function<bool()>> Sheds(size_t n) {
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard<std::mutex> lock(sheds_mu_);
        if (sheds_.size() >= n) return sheds_;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard<std::mutex> lock(sheds_mu_);
    return sheds_;
  }

  GatedWsServer gated_{100};  // more workers than operations a connection may run
  Gate& gate_ = gated_.gate();
  int port_ = 0;
  std::mutex sheds_mu_;
  std::vector<std::function<bool()>> sheds_;
  // The request context of the connection of each shed function: done once the transport
  // has let go of the connection.
  std::vector<ContextPtr> contexts_;
};

// A connection runs at most 64 operations at once: the messages after them wait unread
// (a ping too) until one ends, and then every operation is answered.
TEST_F(WsBudgetInProcess, OperationsPastTheLimitWaitUntilOneEnds) {
  log::Capture logs;
  constexpr int kSent = static_cast<int>(endpoint::kMaxRunningOperations) + 6;
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port_, "graphql-transport-ws"));
  for (int i = 0; i < kSent; ++i) {
    ASSERT_TRUE(c.SendText(StartMessage("graphql-transport-ws", std::to_string(i), kGatedQuery)));
  }
  ASSERT_TRUE(c.SendText(R"({"type":"ping"})"));
  ASSERT_TRUE(gate_.WaitEntered(static_cast<int>(endpoint::kMaxRunningOperations)));
  EXPECT_TRUE(NothingWithin(c, 300ms)) << "the ping is not read while 64 operations run";
  EXPECT_EQ(gate_.Entered(), static_cast<int>(endpoint::kMaxRunningOperations));
  gate_.Open();
  int nexts = 0;
  int completes = 0;
  bool pong = false;
  while (nexts < kSent || completes < kSent || !pong) {
    WsEvent e = c.Next();
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    std::string type = TypeOf(e.text);
    nexts += type == "next";
    completes += type == "complete";
    pong = pong || type == "pong";
  }
  EXPECT_EQ(gate_.Entered(), kSent);
  bool logged = false;
  for (const auto& l : logs.Lines()) logged = logged || l.ends_with(": 64 operations running");
  EXPECT_TRUE(logged);
}

// A client that sends pings and never reads: reading stops once 4 MiB wait for it, and
// when the queue stays that full for the stalled-reader time-out (1 s here) the TCP
// connection is closed.
TEST_F(WsBudgetInProcess, ClientThatNeverReadsIsDroppedAfterTheStallTimeOut) {
  log::Capture logs;
  RawWs ws;
  ASSERT_TRUE(ws.Connect(port_, "graphql-transport-ws"));
  ASSERT_EQ(ws.SendText(R"({"type":"connection_init"})"), RawWs::Sent::kAll);
  const std::string ping =
      R"({"type":"ping","payload":{"pad":")" + std::string(256 << 10, 'p') + R"("}})";
  auto start = std::chrono::steady_clock::now();
  RawWs::Sent s = RawWs::Sent::kAll;
  while (std::chrono::steady_clock::now() - start < 10s) {
    s = ws.SendText(ping, 200ms);
    if (s == RawWs::Sent::kFailed) break;
  }
  EXPECT_EQ(s, RawWs::Sent::kFailed) << "the connection was not dropped";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  bool paused = false;
  bool dropped = false;
  for (const auto& l : logs.Lines()) {
    paused = paused || l.find("websocket: pausing reads from 127.0.0.1:") == 0;
    dropped = dropped || (l.find("websocket: dropping connection from 127.0.0.1:") == 0 &&
                          l.ends_with("bytes queued for it for 1s"));
  }
  EXPECT_TRUE(paused);
  EXPECT_TRUE(dropped);
}

// The shed function closes a connection only while it has not initialised; it is safe to
// call from any thread and after the connection is gone, and it races connection_init
// cleanly: either the client is acknowledged or it gets 1013, never both.
TEST_F(WsBudgetInProcess, ShedClosesOnlyConnectionsThatHaveNotInitialised) {
  WsClient ready;
  ASSERT_TRUE(ConnectAndInit(ready, port_, "graphql-transport-ws"));
  WsClient idle;
  ASSERT_TRUE(idle.Connect(port_, "graphql-ws"));
  std::vector<std::function<bool()>> sheds = Sheds(2);
  ASSERT_EQ(sheds.size(), 2u);
  EXPECT_FALSE(sheds[0]()) << "initialised: never shed";
  EXPECT_TRUE(sheds[1]());
  EXPECT_TRUE(NextIsClose(idle, 1013, "try again later"));
  EXPECT_FALSE(sheds[1]()) << "closed already";
  ASSERT_TRUE(
      ready.SendText(StartMessage("graphql-transport-ws", "1", R"({"query":"{ __typename }"})")));
  EXPECT_TRUE(
      NextIs(ready, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"next"})"));
  ready.CloseNormally();
  ContextPtr ready_context;
  {
    std::lock_guard<std::mutex> lock(sheds_mu_);
    ready_context = contexts_[0];
  }
  ASSERT_TRUE(testwait::WaitUntil([&] { return ready_context->Done(); }, 10s))
      << "the connection did not end";
  EXPECT_FALSE(sheds[0]()) << "after the connection ended";

  constexpr int kRacers = 20;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kRacers; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(clients.back()->Connect(port_, "graphql-transport-ws"));
  }
  sheds = Sheds(2 + kRacers);
  ASSERT_EQ(sheds.size(), 2u + kRacers);
  std::vector<int> shed(kRacers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    threads.emplace_back([&, i] { shed[i] = sheds[2 + i]() ? 1 : 0; });
    // The send may find the connection shed and closed already.
    clients[i]->SendText(R"({"type":"connection_init"})");
  }
  for (auto& t : threads) t.join();
  // The shed functions come in the order the transport handed them over, which need not
  // be the order of the clients: count instead. Every client is either acknowledged or
  // closed with 1013 (or, when its late connection_init met the closed socket, dropped),
  // and as many were closed as the shed functions said.
  int said_shed = 0, closed = 0;
  for (int i = 0; i < kRacers; ++i) said_shed += shed[i];
  for (int i = 0; i < kRacers; ++i) {
    SCOPED_TRACE(i);
    if (NextIs(*clients[i], R"({"type":"connection_ack"})")) continue;
    ++closed;
  }
  EXPECT_EQ(closed, said_shed);
}

}  // namespace
}  // namespace att::e2e
