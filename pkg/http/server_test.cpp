#include "pkg/http/server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "pkg/config/config.h"
#include "pkg/http/access.h"
#include "pkg/http/budget.h"
#include "pkg/http/upgrade.h"
#include "pkg/log/log.h"
#include "tests/support/raw_connection.h"

namespace att::http {
namespace {

using att::e2e::HttpResponse;
using att::e2e::RawConnection;
using att::e2e::RoundTrip;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A server on a free port whose handler the test sets before sending anything.
class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {.io_threads = 2}) {
    server_ = std::make_unique<Server>([this](Request& req, Response& res) { handler_(req, res); },
                                       pool_, options);
    ASSERT_EQ(server_->Listen("0"), std::nullopt);
    port_ = server_->port();
  }
  void TearDown() override {
    if (server_) server_->Stop(1s);
  }

  WorkPool pool_{8};
  Handler handler_ = [](Request&, Response& res) { res.body = "ok"; };
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

// Describes the request the handler saw.
void Describe(Request& req, Response& res) {
  res.body = "method=" + req.method + "\ntarget=" + req.target + "\nraw_path=" + req.raw_path +
             "\npath=" + req.path + "\nraw_query=" + req.raw_query +
             "\nlength=" + std::to_string(req.content_length) + "\nbody=" + req.body +
             "\nx=" + std::string(req.headers.Get("X-Test")) + "\n";
}

TEST_F(ServerTest, FillsTheRequest) {
  handler_ = Describe;
  Start();
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"GET /a%20b/c?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nx-test:  v v \r\n\r\n",
       "method=GET\ntarget=/a%20b/c?x=1&y=%20\nraw_path=/a%20b/c\npath=/a b/c\n"
       "raw_query=x=1&y=%20\nlength=-1\nbody=\nx=v v\n"},
      {"get /p+q HTTP/1.1\r\nHost: h\r\n\r\n",
       "method=get\ntarget=/p+q\nraw_path=/p+q\npath=/p+q\nraw_query=\nlength=-1\nbody=\nx=\n"},
      {"POST /q? HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       "method=POST\ntarget=/q?\nraw_path=/q\npath=/q\nraw_query=\nlength=5\nbody=hello\nx=\n"},
      {"GET http://example.com/a%2Fb?z HTTP/1.1\r\nHost: example.com\r\n\r\n",
       "method=GET\ntarget=http://example.com/a%2Fb?z\nraw_path=/a%2Fb\npath=/a/b\n"
       "raw_query=z\nlength=-1\nbody=\nx=\n"},
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n",
       "method=POST\ntarget=/c\nraw_path=/c\npath=/c\nraw_query=\nlength=-1\nbody=abcdefg\nx=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = RoundTrip(port_, c.request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.want);
  }
}

TEST_F(ServerTest, RemoteAddressAndReadTimes) {
  std::promise<std::tuple<std::string, bool>> seen;
  handler_ = [&](Request& req, Response&) {
    seen.set_value({req.remote_addr, req.read_start <= req.read_end});
  };
  Start();
  ASSERT_TRUE(RoundTrip(port_, "GET / HTTP/1.1\r\nHost: h\r\n\r\n").has_value());
  auto [addr, ordered] = seen.get_future().get();
  EXPECT_THAT(addr, ::testing::StartsWith("127.0.0.1:"));
  EXPECT_TRUE(ordered);
}

// Pipelined requests come back in order even when the first is the slowest to handle;
// the connection then stays usable.
TEST_F(ServerTest, KeepAliveAndPipelining) {
  handler_ = [](Request& req, Response& res) {
    if (req.path == "/1") std::this_thread::sleep_for(50ms);
    res.body = req.path;
  };
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(
      c.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n"
             "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy"));
  for (std::string want : {"/1", "/2", "/3"}) {
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << want;
    EXPECT_EQ(r->body, want);
    EXPECT_EQ(r->Find("Connection"), std::nullopt);
  }
  ASSERT_TRUE(c.Send("GET /4 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "/4");
}

// A request that arrives while the previous one is being handled is not mistaken for the
// client going away: the running handler keeps its context, and both are answered.
TEST_F(ServerTest, ARequestArrivingDuringAHandlerDoesNotCancelIt) {
  std::promise<void> entered;
  std::atomic<bool> cancelled{false};
  handler_ = [&](Request& req, Response& res) {
    if (req.path == "/1") {
      entered.set_value();
      std::this_thread::sleep_for(100ms);
      cancelled = req.context->Done();
    }
    res.body = req.path;
  };
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"));
  entered.get_future().wait();
  std::this_thread::sleep_for(20ms);  // the server now watches the idle socket
  ASSERT_TRUE(c.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (std::string want : {"/1", "/2"}) {
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << want;
    EXPECT_EQ(r->body, want);
  }
  EXPECT_FALSE(cancelled.load());
}

TEST_F(ServerTest, ConnectionCloseAndHttp10) {
  Start();
  {
    RawConnection c(port_);
    c.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Find("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    RawConnection c(port_);
    c.Send("GET / HTTP/1.0\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->version, "HTTP/1.0");
    EXPECT_EQ(r->body, "ok");
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    RawConnection c(port_);
    c.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Find("Connection"), "keep-alive");
    c.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(c.Read().has_value());
  }
}

TEST_F(ServerTest, HandlerAsksToClose) {
  handler_ = [](Request&, Response& res) { res.headers.Set("Connection", "close"); };
  Start();
  RawConnection c(port_);
  c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Values("Connection"), std::vector<std::string>{"close"});
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  handler_ = Describe;
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(
      c.Send("POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n"
             "Expect: 100-continue\r\n\r\n"));
  auto interim = c.Read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("data"));
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("body=data\n"));
}

