// Attacks on the HTTP server's budgets through the real server binary: stalled large
// bodies, an oversized multipart upload, heads without their Host, descriptor exhaustion
// with idle WebSocket connections, and the memory a very large selfie takes. Each test
// shows that the server survives, that its memory stays bounded and that other clients
// are still served.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/attacks/http/attack_support.h"
#include "tests/support/codec.h"
#include "tests/support/ports.h"

namespace att::e2e::attack {
namespace {

using namespace std::chrono_literals;

constexpr long kMiB = 1024;  // in the KiB of /proc status
constexpr char kBusy[] = "server busy: too many large request bodies in flight";

// Twenty clients each announce 60 MiB, send 59 and stall. Only what the large-input
// budget (256 MiB, each body holding twice its length for the decoded copy its handler
// makes) holds is read: two bodies; the others are refused from their heads
// with 503 at once. Without the budget the server held all twenty (1.2 GB) for as long as
// the clients liked.
TEST_F(HttpAttackTest, StalledLargeBodiesAreHeldWithinTheBudget) {
  StartServer();
  constexpr size_t kDeclared = size_t{60} << 20;
  constexpr size_t kSent = size_t{59} << 20;
  const std::string chunk(size_t{1} << 20, ' ');  // JSON white space, as good as any byte
  const std::string head =
      "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kDeclared) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> stalled;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto c = std::make_unique<RawConnection>(port());
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(c->Send(head));
    if (c->Readable(300ms)) {  // refused from the head, before any of the body
      std::optional<HttpResponse> r = c->Read();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 503);
      EXPECT_EQ(r->body, kBusy);
      EXPECT_EQ(r->Find("Retry-After"), "1");
      EXPECT_EQ(r->Find("Connection"), "close");
      EXPECT_TRUE(c->WaitClosed(5s));
      ++refused;
      continue;
    }
    for (size_t sent = 0; sent < kSent; sent += chunk.size()) ASSERT_TRUE(c->Send(chunk));
    stalled.push_back(std::move(c));
  }
  EXPECT_EQ(stalled.size(), 2u);
  EXPECT_EQ(refused, 18);
  EXPECT_EQ(server().WaitForLog("refused POST /query from 127.0.0.1:", 2s), true);
  EXPECT_EQ(server().CountLogEntries("refused POST /query from 127.0.0.1:"), 18u);

  // Small requests are served meanwhile; the memory is the two bodies and little else.
  EXPECT_TRUE(Healthy());
  EXPECT_LT(StatusKib("VmHWM"), 200 * kMiB * kSanitizerMemoryFactor);

  // Once the stalled clients go, their bodies are let go, and a large body fits again.
  stalled.clear();
  long rss = StatusKib("VmRSS");
  for (int i = 0; i < 100 && rss > 100 * kMiB * kSanitizerMemoryFactor; ++i) {
    std::this_thread::sleep_for(50ms);
    rss = StatusKib("VmRSS");
  }
  EXPECT_LT(rss, 100 * kMiB * kSanitizerMemoryFactor);
  std::string body = R"({"query":"{ __typename }"})";
  body.append(kDeclared - body.size(), ' ');
  HttpResponse r = PostQuery(port(), body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"__typename":"Query"}})");
}

