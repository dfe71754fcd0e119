// Hostile clients of /query against the server process: WebSocket clients that never
// read, large messages past the large-input budget, connections that never initialise
// while descriptors run short, queries that would fill the parsed-query cache, and a
// failing field under many aliases. Each test shows that the server survives, that its
// memory stays bounded, and that another client is served meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/attacks/websocket/raw_ws.h"
#include "tests/e2e/websocket/ws_support.h"
#include "tests/support/http_client.h"
#include "tests/support/introspection_query.h"
#include "tests/support/proc_status.h"
#include "tests/support/server_process.h"
#include "tests/support/texts.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client.h"

namespace att::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTypename = R"({"data":{"__typename":"Query"}})";

// Connections to `port` that the server still holds open: its ends of them, established
// or with the client's side already closed (CLOSE_WAIT). A connection the server has closed
// is not one of them, whatever state its client's end is in.
size_t OpenOnServerSide(int port) {
  size_t n = 0;
  for (const TcpSocket& s : TcpSockets()) {
    n += s.local_port == port && (s.state == "01" || s.state == "08");
  }
  return n;
}

class WsAttack : public WsServerTest {
 protected:
  void SetUp() override {
    WsServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pid_ = server().pid();
    ASSERT_GT(pid_, 0);
    start_kib_ = ProcStatusKib(pid_, "VmRSS");
  }

  // Another client, over HTTP and over a WebSocket of its own, is answered while `attack`
  // runs; the server's peak resident set then stays below `max_mib`.
  void ServedMeanwhile(const std::function<void()>& attack, long max_mib) {
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::string failure;
    std::thread other([&] {
      do {
        HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
        if (r.status == 200 && r.body == kTypename) {
          ++answered;
        } else {
          ++failed;
          failure = std::to_string(r.status) + " " + r.body;
        }
        WsClient ws;
        if (ConnectAndInit(ws, port(), "graphql-transport-ws") &&
            ws.SendText(
                StartMessage("graphql-transport-ws", "1", R"({"query":"{ __typename }"})")) &&
            NextIs(ws, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"next"})")) {
          ++answered;
        } else {
          ++failed;
          failure = "websocket client not served";
        }
        std::this_thread::sleep_for(100ms);
      } while (!done.load());
    });
    attack();
    done = true;
    other.join();
    EXPECT_GE(answered.load(), 2);
    EXPECT_EQ(failed.load(), 0) << failure;
    HttpResponse after = PostQuery(port(), R"({"query":"{ __typename }"})");
    EXPECT_EQ(after.status, 200) << server().Stderr();
    long hwm = ProcStatusKib(pid_, "VmHWM");
    EXPECT_GT(hwm, 0);
    EXPECT_LT(hwm / 1024, max_mib * kSanitizerMemoryFactor)
        << "peak RSS " << hwm / 1024 << " MiB, at start " << start_kib_ / 1024 << " MiB";
  }

  pid_t pid_ = -1;
  long start_kib_ = 0;
};

// Clients that send without ever reading what the server answers (1 MiB pings in
// graphql-transport-ws, introspection queries in graphql-ws): the server stops reading
// them once 4 MiB wait for each, so they stall instead of growing the server.
TEST_F(WsAttack, FloodersThatNeverReadAreStoppedWithBoundedMemory) {
  const std::string ping =
      R"({"type":"ping","payload":{"pad":")" + std::string(1 << 20, 'p') + R"("}})";
  const std::string start = R"({"id":"s","type":"start","payload":{"query":")" +
                            std::string(kIdeIntrospectionQuery) + R"("}})";
  struct Flooder {
    std::string protocol;
    const std::string* message;
    RawWs ws;
    uint64_t sent = 0;
    bool stalled = false;
  };
  std::vector<std::unique_ptr<Flooder>> flooders;
  for (int i = 0; i < 6; ++i) {
    auto f = std::make_unique<Flooder>();
    f->protocol = i % 2 == 0 ? "graphql-transport-ws" : "graphql-ws";
    f->message = i % 2 == 0 ? &ping : &start;
    ASSERT_TRUE(f->ws.Connect(port(), f->protocol));
    ASSERT_EQ(f->ws.SendText(R"({"type":"connection_init"})"), RawWs::Sent::kAll);
    flooders.push_back(std::move(f));
  }
  ServedMeanwhile(
      [&] {
        std::vector<std::thread> threads;
        for (auto& f : flooders) {
          threads.emplace_back([&f] {
            Clock::time_point end = Clock::now() + 4s * kSanitizerTimeFactor;
            while (Clock::now() < end) {
              RawWs::Sent s = f->ws.SendText(*f->message, 500ms);
              if (s == RawWs::Sent::kAll) {
                f->sent += f->message->size();
              } else if (s == RawWs::Sent::kStalled) {
                f->stalled = true;
              } else {
                // Closed: a client that never reads is dropped once its stall has lasted
                // long enough, which a slow (sanitizer) build reaches within this span.
                // What counts is that the server stopped reading before that.
                break;
              }
            }
          });
        }
        for (auto& t : threads) t.join();
      },
      200);
  for (const auto& f : flooders) {
    EXPECT_TRUE(f->stalled) << f->protocol << ": the server kept reading " << f->sent << " bytes";
    EXPECT_LT(f->sent, uint64_t{64} << 20) << f->protocol;
  }
  EXPECT_TRUE(server().WaitForLog("websocket: pausing reads from 127.0.0.1:"));
}