TEST_F(ServerTest, ResponseFraming) {
  handler_ = [](Request& req, Response& res) {
    res.status = std::stoi(req.path.substr(1));
    res.body = "payload";
    res.headers.Set("Content-Length", "999");      // the server's own length wins
    res.headers.Set("Transfer-Encoding", "gzip");  // never passed through
    res.headers.Set("X-Bad", "a\r\nInjected: yes");
  };
  Start();
  RawConnection c(port_);
  for (int status : {200, 204, 304, 404}) {
    SCOPED_TRACE(status);
    c.Send("GET /" + std::to_string(status) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, status);
    EXPECT_TRUE(r->Find("Date").has_value());
    EXPECT_EQ(r->Find("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(r->Find("Injected"), std::nullopt);
    EXPECT_EQ(r->Find("X-Bad"), "a  Injected: yes");
    if (status == 204 || status == 304) {
      EXPECT_EQ(r->Find("Content-Length"), std::nullopt);
    } else {
      EXPECT_EQ(r->Find("Content-Length"), "7");
      EXPECT_EQ(r->body, "payload");
    }
  }
  // HEAD: the length of the body a GET would get, and no body; the connection stays in
  // step, which the following GET proves.
  c.Send("HEAD /200 HTTP/1.1\r\nHost: h\r\n\r\nGET /201 HTTP/1.1\r\nHost: h\r\n\r\n");
  auto head = c.Read(/*head_request=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Find("Content-Length"), "7");
  auto next = c.Read();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 201);
  EXPECT_EQ(next->body, "payload");
}

TEST_F(ServerTest, RefusedRequestsCloseTheConnection) {
  std::atomic<int> calls{0};
  handler_ = [&](Request&, Response&) { calls++; };
  Start(ServerOptions{.io_threads = 1, .max_header_bytes = 4096, .max_body_bytes = 100});
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"bad target", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"bad length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"declared body too large", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n", 413},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" +
           std::string(64, 'a') + "\r\n40\r\n" + std::string(64, 'b') + "\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    client.Send(c.request);
    auto r = client.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->Find("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(calls.load(), 0);
  // Right at the limits is fine.
  auto r = RoundTrip(
      port_, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'z'));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, DefaultLimits) {
  Start();
  auto big_head = RoundTrip(
      port_, "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n");
  ASSERT_TRUE(big_head.has_value());
  EXPECT_EQ(big_head->status, 431);
  auto near_limit = RoundTrip(
      port_, "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(1000 * 1000, 'a') + "\r\n\r\n");
  ASSERT_TRUE(near_limit.has_value());
  EXPECT_EQ(near_limit->status, 200);
  auto big_body = RoundTrip(port_, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                       std::to_string((64 << 20) + 1) + "\r\n\r\n");
  ASSERT_TRUE(big_body.has_value());
  EXPECT_EQ(big_body->status, 413);
}

TEST_F(ServerTest, ThrowingHandlerGets500AndIsLogged) {
  handler_ = [](Request& req, Response& res) {
    res.headers.Set("X-Partial", "1");
    if (req.path == "/throw") throw std::runtime_error("database exploded");
    if (req.path == "/int") throw 7;
    res.body = "fine";
  };
  Start();
  log::Capture capture;
  RawConnection c(port_);
  for (std::string path : {"/throw", "/int"}) {
    c.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "Internal Server Error\n");
    EXPECT_EQ(r->Find("X-Partial"), std::nullopt);
  }
  c.Send("GET /ok HTTP/1.1\r\nHost: h\r\n\r\n");
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "fine");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("GET /throw"));
  EXPECT_THAT(lines[0], HasSubstr("database exploded"));
  EXPECT_THAT(lines[1], HasSubstr("GET /int"));
}

// A raw echo protocol over an upgraded connection: the hook must get the request as
// received, bytes sent right behind it, and a socket it can keep using.
struct Echo : std::enable_shared_from_this<Echo> {
  std::unique_ptr<UpgradedConnection> conn;
  std::string data;
  char chunk[256];

  void Start() {
    data = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\n\r\n" +
           std::string(conn->request.target()) + "|" +
           std::string(conn->request[boost::beast::http::field::upgrade]) + "|" +
           conn->request.body() + "|";
    auto pending = conn->buffer.data();
    data.append(static_cast<const char*>(pending.data()), pending.size());
    conn->buffer.consume(pending.size());
    Write();
  }
  void Write() {
    boost::asio::async_write(conn->stream, boost::asio::buffer(data),
                             [self = shared_from_this()](boost::system::error_code ec, size_t) {
                               if (!ec) self->Read();
                             });
  }
  void Read() {
    conn->stream.async_read_some(
        boost::asio::buffer(chunk),
        [self = shared_from_this()](boost::system::error_code ec, size_t n) {
          if (ec) return;  // dropping `conn` cancels its context
          self->data.assign(self->chunk, n);
          self->Write();
        });
  }
};

TEST_F(ServerTest, UpgradeHandsTheConnectionOver) {
  std::atomic<bool> cancelled{false};
  ContextKey key{"user"};
  handler_ = [&](Request& req, Response& res) {
    req.context = Context::WithValue(req.context, &key, std::make_shared<int>(42));
    res.body = "never written";
    res.upgrade = [&](std::unique_ptr<UpgradedConnection> conn) {
      EXPECT_EQ(*conn->context->ValueAs<int>(&key), 42);
      EXPECT_THAT(conn->remote_addr, ::testing::StartsWith("127.0.0.1:"));
      conn->context->OnDone([&] { cancelled = true; });
      auto echo = std::make_shared<Echo>();
      echo->conn = std::move(conn);
      echo->Start();
    };
  };
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(
      c.Send("GET /ws?x HTTP/1.1\r\nHost: h\r\nUpgrade: echo\r\nConnection: Upgrade\r\n"
             "Content-Length: 2\r\n\r\nhiearly"));
  auto r = c.Read(/*head_request=*/true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 101);
  const std::string first = "/ws?x|echo|hi|early";
  EXPECT_EQ(c.ReadBytes(first.size()), first);
  ASSERT_TRUE(c.Send("ping"));
  EXPECT_EQ(c.ReadBytes(4), "ping");
  EXPECT_FALSE(cancelled.load());
  c.Close();
  for (int i = 0; i < 500 && !cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cancelled.load());
}

TEST_F(ServerTest, ContextEndsWithTheRequestOrTheClient) {
  std::promise<void> waiting;  // the handler of /wait is running and listens for the end
  std::promise<bool> cancelled_while_running;
  ContextPtr last;
  std::mutex mu;
  handler_ = [&](Request& req, Response&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      last = req.context;
    }
    if (req.path != "/wait") return;
    // Waits for the client to hang up.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    req.context->OnDone([&] {
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    });
    waiting.set_value();
    std::unique_lock<std::mutex> lock(m);
    // Nothing of the test's frame may be touched after this: the test may have ended.
    cancelled_while_running.set_value(cv.wait_for(lock, 5s, [&] { return done; }));
  };
  Start();
  auto r = RoundTrip(port_, "GET /quick HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(r.has_value());
  for (int i = 0; i < 500; ++i) {
    std::lock_guard<std::mutex> lock(mu);
    if (last && last->Done()) break;
    std::this_thread::sleep_for(1ms);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_TRUE(last != nullptr);
    EXPECT_TRUE(last->Done());
  }
  {
    RawConnection c(port_);
    c.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
    c.Close();
  }
  EXPECT_TRUE(cancelled_while_running.get_future().get());
}

// What the classifier attached to a request, as the handler finds it ("" for nothing).
std::string AttachedText(const Request& req) {
  const std::string* text = std::any_cast<std::string>(&req.attachment);
  return text != nullptr ? *text : "";
}