// A multipart upload that announces more than the transport takes (32 MiB) is answered
// as soon as its head has arrived, by the whole handler chain (token check, CORS, the
// endpoint's own 422), and the connection is closed without reading the body. Its
// answer is the one a multipart request refused after reading its body gets.
TEST_F(HttpAttackTest, OversizedMultipartIsRefusedFromItsHead) {
  StartServer();
  const std::string fields =
      "Host: 127.0.0.1\r\nOrigin: http://app.example\r\nAuthorization: Bearer not-a-token\r\n"
      "Content-Type: multipart/form-data; boundary=XyZ\r\n";
  // The late kind of refusal, for comparison: a small body that is no multipart form.
  RawConnection late(port());
  ASSERT_TRUE(late.Send("POST /query HTTP/1.1\r\n" + fields +
                        "Connection: close\r\nContent-Length: 4\r\n\r\nnope"));
  std::optional<HttpResponse> late_reply = late.Read();
  ASSERT_TRUE(late_reply.has_value());
  EXPECT_EQ(late_reply->status, 422);

  for (std::string expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    RawConnection c(port());
    ASSERT_TRUE(
        c.Send("POST /query HTTP/1.1\r\n" + fields + expect + "Content-Length: 40000000\r\n\r\n"));
    std::optional<HttpResponse> r = c.Read(false, 3s);  // not one byte of the body was sent
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 422);  // and no 100 Continue before it
    EXPECT_EQ(r->body,
              R"({"errors":[{"message":"failed to parse multipart form, request body too large"}],)"
              R"("data":null})");
    EXPECT_EQ(r->Find("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed(5s));
    // The same fields as the late answer, apart from the length, date and connection.
    auto same_kind = [](const HttpResponse& reply) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& [k, v] : reply.headers) {
        if (k != "Content-Length" && k != "Date" && k != "Connection") out.emplace_back(k, v);
      }
      return out;
    };
    EXPECT_EQ(same_kind(*r), same_kind(*late_reply));
    EXPECT_EQ(r->Find("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r->Find("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(r->Find("Content-Type"), "application/json");
  }
  // The token was checked (and its failure logged) once per request, as for any other.
  EXPECT_TRUE(server().WaitForLog("ParseToken", 2s));
  EXPECT_EQ(server().CountLogEntries("ParseToken"), 3u);

  // Up to the limit the body is awaited as usual.
  RawConnection at_limit(port());
  ASSERT_TRUE(
      at_limit.Send("POST /query HTTP/1.1\r\n" + fields + "Content-Length: 33554432\r\n\r\n"));
  EXPECT_FALSE(at_limit.Readable(500ms));
  EXPECT_TRUE(Healthy());
}

// HTTP/1.1 names its host exactly once; HTTP/1.0 may leave it out. The refusal is the
// server's own 400, before any route (GET /nowhere was a 404 before).
TEST_F(HttpAttackTest, RequestsWithoutExactlyOneHostAreRefused) {
  StartServer();
  const std::string query = R"({"query":"{ __typename }"})";
  const std::string post =
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(query.size()) +
      "\r\n\r\n" + query;
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 without Host", "GET /nowhere HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 POST without Host", "POST /query HTTP/1.1\r\n" + post, 400},
      {"HTTP/1.1 with two", "POST /query HTTP/1.1\r\nHost: a\r\nHost: a\r\n" + post, 400},
      {"HTTP/1.0 with two", "POST /query HTTP/1.0\r\nHost: a\r\nHost: b\r\n" + post, 400},
      {"HTTP/1.0 without Host", "POST /query HTTP/1.0\r\n" + post, 200},
      {"HTTP/1.1 with one", "POST /query HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + post, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.request));
    std::optional<HttpResponse> r = conn.Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r->body, "400 Bad Request");
      EXPECT_EQ(r->Find("Connection"), "close");
    } else {
      EXPECT_EQ(r->body, R"({"data":{"__typename":"Query"}})");
    }
    EXPECT_TRUE(conn.WaitClosed(5s));
  }
  EXPECT_TRUE(Healthy());
}

