// The access log through the server process: with `accessLog: true` every answered
// request and every WebSocket connection writes one entry in the log's usual form, the
// server's own refusals included; values the client chose cannot break or forge an
// entry; without the key nothing is written; and a change of config.yaml turns it on
// and off while the server runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/websocket/ws_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client.h"

namespace att::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One "access" entry, split into its fields (the path as written, escapes kept).
struct Access {
  std::string method, path, status, bytes, ms, peer, id;
  bool cut = false;
};

// One "access-ws" entry.
struct WsAccess {
  std::string path, ops, ms, peer, id, close;
};

const std::regex kPrefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
const std::regex kAccess(
    R"re(access (\S+) "((?:[^"\\]|\\.)*)"(\.\.\.)? (\d{3}) (\d+) B (\d+\.\d{3}) ms (\S+) id=(\S+))re");
const std::regex kWsAccess(
    R"re(access-ws "((?:[^"\\]|\\.)*)"(?:\.\.\.)? (\d+) ops (\d+\.\d{3}) ms (\S+) id=(\S+) close=(\S+))re");

bool GeneratedId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{16}")); }

class AccessLogE2ETest : public testdb::DBTest {
 protected:
  std::string Config(std::string_view extra) {
    const testdb::Server& s = db().server();
    return DbConfigYaml(s.user, s.password, s.host, s.port, db().name()) + std::string(extra);
  }

  void StartServer(std::string_view extra) {
    server_ = std::make_unique<ServerProcess>(Config(extra));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  void TearDown() override {
    // In a sanitizer build the server reports what it found on standard error.
    if (server_) {
      EXPECT_THAT(server_->Stderr(), ::testing::Not(HasSubstr("Sanitizer")));
    }
    server_.reset();
    DBTest::TearDown();
  }
  int port() const { return server_->port(); }
  // Stops the server and waits for its exit: from then on every entry it was going to
  // write is in the log, so a missing one was never written.
  void StopServer() {
    server_->Signal(SIGTERM);
    ASSERT_EQ(server_->WaitExit(), 0) << server_->Stderr();
  }

  // The raw lines of standard error that hold an entry ("access " or "access-ws ", after
  // the prefix). Every one must carry the prefix and read whole.
  std::vector<std::string> RawEntryLines() const {
    std::vector<std::string> out;
    std::istringstream in(server_->Stderr());
    for (std::string line; std::getline(in, line);) {
      // After the 20-byte time stamp, an entry starts with "access " or "access-ws ".
      std::string_view text = std::string_view(line).substr(std::min<size_t>(20, line.size()));
      if (!text.starts_with("access ") && !text.starts_with("access-ws ")) continue;
      out.push_back(line);
    }
    return out;
  }

  // The HTTP entries, once there are at least `n` (an entry follows its answer).
  std::vector<Access> Entries(size_t n = 0) const {
    std::vector<Access> out;
    for (int i = 0; i < 250; ++i) {
      out.clear();
      for (const std::string& line : RawEntryLines()) {
        std::smatch m;
        std::string text = line.size() > 20 ? line.substr(20) : line;
        if (!text.starts_with("access ")) continue;
        EXPECT_TRUE(std::regex_match(line.substr(0, 20), kPrefix)) << line;
        if (!std::regex_match(text, m, kAccess)) {
          ADD_FAILURE() << "malformed entry: " << line;
          continue;
        }
        out.push_back({m[1], m[2], m[4], m[5], m[6], m[7], m[8], m[3].matched});
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  std::vector<WsAccess> WsEntries(size_t n) const {
    std::vector<WsAccess> out;
    for (int i = 0; i < 250; ++i) {
      out.clear();
      for (const std::string& line : RawEntryLines()) {
        std::smatch m;
        std::string text = line.size() > 20 ? line.substr(20) : line;
        if (!text.starts_with("access-ws ")) continue;
        if (!std::regex_match(text, m, kWsAccess)) {
          ADD_FAILURE() << "malformed entry: " << line;
          continue;
        }
        out.push_back({m[1], m[2], m[3], m[4], m[5], m[6]});
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  // The entry for `path`, waiting for it; nullopt when none comes.
  std::optional<Access> EntryFor(std::string_view path) const {
    for (int i = 0; i < 250; ++i) {
      for (const Access& a : Entries()) {
        if (a.path == path) return a;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  void RewriteConfig(std::string_view extra) {
    std::ofstream(server_->dir() + "/config.yaml", std::ios::trunc) << Config(extra);
  }

  std::unique_ptr<ServerProcess> server_;
};

constexpr char kTypename[] = R"({"query":"{ __typename }"})";

TEST_F(AccessLogE2ETest, AnsweredRequestsGetOneEntryEach) {
  StartServer("accessLog: true\n");
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string method, path;
    std::string id;  // "" for a generated one
  };
  const std::string multipart_head =
      "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: " +
      std::to_string((32 << 20) + 1) + "\r\n\r\n";
  const Case cases[] = {
      {"200", "", 200, "POST", "/query", "e2e-ok.1"},
      {"404 from the router", "GET /nowhere?token=secret-token HTTP/1.1\r\nHost: x\r\n\r\n", 404,
       "GET", "/nowhere", ""},
      {"405", "DELETE /img/clockin/a/b.jpg HTTP/1.1\r\nHost: x\r\n\r\n", 405, "DELETE",
       "/img/clockin/a/b.jpg", ""},
      {"422 validation failure", "", 422, "POST", "/query", ""},
      {"400 without Host", "GET /query?query=%7B__typename%7D HTTP/1.1\r\n\r\n", 400, "GET",
       "/query", ""},
      {"413", "POST /query HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413, "POST",
       "/query", ""},
      {"422 from the head of a multipart upload", multipart_head, 422, "POST", "/query", ""},
      {"insane id", "GET /insane HTTP/1.1\r\nHost: x\r\nX-Request-Id: two words\r\n\r\n", 404,
       "GET", "/insane", ""},
      {"forwarded", "GET /fwd HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.9.8.7\r\n\r\n", 404, "GET",
       "/fwd", ""},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r;
    if (c.name == "200") {
      r = PostQuery(port(), kTypename, {{"X-Request-Id", c.id}});
    } else if (c.name == "422 validation failure") {
      r = PostQuery(port(), R"({"query":"{ noSuchField }"})");
    } else {
      r = RawRequest(port(), c.request);
    }
    ASSERT_EQ(r.status, c.status) << r.body;
    std::vector<Access> got = Entries(++n);
    ASSERT_EQ(got.size(), n);
    const Access& a = got.back();
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.status, std::to_string(c.status));
    EXPECT_EQ(a.bytes, std::to_string(r.body.size()));
    EXPECT_THAT(a.peer, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
    if (c.id.empty()) {
      EXPECT_TRUE(GeneratedId(a.id)) << a.id;
    } else {
      EXPECT_EQ(a.id, c.id);
    }
  }
  std::set<std::string> ids;
  for (const Access& a : Entries()) ids.insert(a.id);
  EXPECT_EQ(ids.size(), std::size(cases));
  EXPECT_THAT(server_->Stderr(), ::testing::Not(HasSubstr("secret-token")));
}

// Bytes of the request line that reach the entry are escaped: the entry stays one line
// whose fields (status, peer, id) are the server's own.
TEST_F(AccessLogE2ETest, HostilePathsCannotBreakOrForgeEntries) {
  StartServer("accessLog: true\n");
  const std::string long_path = "/" + std::string(5000, 'L');
  struct Case {
    std::string target;
    std::string path;  // as the entry writes it
    bool cut;
  };
  const Case cases[] = {
      {"/a\" 200 1 B 0.001 ms 6.6.6.6:1 id=forged", R"(/a\" 200 1 B 0.001 ms 6.6.6.6:1 id=forged)",
       false},
      {"/esc\x1b[31mred\x7f\x01", R"(/esc\x1b[31mred\x7f\x01)", false},
      {"/\xe2\x80\xa8sep\xff", R"(/\xe2\x80\xa8sep\xff)", false},
      {"/back\\slash", R"(/back\\slash)", false},
      {"/%0d%0aencoded", "/%0d%0aencoded", false},
      {long_path, long_path.substr(0, 256), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse r = RawRequest(port(), "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(r.status, 0);
    std::optional<Access> a = EntryFor(c.path);
    ASSERT_TRUE(a.has_value()) << server_->Stderr();
    EXPECT_EQ(a->cut, c.cut);
    EXPECT_EQ(a->status, std::to_string(r.status));
    EXPECT_THAT(a->peer, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
    EXPECT_TRUE(GeneratedId(a->id)) << a->id;
  }
  for (const std::string& line : RawEntryLines()) {
    for (unsigned char ch : line) ASSERT_TRUE(ch >= 0x20 && ch < 0x7f) << line;
    EXPECT_LE(line.size(), 1500u);
  }
}

TEST_F(AccessLogE2ETest, WebSocketConnectionsGetOneEntryAtTheirClose) {
  StartServer("accessLog: true\n");
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws", {{"X-Request-Id", "ws-e2e-1"}})) << c.error();
    ASSERT_TRUE(c.SendText(R"({"type":"connection_init"})"));
    ASSERT_TRUE(NextIs(c, R"({"type":"connection_ack"})"));
    ASSERT_TRUE(NextIs(c, R"({"type":"ka"})"));
    for (std::string id : {"1", "2", "3"}) {
      ASSERT_TRUE(c.SendText(StartMessage("graphql-ws", id, R"({"query":"{ __typename }"})")));
      ASSERT_TRUE(NextIs(
          c, R"({"payload":{"data":{"__typename":"Query"}},"id":")" + id + R"(","type":"data"})"));
      ASSERT_TRUE(NextIs(c, R"({"id":")" + id + R"(","type":"complete"})"));
    }
    std::this_thread::sleep_for(100ms);
    c.CloseNormally();
  }
  std::vector<WsAccess> got = WsEntries(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/query");
  EXPECT_EQ(got[0].ops, "3");
  EXPECT_GE(std::stod(got[0].ms), 100.0);
  EXPECT_THAT(got[0].peer, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
  EXPECT_EQ(got[0].id, "ws-e2e-1");
  EXPECT_EQ(got[0].close, "client:1000");

  // Closed by the server (a protocol error), and dropped without a close frame.
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-transport-ws", {{"X-Request-Id", "bad id"}}));
    ASSERT_TRUE(c.SendText(R"({"type":"subscribe","id":"1"})"));
    WsEvent e = NextAfterTexts(c);
    EXPECT_EQ(e.type, WsEvent::kClose) << Describe(e);
  }
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws"));
    c.Drop();
  }
  got = WsEntries(3);
  ASSERT_EQ(got.size(), 3u);
  // The two closes race each other to the log: take them in the order they were made.
  if (got[1].close == "none") std::swap(got[1], got[2]);
  EXPECT_EQ(got[1].ops, "0");
  EXPECT_TRUE(GeneratedId(got[1].id)) << got[1].id;
  EXPECT_EQ(got[1].close, "server:1002");
  EXPECT_EQ(got[2].close, "none");
  EXPECT_NE(got[1].id, got[2].id);
  // The upgrade requests have no HTTP entry of their own.
  EXPECT_TRUE(Entries().empty()) << server_->Stderr();
}

TEST_F(AccessLogE2ETest, WithoutTheKeyNothingIsLogged) {
  StartServer("");
  EXPECT_EQ(PostQuery(port(), kTypename).status, 200);
  EXPECT_EQ(RawRequest(port(), "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
  EXPECT_EQ(RawRequest(port(), "GET /query HTTP/1.1\r\n\r\n").status, 400);
  {
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port(), "graphql-ws"));
    c.CloseNormally();
  }
  StopServer();
  EXPECT_TRUE(RawEntryLines().empty()) << server_->Stderr();
}

// The watcher re-reads config.yaml: entries start with the next request after the key
// turns on and stop when it turns off.
TEST_F(AccessLogE2ETest, ChangingTheKeyWhileRunningTakesEffect) {
  StartServer("");
  EXPECT_EQ(RawRequest(port(), "GET /before HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);

  RewriteConfig("accessLog: true\n");
  ASSERT_TRUE(server_->WaitForLog("config file changed")) << server_->Stderr();
  EXPECT_EQ(RawRequest(port(), "GET /during HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
  ASSERT_TRUE(EntryFor("/during").has_value()) << server_->Stderr();

  RewriteConfig("accessLog: false\n");
  ASSERT_TRUE(testwait::WaitUntil([&] { return server_->CountInLog("config file changed") >= 2; },
                                  10s * kSanitizerTimeFactor))
      << server_->Stderr();
  EXPECT_EQ(RawRequest(port(), "GET /after HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
  StopServer();
  std::vector<Access> got = Entries();
  ASSERT_EQ(got.size(), 1u) << server_->Stderr();
  EXPECT_EQ(got[0].path, "/during");
}

}  // namespace
}  // namespace att::e2e