// Requests the classifier sends to the lane run on the lane's workers, the rest on the
// server's pool (also when the classifier throws, or names the lane without one being
// set); a full lane holds up only its own requests. The handler gets what the classifier
// attached to its request, except when it threw.
TEST_F(ServerTest, PickedRequestsRunOnTheLane) {
  WorkPool lane(1);
  std::promise<void> lane_busy, release_lane;
  std::shared_future<void> released = release_lane.get_future().share();
  handler_ = [&](Request& req, Response& res) {
    res.headers.Set("X-Where", lane.InWorker() ? "lane" : pool_.InWorker() ? "pool" : "io");
    res.headers.Set("X-Attached", AttachedText(req));
    if (req.path == "/lane/hold") {
      lane_busy.set_value();
      released.wait();
    }
    res.body = req.path;
  };
  auto classify = [](Request& req) {
    req.attachment = "seen " + req.path;
    if (req.path == "/picker-throws") throw std::runtime_error("picker failed");
    return req.path.starts_with("/lane") ? Placement::kLane : Placement::kPool;
  };
  ServerOptions options{.io_threads = 2};
  options.lane = &lane;
  options.classify = classify;
  Start(options);
  const struct {
    const char* path;
    const char* where;
    const char* attached;
  } cases[] = {{"/lane", "lane", "seen /lane"},
               {"/other", "pool", "seen /other"},
               {"/picker-throws", "pool", ""},
               {"/lane/2", "lane", "seen /lane/2"}};
  RawConnection c(port_);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    c.Send(std::string("GET ") + k.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Find("X-Where"), k.where);
    EXPECT_EQ(r->Find("X-Attached"), k.attached);
    EXPECT_EQ(r->body, k.path);
  }
  {
    // No lane set: the lane's requests take the pool.
    ServerOptions no_lane{.io_threads = 1};
    no_lane.classify = classify;
    WorkPool pool(1);
    Server server(handler_, pool, no_lane);
    ASSERT_FALSE(server.Listen("0"));
    auto r = RoundTrip(server.port(), "GET /lane HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Find("X-Where"), "io") << "neither the lane nor this test's pool_";
    EXPECT_EQ(r->Find("X-Attached"), "seen /lane");
    server.Stop();
  }

  // With the lane's one worker held, another lane request waits; the pool still answers.
  RawConnection holder(port_), queued(port_);
  holder.Send("GET /lane/hold HTTP/1.1\r\nHost: h\r\n\r\n");
  lane_busy.get_future().wait();
  queued.Send("GET /lane/queued HTTP/1.1\r\nHost: h\r\n\r\n");
  auto other = RoundTrip(port_, "GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->body, "/other");
  EXPECT_FALSE(queued.Read(/*head_request=*/false, /*timeout=*/50ms).has_value());
  release_lane.set_value();
  for (RawConnection* client : {&holder, &queued}) {
    auto r = client->Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Find("X-Where"), "lane");
  }
}

// Slow handlers run side by side on the pool, and the I/O threads keep serving other
// connections meanwhile.
TEST_F(ServerTest, SlowHandlersRunInParallelOffTheIoThreads) {
  constexpr int kSlow = 6;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  handler_ = [&](Request& req, Response& res) {
    if (req.path == "/slow") {
      std::unique_lock<std::mutex> lock(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return release; });
    }
    res.body = req.path;
  };
  Start(ServerOptions{.io_threads = 1});
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == kSlow; }))
        << "only " << started << " slow handlers started";
  }
  auto fast = RoundTrip(port_, "GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->body, "/fast");
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& c : slow) {
    auto r = c->Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "/slow");
  }
}

// Requests the classifier picks are handled on the I/O thread that read them, the rest on
// the pool; the answers are the same either way, a classifier that throws sends the
// request to the pool, and what it attached reaches the handler on either.
TEST_F(ServerTest, PickedRequestsAreAnsweredOnTheIoThread) {
  handler_ = [this](Request& req, Response& res) {
    if (req.path == "/inline/throw") throw std::runtime_error("inline handler failed");
    res.headers.Set("X-Where", pool_.InWorker() ? "pool" : "io");
    res.headers.Set("X-Attached", AttachedText(req));
    res.body = req.path + " " + req.body;
  };
  ServerOptions options{.io_threads = 1};
  options.classify = [](Request& req) {
    if (req.path == "/picker-throws") throw std::runtime_error("picker failed");
    if (req.path == "/bare") return Placement::kPool;
    req.attachment = "read " + req.body;
    return req.path.starts_with("/inline") ? Placement::kInline : Placement::kPool;
  };
  Start(options);
  log::Capture capture(/*quiet=*/true);
  RawConnection c(port_);
  const struct {
    const char* path;
    const char* where;
    const char* attached;
  } cases[] = {{"/inline", "io", "read body"},
               {"/pool", "pool", "read body"},
               {"/picker-throws", "pool", ""},
               {"/inline/2", "io", "read body"},
               {"/pool/2", "pool", "read body"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    c.Send(std::string("POST ") + k.path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Find("X-Where"), k.where);
    EXPECT_EQ(r->Find("X-Attached"), k.attached);
    EXPECT_EQ(r->body, std::string(k.path) + " body");
  }
  // The attachment goes with its request: the next one on the connection starts without.
  c.Send("GET /bare HTTP/1.1\r\nHost: h\r\n\r\n");
  auto fresh = c.Read();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->Find("X-Attached"), "");
  // A failing inline handler is answered like any other, and the connection goes on.
  c.Send("GET /inline/throw HTTP/1.1\r\nHost: h\r\n\r\n");
  auto failed = c.Read();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  c.Send("GET /inline HTTP/1.1\r\nHost: h\r\n\r\n");
  auto after = c.Read();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "/inline ");
  EXPECT_THAT(capture.Text(), HasSubstr("inline handler failed"));
}

TEST_F(ServerTest, ListenErrors) {
  Start();
  WorkPool pool(1);
  Server second([](Request&, Response&) {}, pool);
  std::string port = std::to_string(port_);
  EXPECT_EQ(second.Listen(port), Error("listen tcp :" + port + ": bind: address already in use"));
  struct Case {
    std::string port;
    std::string error;
  };
  const Case cases[] = {
      {"abc", "listen tcp: lookup tcp/abc: unknown port"},
      {"99999", "listen tcp: address 99999: invalid port"},
      {"-1", "listen tcp: lookup tcp/-1: unknown port"},
  };
  for (const auto& c : cases) {
    Server s([](Request&, Response&) {}, pool);
    EXPECT_EQ(s.Listen(c.port), Error(c.error)) << c.port;
  }
}

TEST_F(ServerTest, ListensOnIpv6Too) {
  Start();
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 on this machine";
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port_);
  addr.sin6_addr = in6addr_loopback;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  if (rc != 0 && errno == EADDRNOTAVAIL) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(rc, 0);
}