// With a hard limit of 256 descriptors, far more WebSocket upgrades than that arrive and
// never send their connection_init. The main listener keeps a reserve of descriptors:
// the oldest idle connections are shed for new ones, the metrics listener (which lives
// on the reserve) answers, a new request on the main port is served, and no accept ever
// runs out of descriptors.
TEST_F(HttpAttackTest, DescriptorExhaustionShedsIdleWebSocketsAndKeepsServing) {
  const int metrics_port = FreePort();
  StartServer({{"METRICS_PORT", std::to_string(metrics_port)}});
  ASSERT_TRUE(server().WaitForLog("metrics at", 5s));
  rlimit low{256, 256};
  ASSERT_EQ(::prlimit(pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  const std::string upgrade =
      "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: graphql-transport-ws\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> idle;
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    auto c = std::make_unique<RawConnection>(port());
    std::optional<HttpResponse> r;
    if (c->ok() && c->Send(upgrade)) r = c->Read(false, 3s);
    if (r && r->status == 101) {
      idle.push_back(std::move(c));
    } else {
      ++refused;
    }
  }
  ASSERT_GT(idle.size(), 100u);
  EXPECT_GT(refused, 0);
  EXPECT_GE(server().CountLogEntries("connection limit reached"), 1u);
  // The oldest ones were shed, in order: closed by the server (a 1013 close frame, then
  // the TCP connection); the next one stays.
  const size_t shed = server().CountLogEntries("before its connection_init, to free resources");
  ASSERT_GE(shed, 1u);
  ASSERT_LT(shed, idle.size());
  for (size_t i = 0; i < shed; ++i) EXPECT_TRUE(idle[i]->WaitClosed(5s)) << i;
  EXPECT_FALSE(idle[shed]->WaitClosed(200ms));

  // The metrics listener answers on the reserve.
  HttpResponse metrics = Request(metrics_port, "GET", "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("att_websocket_connections"), std::string::npos);
  // So does the main port, for a new client (an idle connection makes room for it; while
  // many shed connections are still closing, it may take a few tries, more when a
  // sanitizer build shares the machine with a parallel test run).
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
    served = r.status == 200 && r.body == R"({"data":{"__typename":"Query"}})";
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server().CountLogEntries("accept error"), 0u);
  EXPECT_LT(StatusKib("VmHWM"), 200 * kMiB * kSanitizerMemoryFactor);
  idle.clear();
  EXPECT_TRUE(Healthy());
}

// A clock-in whose selfie is 63 MB of base64 in the JSON variables. Its text is held at
// most twice at once (the body and the decoded request while it is parsed, then the
// variable and the argument), and the photo is written to its file a piece at a time:
// the process peaked at about 247 MB when it held four copies.
TEST_F(HttpAttackTest, HugeSelfieClockInHoldsAtMostTwoCopies) {
  db().Exec(testdb::kClockInStaffSql);
  StartServer();
  std::string photo(size_t{47250000}, '\0');
  uint32_t x = 12345;
  for (char& c : photo) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  std::string body =
      R"({"query":"mutation($p: String) { mutationClockInAttendance(T_TransactionM_StaffID: \"S1\", )"
      R"(T_TransactionM_CompanyID: \"C1\", T_TransactionCurrentLatitude: \"1\", )"
      R"(T_TransactionCurrentLongitude: \"2\", T_TransactionCurrentDistance: \"3\", )"
      R"(T_TransactionSelfiePhoto: $p, token: \"tok-S1\", isSelfie: \"TRUE\") )"
      R"({ status message } }","variables":{"p":"data:image/jpeg;base64,)" +
      Base64(photo) + R"("}})";
  ASSERT_GT(body.size(), size_t{63000000});
  const long before = StatusKib("VmHWM");
  HttpResponse r = PostQuery(port(), body);
  body.clear();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"mutationClockInAttendance":{"status":"OK",)"
                    R"("message":"Proses Absensi Masuk Berhasil"}}})");
  const long peak = StatusKib("VmHWM");
  EXPECT_LT(peak, 200 * kMiB * kSanitizerMemoryFactor)
      << "before the request: " << before << " KiB";
  // The photo is stored whole.
  size_t stored = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(work() + "document/selfie_attachment", ec)) {
    if (e.is_regular_file()) stored = e.file_size();
  }
  EXPECT_EQ(stored, photo.size());
  EXPECT_TRUE(Healthy());
}

}  // namespace
}  // namespace att::e2e::attack