// Messages of more than 1 MiB hold their bytes in the process-wide large-input budget
// while they are read; a connection whose message no longer fits is closed with 1013 and
// the others go on.
TEST_F(WsAttack, LargeMessagesPastTheInputBudgetAreClosedWithTryAgainLater) {
  constexpr uint64_t kAnnounced = uint64_t{60} << 20;  // within the 64 MiB message limit
  const std::string piece(1 << 20, 'x');
  std::vector<std::unique_ptr<RawWs>> holders;
  int refused = -1;
  std::string reason;
  ServedMeanwhile(
      [&] {
        for (int i = 0; i < 8 && refused < 0; ++i) {
          auto ws = std::make_unique<RawWs>();
          ASSERT_TRUE(ws->Connect(port(), "graphql-ws"));
          ASSERT_EQ(ws->SendText(R"({"type":"connection_init"})"), RawWs::Sent::kAll);
          ASSERT_EQ(ws->SendRaw(RawWs::FrameHead(kAnnounced) + R"({"type":"start","payload":")"),
                    RawWs::Sent::kAll);
          // 40 MiB of each message, never its end (a slow build reads it more slowly).
          for (int mib = 0; mib < 40; ++mib) {
            if (ws->SendRaw(piece, 1s * kSanitizerTimeFactor) != RawWs::Sent::kAll) break;
          }
          std::string r;
          int code = ws->WaitClose(500ms, &r);
          if (code != 0) {
            refused = i;
            reason = r;
            EXPECT_EQ(code, 1013);
          }
          holders.push_back(std::move(ws));
        }
      },
      400);
  // 256 MiB in all: the connections from the fourth on cannot hold 40 MiB (their buffers
  // grow by doubling, to 64 MiB).
  EXPECT_GE(refused, 2);
  EXPECT_LE(refused, 5);
  EXPECT_EQ(reason, "try again later");
  EXPECT_TRUE(server().WaitForLog("does not fit the large-input budget"));
  // The held messages go when their connections do; then large messages fit again.
  holders.clear();
  ASSERT_TRUE(testwait::WaitUntil([&] { return OpenOnServerSide(port()) == 0; },
                                  10s * kSanitizerTimeFactor))
      << OpenOnServerSide(port()) << " connections still open";
  RawWs ws;
  ASSERT_TRUE(ws.Connect(port(), "graphql-transport-ws"));
  ASSERT_EQ(ws.SendText(R"({"type":"connection_init"})"), RawWs::Sent::kAll);
  EXPECT_EQ(ws.NextText(), R"({"type":"connection_ack"})");
  std::string big_ping =
      R"({"type":"ping","payload":{"pad":")" + std::string(20 << 20, 'q') + R"("}})";
  ASSERT_EQ(ws.SendText(big_ping), RawWs::Sent::kAll);
  EXPECT_EQ(ws.NextText(10s).size(), big_ping.size());
}