TEST_F(ServerTest, StopLetsInFlightRequestsFinish) {
  std::promise<void> entered, stopping;
  handler_ = [&](Request& req, Response& res) {
    if (req.path == "/slow") {
      entered.set_value();
      stopping.get_future().wait_for(10s);  // still running once the stop has begun
    }
    res.body = req.path;
  };
  Start();
  RawConnection idle(port_);
  idle.Send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(idle.Read().has_value());
  RawConnection busy(port_);
  busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();
  std::thread stopper([&] { server_->Stop(5s); });
  EXPECT_TRUE(idle.WaitClosed(2000ms));  // the stop has begun
  stopping.set_value();
  auto r = busy.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "/slow");
  EXPECT_EQ(r->Find("Connection"), "close");
  stopper.join();
  RawConnection late(port_);
  EXPECT_FALSE(late.ok());
  server_->Stop();  // idempotent
}

TEST_F(ServerTest, StopAfterGraceCancelsStragglers) {
  std::promise<void> entered;
  std::atomic<bool> saw_cancel{false};
  handler_ = [&](Request& req, Response&) {
    entered.set_value();
    for (int i = 0; i < 1000 && !req.context->Done(); ++i) std::this_thread::sleep_for(5ms);
    saw_cancel = req.context->Done();
  };
  Start();
  RawConnection c(port_);
  c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();
  server_->Stop(50ms);
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(c.WaitClosed(1000ms));
}

// A client gets header_timeout for its whole head, counted from the accept (or the end of
// the previous response): a stalled or trickling head is answered 408, a silent or idle
// connection is closed, the body is not limited, and nobody else waits meanwhile.
TEST_F(ServerTest, HeadMustArriveWithinTheHeaderTimeout) {
  std::atomic<int> calls{0};
  handler_ = [&](Request& req, Response& res) {
    calls++;
    res.body = "ok:" + req.body;
  };
  constexpr auto kTimeout = 400ms;
  Start(ServerOptions{.io_threads = 2, .header_timeout = kTimeout});
  auto elapsed = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::steady_clock::now() - since;
  };

  auto t0 = std::chrono::steady_clock::now();
  RawConnection stalled(port_);
  stalled.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Partial: ");
  RawConnection silent(port_);
  RawConnection trickling(port_);
  // While those wait, other clients are served at once.
  for (int i = 0; i < 3; ++i) {
    auto r = RoundTrip(port_, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_LT(elapsed(t0), kTimeout);
  // The limit is for the whole head, not for each pause: a byte every 50 ms does not help.
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(40, 'a');
  bool cut_off = false;
  for (char c : head) {
    if (!trickling.Send(std::string(1, c))) {
      cut_off = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
    if (elapsed(t0) > 3 * kTimeout) break;
  }
  EXPECT_TRUE(cut_off || elapsed(t0) > kTimeout);
  auto r = trickling.Read(false, 2000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 408);
  EXPECT_EQ(r->Find("Connection"), "close");

  r = stalled.Read(false, 2000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 408);
  EXPECT_EQ(r->body, "408 Request Timeout");
  EXPECT_GE(elapsed(t0), kTimeout);
  EXPECT_TRUE(stalled.WaitClosed(2000ms));
  // A connection that never sent a byte is closed without an answer.
  EXPECT_TRUE(silent.WaitClosed(2000ms));
  EXPECT_EQ(calls.load(), 3);

  // Only the head is timed: a body that follows after a long pause is still read.
  RawConnection slow_body(port_);
  slow_body.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab");
  std::this_thread::sleep_for(2 * kTimeout);
  slow_body.Send("cd");
  r = slow_body.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok:abcd");
  // The deadline starts again for the next request on that connection: answered while
  // it is kept alive, closed once it idles beyond the limit.
  slow_body.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  r = slow_body.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  auto idle_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow_body.WaitClosed(3000ms));
  EXPECT_GE(elapsed(idle_from), kTimeout - 50ms);
}

// A worker writes a short answer itself and leaves the connection waiting for the next
// request; the head deadline then counts from that answer, not from the request, and a
// handler that takes longer than the deadline is not cut off by it.
TEST_F(ServerTest, HeadDeadlineCountsFromTheAnswerAfterAHandlerOutlastsIt) {
  constexpr auto kTimeout = 300ms;
  handler_ = [&](Request& req, Response& res) {
    if (req.path == "/slow") std::this_thread::sleep_for(2 * kTimeout);
    res.body = req.path;
  };
  Start(ServerOptions{.io_threads = 1, .header_timeout = kTimeout});
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "/slow");
  // Idle for most of the deadline, then a request: still served on the same connection.
  std::this_thread::sleep_for(kTimeout / 2);
  ASSERT_TRUE(c.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "/next");
  // A head started after an answer and then stalled gets 408 once the deadline, counted
  // from that answer, has passed.
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send("GET /stalled HTTP/1.1\r\nHo"));
  r = c.Read(false, 3000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 408);
  EXPECT_GE(std::chrono::steady_clock::now() - answered, kTimeout - 50ms);
  EXPECT_TRUE(c.WaitClosed(2000ms));
}

// An answer larger than the socket takes at once is written whole, in order, while the
// client reads slowly, without holding a worker meanwhile, and the connection then serves
// the next request.
TEST_F(ServerTest, LargeAnswersArriveWholeAndTheConnectionGoesOn) {
  const std::string big = [] {
    std::string b(8 << 20, ' ');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  handler_ = [&](Request& req, Response& res) { res.body = req.path == "/big" ? big : "small"; };
  Start(ServerOptions{.io_threads = 1});
  // As many slow readers as the pool has workers.
  std::vector<RawConnection> slow;
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back(port_);
    // The answer is then larger than both socket buffers can hold.
    const int small_buffer = 256 * 1024;
    ::setsockopt(slow.back().fd(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    ASSERT_TRUE(slow.back().Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  std::this_thread::sleep_for(200ms);  // the workers find the sockets full
  // Clients that do not read hold no worker: others are answered meanwhile.
  for (int i = 0; i < 10; ++i) {
    auto other = RoundTrip(port_, "GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->body, "small");
  }
  std::vector<std::optional<HttpResponse>> got(slow.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < slow.size(); ++i) {
    readers.emplace_back([&, i] { got[i] = slow[i].Read(false, 20000ms); });
  }
  for (auto& t : readers) t.join();
  for (const auto& r : got) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), big.size());
    EXPECT_TRUE(r->body == big);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(slow[0].Send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = slow[0].Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "small");
  }
}

// Zero turns the limit off.
TEST_F(ServerTest, ZeroHeaderTimeoutWaitsForever) {
  Start(ServerOptions{.io_threads = 1, .header_timeout = std::chrono::seconds(0)});
  RawConnection c(port_);
  c.Send("GET / HTTP/1.1\r\n");
  EXPECT_FALSE(c.WaitClosed(600ms));
  c.Send("Host: h\r\n\r\n");
  auto r = c.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
}

// HTTP/1.1 names its host exactly once; HTTP/1.0 may leave it out. A request that breaks
// the rule never reaches the handler and ends its connection.
TEST_F(ServerTest, HostFieldMustAppearOnceInHttp11) {
  std::atomic<int> calls{0};
  handler_ = [&](Request&, Response& res) {
    calls++;
    res.body = "ok";
  };
  Start();
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"1.1 without Host", "GET / HTTP/1.1\r\nX: y\r\n\r\n", 400},
      {"1.1 with two", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"1.1 without Host, with a body", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"1.1 absolute form without Host", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
      {"1.0 with two", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200},
      {"1.1 with an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 200},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    client.Send(c.request);
    auto r = client.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r->body, "400 Bad Request");
      EXPECT_EQ(r->Find("Connection"), "close");
      EXPECT_TRUE(client.WaitClosed());
    } else {
      ++served;
    }
  }
  EXPECT_EQ(calls.load(), served);
}

