// WebSocket connections at shutdown: told to go away with close code 1001.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/e2e/ops/ops_support.h"

namespace att::e2e::ops {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A blocking graphql-ws client, just enough to reach the ready state and read what the
// server sends next.
class Client {
 public:
  explicit Client(int port) : ws_(ioc_) {
    asio::ip::tcp::resolver resolver(ioc_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "graphql-ws");
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/query");
  }

  void Send(const std::string& text) { ws_.write(asio::buffer(text)); }

  // The next text message, or "" when the connection ended (then close_code/reason say
  // how).
  std::string Read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      error = ec;
      return "";
    }
    return beast::buffers_to_string(buf.data());
  }

  int close_code() { return static_cast<int>(ws_.reason().code); }
  std::string close_reason() { return std::string(ws_.reason().reason.c_str()); }
  beast::error_code error;

 private:
  asio::io_context ioc_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

class WsDrainTest : public OpsTest {};

TEST_F(WsDrainTest, OpenConnectionIsClosedWithGoingAway) {
  ServerProcess server(Config());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  Client a(server.port()), b(server.port());
  for (Client* c : {&a, &b}) {
    c->Send(R"({"type":"connection_init"})");
    ASSERT_EQ(c->Read(), R"({"type":"connection_ack"})");
    ASSERT_EQ(c->Read(), R"({"type":"ka"})");
  }
  server.Signal(SIGTERM);
  for (Client* c : {&a, &b}) {
    EXPECT_EQ(c->Read(), "");
    EXPECT_EQ(c->error, websocket::error::closed) << c->error.message();
    EXPECT_EQ(c->close_code(), 1001);
    EXPECT_EQ(c->close_reason(), "going away");
  }
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(5)), 0) << server.Stderr();
}

// A clock-in running over WebSocket when the signal arrives: its answer must reach the
// client before the connection closes, or the row exists with no answer and the app
// sends the clock-in again.
TEST_F(WsDrainTest, OperationInFlightIsAnsweredBeforeGoingAway) {
  ServerProcess server(Config());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  Client c(server.port());
  c.Send(R"({"type":"connection_init"})");
  ASSERT_EQ(c.Read(), R"({"type":"connection_ack"})");
  ASSERT_EQ(c.Read(), R"({"type":"ka"})");
  auto lock = std::make_unique<TableLock>(db(), "t_transaction");
  std::string body = ClockInBody("ws");
  c.Send(R"({"type":"start","id":"1","payload":)" + body + "}");
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", 1)) << server.Stderr();
  server.Signal(SIGTERM);
  // The drain has begun while the clock-in is still held.
  ASSERT_TRUE(server.WaitForLog("SIGTERM received: shutting down",
                                std::chrono::seconds(20) * kSanitizerTimeFactor))
      << server.Stderr();
  lock->Release();
  std::vector<std::string> got;
  for (std::string m; !(m = c.Read()).empty();) {
    if (m != R"({"type":"ka"})") got.push_back(m);
  }
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(5)), 0) << server.Stderr();
  EXPECT_EQ(c.close_code(), 1001);
  ASSERT_EQ(db().Query("SELECT 1 FROM t_transaction").size(), 1u);
  ASSERT_EQ(got.size(), 2u) << "the row was written but the client got no answer";
  EXPECT_EQ(got[0], std::string(R"({"payload":)") + kClockInOk + R"(,"id":"1","type":"data"})");
  EXPECT_EQ(got[1], R"({"id":"1","type":"complete"})");
}

}  // namespace
}  // namespace att::e2e::ops