// Connections that never send connection_init are shed, oldest first, with 1013 when the
// server runs short of descriptors; initialised ones are kept, and new clients get in.
TEST_F(WsAttack, UninitialisedConnectionsAreShedWhenDescriptorsRunShort) {
  // An initialised connection first; it is never shed.
  WsClient initialised;
  ASSERT_TRUE(ConnectAndInit(initialised, port(), "graphql-transport-ws"));
  ASSERT_TRUE(initialised.SendText(
      StartMessage("graphql-transport-ws", "0", R"({"query":"{ __typename }"})")));
  ASSERT_TRUE(
      NextIs(initialised, R"({"payload":{"data":{"__typename":"Query"}},"id":"0","type":"next"})"));
  ASSERT_TRUE(NextIs(initialised, R"({"id":"0","type":"complete"})"));
  // The server's descriptors are then limited so that, past the reserve it keeps below the
  // limit (http::DescriptorReserve), it has room for 60 more: the server sheds idle
  // connections to make room for new ones.
  std::error_code ec;
  size_t open_now = 0;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    (void)e;
    ++open_now;
  }
  ASSERT_GT(open_now, 0u);
  rlim_t limit = open_now + 60 + 64;
  while (limit - (64 + limit / 16) < open_now + 60) ++limit;
  rlimit low{limit, limit};
  ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

  // 120 connections that never initialise. While the ones shed for them are still closing
  // a new one may be refused: it tries again.
  std::vector<std::unique_ptr<RawWs>> idle;
  Clock::time_point begin = Clock::now();
  int refused = 0;
  for (int i = 0; i < 120; ++i) {
    auto ws = std::make_unique<RawWs>();
    while (!ws->Connect(port(), "graphql-ws")) {
      ASSERT_LT(++refused, 1000) << server().Stderr();
      std::this_thread::sleep_for(20ms);
      ws = std::make_unique<RawWs>();
    }
    idle.push_back(std::move(ws));
  }
  EXPECT_LT(Clock::now() - begin, 20s) << refused << " refused";
  // The oldest idle ones were closed to make room, with a close frame.
  std::string reason;
  EXPECT_EQ(idle.front()->WaitClose(5s, &reason), 1013);
  EXPECT_EQ(reason, "try again later");
  EXPECT_EQ(idle.back()->WaitClose(200ms), 0) << "the newest is still open";
  EXPECT_TRUE(server().WaitForLog("before its connection_init, to free resources"));
  // The initialised connection still runs operations, and HTTP clients get in.
  ASSERT_TRUE(initialised.SendText(
      StartMessage("graphql-transport-ws", "1", R"({"query":"{ __typename }"})")));
  EXPECT_TRUE(
      NextIs(initialised, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"next"})"));
  // A new client gets in once the connections shed for the last ones have closed.
  HttpResponse r;
  for (int i = 0; i < 100 && r.status == 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    r = PostQuery(port(), R"({"query":"{ __typename }"})");
  }
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kTypename);
}

// Distinct 5 MB queries that are mostly comments are answered but not kept in the
// parsed-query cache: the server's memory does not grow with their number.
TEST_F(WsAttack, DistinctCommentHeavyQueriesKeepMemoryBounded) {
  std::atomic<int> ok{0};
  ServedMeanwhile(
      [&] {
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t) {
          senders.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
              std::string query = "{ __typename }\\n";
              std::string line = "# comment " + std::to_string(t) + "/" + std::to_string(i) + " " +
                                 std::string(60, 'c') + "\\n";
              while (query.size() < (5u << 20)) query += line;
              HttpResponse r = PostQuery(port(), R"({"query":")" + query + R"("})");
              if (r.status == 200 && r.body == kTypename) ++ok;
            }
          });
        }
        for (auto& s : senders) s.join();
      },
      250);
  EXPECT_EQ(ok.load(), 60);
  EXPECT_TRUE(server().WaitForLog("bytes not cached: its parsed document passes 8388608 bytes"));
}

// Thirty aliases of a field whose resolver fails: each alias gets "internal system error",
// while the log gets one stack trace and one line counting the other failures.
TEST_F(WsAttack, ManyAliasesOfAFailingFieldWriteOneStackTrace) {
  std::string query = "{";
  for (int i = 0; i < 30; ++i) {
    query += " a" + std::to_string(i) + R"(: searchStaffByEmail(email: \"x\") { name })";
  }
  query += " }";
  constexpr std::string_view kCause = "not implemented: SearchStaffByEmail - searchStaffByEmail";
  ServedMeanwhile(
      [&] {
        for (int round = 0; round < 2; ++round) {
          HttpResponse r = PostQuery(port(), R"({"query":")" + query + R"("})");
          EXPECT_EQ(r.status, 200);
          EXPECT_EQ(CountOf(r.body, R"({"message":"internal system error","path":["a)"), 30u)
              << r.body;
        }
      },
      200);
  std::string line = "29 more failures like \"" + std::string(kCause) + "\" in this operation";
  ASSERT_TRUE(server().WaitForLog(line));
  std::string log = server().Stderr();
  EXPECT_EQ(CountOf(log, std::string(kCause) + "\n\n"), 2u) << "one trace per request";
  EXPECT_EQ(CountOf(log, line), 2u);
}

}  // namespace
}  // namespace att::e2e