// Waits (up to two seconds) until the large-input budget holds `n` bytes: a request's
// bytes are released once its answer is written, which the client may see a moment
// before the server is done with it.
::testing::AssertionResult BudgetUsedBecomes(uint64_t n) {
  for (int i = 0; i < 400; ++i) {
    if (LargeInputBudget().used() == n) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(5ms);
  }
  return ::testing::AssertionFailure()
         << "budget holds " << LargeInputBudget().used() << " bytes, not " << n;
}

// A body that stops arriving is cut off after body_idle_timeout without a byte: 408, the
// connection closed and its reservation returned. A slow body that keeps coming is read
// whole, however long it takes in all.
TEST_F(ServerTest, BodyThatStallsGets408) {
  std::atomic<int> calls{0};
  handler_ = [&](Request& req, Response& res) {
    calls++;
    res.body = "ok:" + std::to_string(req.body.size());
  };
  constexpr auto kIdle = 300ms;
  Start(ServerOptions{.io_threads = 2, .header_timeout = 200ms, .body_idle_timeout = kIdle});
  log::Capture capture;

  // Declared above the small-input size, so it holds a reservation while it stalls.
  const size_t declared = 3 << 20;
  RawConnection stalled(port_);
  ASSERT_TRUE(stalled.Send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                           std::to_string(declared) + "\r\n\r\n" + std::string(100000, 'x')));
  EXPECT_TRUE(BudgetUsedBecomes(kHeldPerBodyByte * declared));
  // Others are served meanwhile.
  auto other = RoundTrip(port_, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200);

  auto started = std::chrono::steady_clock::now();
  auto r = stalled.Read(false, 3000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 408);
  EXPECT_EQ(r->body, "408 Request Timeout");
  EXPECT_EQ(r->Find("Connection"), "close");
  EXPECT_GE(std::chrono::steady_clock::now() - started, kIdle - 100ms);
  EXPECT_TRUE(stalled.WaitClosed(3000ms));
  EXPECT_TRUE(BudgetUsedBecomes(0));
  EXPECT_EQ(calls.load(), 1);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("POST /up from 127.0.0.1:"));
  EXPECT_THAT(lines[0], HasSubstr("stalled after 100000 bytes: nothing received for 0.3s"));

  // A byte every 100 ms, for three times the limit, chunked and with a declared length.
  for (std::string head : {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n",
                           "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    SCOPED_TRACE(head);
    bool chunked = head.find("chunked") != std::string::npos;
    RawConnection slow(port_);
    ASSERT_TRUE(slow.Send(head));
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(slow.Send(chunked ? "1\r\nz\r\n" : "z"));
    }
    if (chunked) {
      ASSERT_TRUE(slow.Send("0\r\n\r\n"));
    }
    r = slow.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok:10");
  }
}

// Bodies above the small-input size hold twice their bytes (the body and the handler's
// decoded copy) of the process-wide budget from the head to the answer, their string
// holding exactly the body; one that finds the budget spent
// is refused with 503 before anything of it is read. Small requests never wait for it.
TEST_F(ServerTest, LargeBodiesDrawOnTheBudget) {
  struct Seen {
    size_t size = 0, capacity = 0;
    uint64_t reserved = 0;
  };
  std::mutex mu;
  Seen seen;
  std::atomic<int> calls{0};
  handler_ = [&](Request& req, Response& res) {
    calls++;
    std::lock_guard<std::mutex> lock(mu);
    seen = {req.body.size(), req.body.capacity(), LargeInputBudget().used()};
    res.body = "ok";
  };
  Start();
  auto send_body = [&](size_t n, bool chunked) {
    std::string request = "POST / HTTP/1.1\r\nHost: h\r\n";
    if (!chunked) {
      request += "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'a');
    } else {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t left = n; left > 0;) {
        size_t piece = std::min<size_t>(left, 65536);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        request += size + std::string(piece, 'c') + "\r\n";
        left -= piece;
      }
      request += "0\r\n\r\n";
    }
    return RoundTrip(port_, request);
  };

  // Declared: reserved and stored exactly.
  const size_t big = (4 << 20) + 123;
  auto r = send_body(big, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen.size, big);
    EXPECT_EQ(seen.capacity, big);
    EXPECT_EQ(seen.reserved, kHeldPerBodyByte * big);
  }
  // Chunked: grows by a quarter at a time, into strings that hold no more than reserved.
  r = send_body(big, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen.size, big);
    EXPECT_LE(seen.capacity, big + big / 4 + 65536);
    EXPECT_EQ(seen.reserved, kHeldPerBodyByte * seen.capacity);
  }
  EXPECT_TRUE(BudgetUsedBecomes(0));

  // Another holder leaves less than a large body needs.
  InputReservation hog =
      InputReservation::Try(LargeInputBudget(), kLargeInputBudgetBytes - kHeldPerBodyByte * big);
  ASSERT_TRUE(hog);
  log::Capture capture;
  const int before = calls.load();
  {
    RawConnection c(port_);
    ASSERT_TRUE(c.Send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                       std::to_string(2 * big) + "\r\nExpect: 100-continue\r\n\r\n"));
    r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 503);  // no 100 Continue first
    EXPECT_EQ(r->body, "server busy: too many large request bodies in flight");
    EXPECT_EQ(r->Find("Retry-After"), "1");
    EXPECT_EQ(r->Find("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
  // A chunked body is refused once it grows past what is left (the client stops sending
  // a little past that point, to read the answer).
  {
    RawConnection c(port_);
    ASSERT_TRUE(c.Send("POST /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
    for (size_t sent = 0; sent < big + 65536; sent += 65536) {
      ASSERT_TRUE(c.Send("10000\r\n" + std::string(65536, 'c') + "\r\n"));
    }
    r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Find("Retry-After"), "1");
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(calls.load(), before);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("refused POST /big from 127.0.0.1:"));
  EXPECT_THAT(lines[0], HasSubstr("body of " + std::to_string(2 * big) + " bytes"));
  EXPECT_THAT(lines[1], HasSubstr("chunked body past"));
  // Small requests, up to the small-input size, are not affected; what is left still
  // takes a body that fits.
  for (size_t n : {size_t{10}, size_t{kSmallInputBytes}, big}) {
    SCOPED_TRACE(n);
    r = send_body(n, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_TRUE(BudgetUsedBecomes(hog.held()));
  hog.Reset();
  r = send_body(2 * big, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
}

// answer_from_head: a picked request reaches the handler with its head only (no 100
// Continue, no body read, no budget), and its connection closes after the answer. The
// others are read whole as usual.
TEST_F(ServerTest, PickedRequestsAreAnsweredFromTheHead) {
  std::mutex mu;
  std::vector<std::string> seen;
  handler_ = [&](Request& req, Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req.path + ":" + std::to_string(req.content_length) + ":" +
                     std::to_string(req.body.size()));
    }
    res.status = req.body.empty() ? 422 : 200;
    res.body = "seen";
  };
  ServerOptions options{.io_threads = 2};
  options.answer_from_head = [](const Request& req) {
    if (req.path == "/throws") throw std::runtime_error("no");
    return req.path == "/early";
  };
  Start(options);
  InputReservation hog = InputReservation::Try(LargeInputBudget(), kLargeInputBudgetBytes);
  ASSERT_TRUE(hog);  // a picked request needs none of it
  for (std::string expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    RawConnection c(port_);
    ASSERT_TRUE(c.Send("POST /early HTTP/1.1\r\nHost: h\r\nContent-Length: 40000000\r\n" + expect +
                       "\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(r->body, "seen");
    EXPECT_EQ(r->Find("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
  hog.Reset();
  // Not picked (or the picker throws): read whole. A request without a body is not asked.
  for (std::string path : {"/late", "/throws"}) {
    auto r =
        RoundTrip(port_, "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
  }
  auto r = RoundTrip(port_, "GET /early HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(r->Find("Connection"), std::nullopt);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(seen, ::testing::ElementsAre("/early:40000000:0", "/early:40000000:0", "/late:3:3",
                                           "/throws:3:3", "/early:-1:0"));
}

// An upgraded connection that answers a shed request when it is idle (here: flagged so by
// the test) and closes then; a busy one declines.
struct Sheddable : std::enable_shared_from_this<Sheddable> {
  std::unique_ptr<UpgradedConnection> conn;
  std::atomic<bool> idle{true};
  std::atomic<int> asked{0};
  char byte = 0;

  void Start() {
    std::weak_ptr<Sheddable> weak = weak_from_this();
    conn->set_shed([weak]() -> bool {
      auto self = weak.lock();
      if (!self) return false;
      self->asked++;
      if (!self->idle) return false;
      boost::asio::post(self->conn->executor(), [self] {
        boost::system::error_code ignored;
        self->conn->stream.socket().close(ignored);
      });
      return true;
    });
    static constexpr std::string_view kSwitch = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    boost::asio::async_write(conn->stream, boost::asio::buffer(kSwitch.data(), kSwitch.size()),
                             [self = shared_from_this()](boost::system::error_code ec, size_t) {
                               if (!ec) self->Read();
                             });
  }
  void Read() {
    conn->stream.async_read_some(boost::asio::buffer(&byte, 1),
                                 [self = shared_from_this()](boost::system::error_code ec, size_t) {
                                   if (!ec) self->Read();  // on error `self` goes: released
                                 });
  }
};

// At its connection limit the server makes room for a new connection by shedding an idle
// one: upgraded connections first, oldest first, each asked at most once; then the
// keep-alive connection idle for longest. Busy connections are never shed; with nothing
// idle the new connection is closed at once. One log line for the whole run.
TEST_F(ServerTest, ConnectionLimitShedsIdleConnections) {
  std::mutex mu;
  std::vector<std::shared_ptr<Sheddable>> upgraded;
  handler_ = [&](Request& req, Response& res) {
    if (req.path != "/ws") {
      res.body = "ok";
      return;
    }
    res.upgrade = [&](std::unique_ptr<UpgradedConnection> conn) {
      auto s = std::make_shared<Sheddable>();
      s->conn = std::move(conn);
      {
        std::lock_guard<std::mutex> lock(mu);
        upgraded.push_back(s);
      }
      s->Start();
    };
  };
  ServerOptions options{.io_threads = 2};
  options.max_connections = 4;
  options.keep_descriptor_reserve = false;
  Start(options);
  log::Capture capture;
  auto upgrade = [&](RawConnection& c) {
    ASSERT_TRUE(c.Send("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: test\r\n\r\n"));
    auto r = c.Read(/*head_request=*/true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 101);
  };
  // A new connection that stays open (and idle, after its answer).
  auto connect_served = [&](std::string_view name) {
    SCOPED_TRACE(name);
    auto c = std::make_unique<RawConnection>(port_);
    EXPECT_TRUE(c->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = c->Read(false, 2000ms);
    EXPECT_TRUE(r.has_value() && r->status == 200);
    return c;
  };

  RawConnection a(port_), b(port_), c(port_);
  upgrade(a);
  upgrade(b);
  upgrade(c);
  RawConnection keep(port_);  // a keep-alive connection, idle after one request
  ASSERT_TRUE(keep.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(keep.Read().has_value());
  std::shared_ptr<Sheddable> sa, sb, sc;
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(upgraded.size(), 3u);
    sa = upgraded[0];
    sb = upgraded[1];
    sc = upgraded[2];
  }
  sb->idle = false;  // b is busy

  // Full: the oldest idle upgraded connection goes.
  auto n1 = connect_served("n1");
  EXPECT_TRUE(a.WaitClosed(2000ms));
  EXPECT_FALSE(c.WaitClosed(50ms));
  // Then b is asked, declines and is passed over; c goes.
  auto n2 = connect_served("n2");
  EXPECT_TRUE(c.WaitClosed(2000ms));
  // No upgraded one is left to shed: the keep-alive connection idle for longest goes,
  // once it has been idle for a second (one between two requests of a burst stays).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto n3 = connect_served("n3");
  EXPECT_TRUE(keep.WaitClosed(2000ms));
  EXPECT_FALSE(n1->WaitClosed(50ms));
  EXPECT_EQ(sa->asked.load(), 1);
  EXPECT_EQ(sb->asked.load(), 1);
  EXPECT_EQ(sc->asked.load(), 1);

  // Connections that are busy (partial heads) replace the idle ones, oldest first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::unique_ptr<RawConnection>> partial;
  for (RawConnection* idle : {n1.get(), n2.get(), n3.get()}) {
    partial.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(partial.back()->Send("GET /p HTTP/1.1\r\nHost: h\r\n"));
    EXPECT_TRUE(idle->WaitClosed(2000ms));
  }
  // Nothing is idle now: the new connection is closed without an answer.
  {
    RawConnection refused(port_);
    refused.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_FALSE(refused.Read(false, 2000ms).has_value());
  }
  EXPECT_FALSE(b.WaitClosed(50ms));
  EXPECT_EQ(sb->asked.load(), 1);  // not asked again
  // The busy ones finish their requests; then there is room again.
  for (auto& p : partial) {
    ASSERT_TRUE(p->Send("Connection: close\r\n\r\n"));
    auto r = p->Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(p->WaitClosed());
  }
  partial.clear();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    RawConnection next(port_);
    next.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    auto r = next.Read(false, 2000ms);
    again = r.has_value() && r->status == 200;
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again);
  EXPECT_FALSE(b.WaitClosed(50ms));

  // One line for the run; it ends with the first connection that finds room.
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], HasSubstr("connection limit reached (4 connections open, limit 4)"));
}

// ---- The access log ------------------------------------------------------------------

// One access entry, split into its fields (the path as written, escapes kept).
struct Access {
  std::string method, path, status, bytes, ms, peer, id;
  bool cut = false;  // the path was cut
};

std::optional<Access> ParseAccess(const std::string& line) {
  static const std::regex re(
      R"re(access (\S+) "((?:[^"\\]|\\.)*)"(\.\.\.)? (\d{3}) (\d+) B (\d+\.\d{3}) ms (\S+) id=(\S+))re");
  std::smatch m;
  if (!std::regex_match(line, m, re)) return std::nullopt;
  return Access{m[1], m[2], m[4], m[5], m[6], m[7], m[8], m[3].matched};
}

bool GeneratedId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{16}")); }

class AccessLogTest : public ServerTest {
 protected:
  void SetUp() override { config::SetForTesting("accessLog: true"); }
  void TearDown() override {
    ServerTest::TearDown();
    config::SetForTesting("");
  }

  // The access entries so far, once there are `n` of them: an entry is written once the
  // answer is handed to the socket, so it can come just after the client has read it.
  std::vector<Access> Entries(size_t n) {
    std::vector<Access> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      for (const std::string& line : capture_.Lines()) {
        if (!line.starts_with("access")) continue;
        std::optional<Access> a = ParseAccess(line);
        if (!a) ADD_FAILURE() << "malformed entry: " << line;
        if (a) out.push_back(*a);
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  log::Capture capture_;
};

TEST_F(AccessLogTest, OneEntryPerAnsweredRequest) {
  handler_ = [](Request& req, Response& res) {
    if (req.path == "/missing") {
      res.status = 404;
      res.body = "nope";
    } else if (req.path == "/empty") {
      res.status = 204;
      res.body = "dropped by the server";
    } else {
      res.body = std::string(1000, 'x');
    }
  };
  Start();
  struct Case {
    std::string request;
    bool head;
    std::string method, path, status, bytes;
    std::string id;  // "" for a generated one
  };
  const Case cases[] = {
      {"GET /query?secret=abc HTTP/1.1\r\nHost: h\r\nX-Request-Id: req-1\r\n\r\n", false, "GET",
       "/query", "200", "1000", "req-1"},
      {"HEAD /query HTTP/1.1\r\nHost: h\r\n\r\n", true, "HEAD", "/query", "200", "0", ""},
      {"GET /missing HTTP/1.1\r\nHost: h\r\nX-Request-Id: has space\r\n\r\n", false, "GET",
       "/missing", "404", "4", ""},
      {"POST /empty HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX-Request-Id: " +
           std::string(kMaxRequestIdBytes + 1, 'a') + "\r\n\r\nabc",
       true, "POST", "/empty", "204", "0", ""},
      {"get /a%20b%22?q HTTP/1.1\r\nHost: h\r\nX-Request-Id: A.b_c:d-9\r\n\r\n", false, "get",
       "/a%20b%22", "200", "1000", "A.b_c:d-9"},
      {"GET http://h/abs?x HTTP/1.1\r\nHost: h\r\n\r\n", false, "GET", "/abs", "200", "1000", ""},
  };
  RawConnection c(port_);
  for (const auto& k : cases) {
    ASSERT_TRUE(c.Send(k.request));
    ASSERT_TRUE(c.Read(k.head).has_value()) << k.request;
  }
  std::vector<Access> got = Entries(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  std::set<std::string> generated;
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& k = cases[i];
    const Access& a = got[i];
    SCOPED_TRACE(k.request);
    EXPECT_EQ(a.method, k.method);
    EXPECT_EQ(a.path, k.path);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.bytes, k.bytes);
    EXPECT_EQ(a.peer, got[0].peer);  // one connection
    if (k.id.empty()) {
      EXPECT_TRUE(GeneratedId(a.id)) << a.id;
      generated.insert(a.id);
    } else {
      EXPECT_EQ(a.id, k.id);
    }
  }
  EXPECT_THAT(got[0].peer, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
  EXPECT_EQ(generated.size(), 4u);
  EXPECT_THAT(capture_.Text(), ::testing::Not(HasSubstr("secret")));
}

// An answer written partly by the worker and finished by the I/O thread is counted whole.
TEST_F(AccessLogTest, AnAnswerWrittenInPiecesCountsEveryByte) {
  handler_ = [](Request&, Response& res) { res.body = std::string(4 << 20, 'x'); };
  Start();
  RawConnection c(port_);
  const int small_buffer = 16 * 1024;
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
  ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  auto r = c.Read(false, 10000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body.size(), size_t{4} << 20);
  std::vector<Access> got = Entries(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, std::to_string(4 << 20));
}

// The time runs from the first byte of the head, not from its end, to the answer.
TEST_F(AccessLogTest, DurationRunsFromTheFirstByteToTheAnswer) {
  handler_ = [](Request&, Response& res) {
    std::this_thread::sleep_for(100ms);
    res.body = "ok";
  };
  Start();
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\n"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c.Send("Host: h\r\n\r\n"));
  ASSERT_TRUE(c.Read().has_value());
  std::vector<Access> got = Entries(1);
  ASSERT_EQ(got.size(), 1u);
  // 200 ms of the head plus the handler's 100 ms, less the moment the server takes to
  // notice the first byte; timed from the end of the head it would be about 100 ms.
  EXPECT_GE(std::stod(got[0].ms), 280.0);
  EXPECT_LT(std::stod(got[0].ms), 60000.0);
}

// What the server refuses before any handler runs is logged like any answer, as long as
// a request line came; a connection that sent none gets no entry.
TEST_F(AccessLogTest, AnswersOfTheServerItselfAreLogged) {
  handler_ = [](Request&, Response& res) { res.body = "ok"; };
  Start(ServerOptions{.io_threads = 1,
                      .max_header_bytes = 4096,
                      .max_body_bytes = 100,
                      .header_timeout = 500ms,
                      .body_idle_timeout = 300ms});
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string method, path;  // empty: no entry
  };
  const Case cases[] = {
      {"bad escape", "GET /a%zz?x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "GET", "/a%zz"},
      {"bad target", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400, "GET", "a/b"},
      {"no Host", "GET /nohost HTTP/1.1\r\n\r\n", 400, "GET", "/nohost"},
      {"two Hosts", "GET /hosts HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "GET", "/hosts"},
      {"bad length", "POST /len HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400, "POST",
       "/len"},
      {"control byte in the target", "GET /x\x7f\"y\x01?q HTTP/1.1\r\nHost: h\r\n\r\n", 400, "GET",
       "/x\\x7f\\\"y\\x01"},
      {"blank in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400, "GET", "/a b"},
      {"head too large", "GET /big-head HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 431,
       "GET", "/big-head"},
      {"body too large", "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n", 413,
       "POST", "/upload"},
      {"head incomplete at its deadline", "GET /partial HTTP/1.1\r\nHost: h\r\nX-Slow: ", 408,
       "GET", "/partial"},
      {"body stalled", "POST /stall HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab", 408,
       "POST", "/stall"},
      {"no request line", "NOT HTTP AT ALL\r\n\r\n", 400, "", ""},
      {"request line incomplete at the deadline", "GET /never-ends", 408, "", ""},
  };
  size_t want = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read(false, 3000ms);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, c.status);
    EXPECT_TRUE(client.WaitClosed());
    if (!c.method.empty()) ++want;
    std::vector<Access> got = Entries(want);
    ASSERT_EQ(got.size(), want);
    if (c.method.empty()) continue;
    EXPECT_EQ(got.back().method, c.method);
    EXPECT_EQ(got.back().path, c.path);
    EXPECT_EQ(got.back().status, std::to_string(c.status));
    EXPECT_EQ(got.back().bytes, std::to_string(r->body.size()));
  }
  // A connection that sends nothing is closed at the deadline without an entry.
  RawConnection silent(port_);
  EXPECT_TRUE(silent.WaitClosed(3000ms));
}

// A body that finds the large-input budget spent gets 503 before it is read, and its
// entry.
TEST_F(AccessLogTest, BusyAnswersAreLogged) {
  Start();
  {
    InputReservation hog = InputReservation::Try(LargeInputBudget(), kLargeInputBudgetBytes);
    ASSERT_TRUE(hog);
    auto r = RoundTrip(port_, "POST /busy HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                  std::to_string(2 << 20) + "\r\nX-Request-Id: big-1\r\n\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 503);
  }
  std::vector<Access> got = Entries(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/busy");
  EXPECT_EQ(got[0].status, "503");
  EXPECT_EQ(got[0].bytes, "52");
  EXPECT_EQ(got[0].id, "big-1");
}

// With the key off nothing is logged; the key is read for every answer, so turning it on
// and off applies to the next request of a connection that stays open. The key is read
// once an answer has been written, which can be just after the client has read it: before
// each switch one more request on the same connection (a "/settle" one, which may or may
// not be logged) shows that the server is done with the one before.
TEST_F(AccessLogTest, TheKeyIsReadAtEveryAnswer) {
  handler_ = [](Request& req, Response& res) {
    res.status = req.path == "/missing" ? 404 : 200;
    res.body = "ok";
  };
  config::SetForTesting("");
  Start();
  {
    // Answered 400 and closed: the close comes after the server is done with it.
    RawConnection bad(port_);
    ASSERT_TRUE(bad.Send("GET /nohost HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(bad.Read().has_value());
    ASSERT_TRUE(bad.WaitClosed());
  }
  RawConnection c(port_);
  auto get = [&](std::string_view path) {
    ASSERT_TRUE(c.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(c.Read().has_value());
  };
  // The logged paths other than "/settle" ones, once `last` is among them (or after the
  // wait of Entries runs out).
  auto paths_until = [&](std::string_view last) {
    std::vector<std::string> out;
    for (size_t n = 1; n <= 8; ++n) {
      out.clear();
      for (const Access& a : Entries(n)) {
        if (!a.path.starts_with("/settle")) out.push_back(a.path);
      }
      if (!out.empty() && out.back() == last) break;
    }
    return out;
  };
  get("/off-1");
  get("/missing");
  get("/settle-1");
  config::SetForTesting("accessLog: true");
  get("/on");
  ASSERT_THAT(paths_until("/on"), ::testing::ElementsAre("/on"));
  config::SetForTesting("accessLog: false");
  get("/off-2");
  get("/settle-2");
  config::SetForTesting("accessLog: true");
  get("/on-again");
  std::vector<std::string> got = paths_until("/on-again");
  EXPECT_THAT(got, ::testing::ElementsAre("/on", "/on-again"));
}

// An upgraded request is the transport's to log: the server writes no entry for it and
// hands over its id and the time its head began.
TEST_F(AccessLogTest, UpgradesCarryTheirIdToTheTransport) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
  std::vector<std::unique_ptr<UpgradedConnection>> kept;
  handler_ = [&](Request& req, Response& res) {
    if (req.headers.Get("Upgrade").empty()) return;
    res.upgrade = [&](std::unique_ptr<UpgradedConnection> conn) {
      std::lock_guard<std::mutex> lock(mu);
      seen.emplace_back(conn->request_id, conn->read_start);
      kept.push_back(std::move(conn));
    };
  };
  Start();
  const auto before = std::chrono::steady_clock::now();
  for (std::string id : {"ws-7", "bad\"id"}) {
    RawConnection c(port_);
    ASSERT_TRUE(
        c.Send("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: x\r\nX-Request-Id: " + id + "\r\n\r\n"));
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (seen.size() == (id == "ws-7" ? 1u : 2u)) break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "ws-7");
    EXPECT_TRUE(GeneratedId(seen[1].first)) << seen[1].first;
    for (const auto& [id, at] : seen) {
      EXPECT_GE(at, before);
      EXPECT_LE(at, std::chrono::steady_clock::now());
    }
  }
  RoundTrip(port_, "GET /plain HTTP/1.1\r\nHost: h\r\n\r\n");
  std::vector<Access> got = Entries(1);
  std::lock_guard<std::mutex> lock(mu);
  kept.clear();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/plain");
}

}  // namespace
}  // namespace att::http
