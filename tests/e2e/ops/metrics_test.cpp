// The metrics listener: with METRICS_PORT set, /metrics on that port is a valid
// Prometheus exposition whose counters follow what the server does; without it nothing
// more listens, and the main port's routes are the same either way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/e2e/ops/ops_support.h"
#include "tests/support/codec.h"
#include "tests/support/raw_connection.h"

namespace att::e2e::ops {
namespace {

// The reader the tests rely on refuses what a Prometheus server would refuse.
TEST(PromParserTest, RefusesMalformedExpositions) {
  // A valid exposition goes first: it shows that the parser accepts good input, so a refusal
  // further down comes from the defect in that string and not from a parser that refuses
  // everything.
  const std::string ok = "# HELP a_total A.\n# TYPE a_total counter\na_total{x=\"1\"} 3\n";
  PromScrape s;
  ASSERT_EQ(ParseProm(ok, &s), "");
  EXPECT_EQ(s.Get("a_total{x=\"1\"}"), 3);
  // Shared head of the last three cases, each breaking one histogram rule: the +Inf bucket says 2
  // but the count says 3; the cumulative buckets fall from 2 to 1; the +Inf bucket is missing.
  const std::string h = "# TYPE h histogram\n";
  for (const std::string& bad : std::vector<std::string>{
           "a_total 1\n",                                               // no TYPE
           "# TYPE a counter\na -1\n",                                  // negative counter
           "# TYPE a gauge\na{x=\"1\",x=\"2\"} 1\n",                    // label twice
           "# TYPE a gauge\na{x=\"\\q\"} 1\n",                          // bad escape
           "# TYPE a gauge\na{x=\"1\"}1\n",                             // no blank
           "# TYPE a gauge\na 1\na 2\n",                                // series twice
           "# TYPE a gauge\n# TYPE a gauge\na 1\n",                     // TYPE twice
           "# TYPE a gauge\na one\n",                                   // bad value
           "# TYPE a gauge\n# TYPE b gauge\na 1\nb 1\na{x=\"y\"} 1\n",  // split family
           "# TYPE a gauge\na 1",                                       // no final line feed
           h + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n",
           h + "h_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
           h + "h_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n",
       }) {
    // ParseProm reports through its return value, where the empty string means accepted. What it
    // leaves in `s` after a refusal is not looked at.
    EXPECT_NE(ParseProm(bad, &s), "") << bad;
  }
}

// One server per test, with its metrics listener on a port of its own. StartWithMetrics has to run
// before Scrape or Gql, because `server_` is null until then. Tests that need another kind of
// start leave `server_` alone and take only Config() from the fixture.
class MetricsTest : public OpsTest {
 protected:
  void StartWithMetrics(std::string_view extra_config = "") {
    metrics_port_ = FreePort();
    server_ = std::make_unique<ServerProcess>(Config(extra_config));
    ASSERT_TRUE(server_->Start({{"METRICS_PORT", std::to_string(metrics_port_)}}))
        << server_->Stderr();
    // The awaited text includes the chosen port, so this checks the announced URL as well as
    // holding the test back until the listener has been reported.
    ASSERT_TRUE(server_->WaitForLog("metrics at http://localhost:" + std::to_string(metrics_port_) +
                                    "/metrics"))
        << server_->Stderr();
  }

  // Fetches and parses the metrics, checking status, content type and syntax each time, so every
  // test that scrapes also validates the format. The checks are EXPECT because gtest's ASSERT
  // macros need a void function; after a failure the caller still gets whatever was parsed.
  PromScrape Scrape() {
    HttpResponse r = Request(metrics_port_, "GET", "/metrics");
    PromScrape s;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    std::string err = ParseProm(r.body, &s);
    EXPECT_EQ(err, "") << r.body;
    return s;
  }

  HttpResponse Gql(std::string_view body) { return PostQuery(server_->port(), body); }

  int metrics_port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

// Builds the series key for PromScrape::Get, with the labels in the order outcome, root_field.
// Op("loginAttendance", "error") gives
// att_graphql_operations_total{outcome="error",root_field="loginAttendance"}.
std::string Op(std::string_view field, std::string_view outcome) {
  return "att_graphql_operations_total{outcome=\"" + std::string(outcome) + "\",root_field=\"" +
         std::string(field) + "\"}";
}
// The same for HTTP requests, code before route: Req("/query", 200) gives
// att_http_requests_total{code="200",route="/query"}. The route is the label's text, which may be
// a pattern or "none", not necessarily a requested path.
std::string Req(std::string_view route, int code) {
  return "att_http_requests_total{code=\"" + std::to_string(code) + "\",route=\"" +
         std::string(route) + "\"}";
}

TEST_F(MetricsTest, ExpositionIsValidAndDeclaresEveryMetric) {
  StartWithMetrics();
  // Either port may be the lower one, so min and max put the expected pair in ascending order.
  // Comparing the whole vector also rules out a third listener.
  EXPECT_EQ(server_->ListeningPorts(),
            (std::vector<int>{std::min(server_->port(), metrics_port_),
                              std::max(server_->port(), metrics_port_)}));
  PromScrape s = Scrape();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"att_http_requests_total", "counter"},
      {"att_http_request_duration_seconds", "histogram"},
      {"att_graphql_operations_total", "counter"},
      {"att_graphql_operation_duration_seconds", "histogram"},
      {"att_db_connections", "gauge"},
      {"att_db_connection_waits_total", "counter"},
      {"att_db_statement_errors_total", "counter"},
      {"att_websocket_connections", "gauge"},
      {"att_graphql_cache_hits_total", "counter"},
      {"att_config_reloads_total", "counter"},
  };
  EXPECT_TRUE(HasFamilies(s, want));
  // Every root field is there from the start, at zero.
  for (const char* f :
       {"loginAttendance", "logoutAttendance", "mutationClockInAttendance",
        "mutationClockOutAttendance", "queryCheckDistance", "queryCheckTimeAttendance",
        "searchStaffByEmail", "staffGetByStaffId", "staffListBySearch"}) {
    for (const char* o : {"ok", "error", "failure"}) EXPECT_EQ(s.Get(Op(f, o)), 0) << f << o;
  }
  EXPECT_GE(s.Get("att_db_connection_waits_total"), 1);  // the start-up ping opened one
  EXPECT_EQ(s.Get("att_websocket_connections"), 0);

  // Only /metrics on this port.
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/"}, {"GET", "/query"}, {"POST", "/metrics"}, {"GET", "/metrics/"}}) {
    // A wrong method and a trailing slash both get a plain 404 here, unlike the main port, where a
    // wrong method on a known path gets 405.
    HttpResponse r = Request(metrics_port_, method, target);
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  // The main port has no such route.
  HttpResponse main = Request(server_->port(), "GET", "/metrics");
  EXPECT_EQ(main.status, 404);
  EXPECT_EQ(main.body, "404 page not found\n");
}

// Scrapes, sends a fixed set of requests, scrapes again and compares the differences. The expected
// numbers are tallies of the requests in between, so adding or removing one means adjusting every
// total it contributes to.
TEST_F(MetricsTest, CountersFollowRequests) {
  StartWithMetrics();
  PromScrape before = Scrape();
  // ParseProm refuses negative counters, so a reading below zero can only stand for a series that
  // was not there before. Clamping it to 0 makes the difference equal the new value.
  auto delta = [&](const PromScrape& after, const std::string& key) {
    return after.Get(key) - std::max(0.0, before.Get(key));
  };

  EXPECT_EQ(Request(server_->port(), "GET", "/").status, 200);
  EXPECT_EQ(Request(server_->port(), "GET", "/nope").status, 404);
  // The path fits the image route but the method does not; the request is counted under route
  // "none" with code 405, not under the image pattern.
  EXPECT_EQ(Request(server_->port(), "DELETE", "/img/a/b/c").status, 405);
  // The status is not fixed here; whatever came back is used below as the code label, so only the
  // counting is tested.
  HttpResponse img = Request(server_->port(), "GET", "/img/clockin/x/y.jpg");
  EXPECT_EQ(Gql(ClockInBody("m1")).body, kClockInOk);
  EXPECT_EQ(Gql(ClockInBody("m2")).body, kClockInOk);
  // A login for an unknown address: the field fails with the service's error.
  HttpResponse login = Gql(
      R"({"query":"mutation { loginAttendance(email: \"nobody@example.com\", id_google_sign_in: \"g\") { email } }"})");
  EXPECT_NE(login.body.find("\"errors\""), std::string::npos) << login.body;
  // No service behind this field: an unexpected failure.
  HttpResponse none = Gql(R"({"query":"{ staffGetByStaffId(staff_id: \"S1\") { email } }"})");
  EXPECT_NE(none.body.find("internal system error"), std::string::npos) << none.body;
  // An unknown field is refused with 422, which keeps this request out of the tally of 200s. The
  // two failing fields above are answered with 200 and their errors in the body.
  EXPECT_EQ(Gql(R"({"query":"{ nope }"})").status, 422);
  // The same text twice: the second parse comes from the cache.
  const std::string check =
      R"({"query":"{ queryCheckTimeAttendance(M_StaffID: \"S1\", M_CompanyID: \"C1\", token: \"tok-S1\") { status } }"})";
  EXPECT_EQ(Gql(check).status, 200);
  EXPECT_EQ(Gql(check).status, 200);
  // A persisted query registered, then used by its hash alone.
  const std::string q =
      "{ queryCheckDistance(M_StaffID: \\\"S1\\\", M_CompanyID: \\\"C1\\\", "
      "CurrentLatitude: \\\"0\\\", CurrentLongitude: \\\"0\\\") { status } }";
  // The text of `q` as the server sees it once the JSON escapes are decoded. The hash is taken
  // over this form, so the two strings must be edited together.
  const std::string unescaped =
      "{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"0\", "
      "CurrentLongitude: \"0\") { status } }";
  const std::string ext = R"("extensions":{"persistedQuery":{"version":1,"sha256Hash":")" +
                          Sha256Hex(unescaped) + "\"}}";
  // Query and hash together register the text; the next request carries the hash alone and depends
  // on this one having gone first.
  EXPECT_EQ(Gql("{\"query\":\"" + q + "\"," + ext + "}").status, 200);
  HttpResponse by_hash = Gql("{" + ext + "}");
  EXPECT_EQ(by_hash.status, 200);
  EXPECT_EQ(by_hash.body.find("PersistedQueryNotFound"), std::string::npos) << by_hash.body;

  PromScrape after = Scrape();
  EXPECT_EQ(delta(after, Req("/", 200)), 1);
  EXPECT_EQ(delta(after, Req("none", 404)), 1);
  EXPECT_EQ(delta(after, Req("none", 405)), 1);
  // The label is the route's pattern and not the requested path, so all images share one series
  // per status code.
  EXPECT_EQ(delta(after, Req("/img/{typeAbsensi}/{subfolder}/{imgname}", img.status)), 1);
  // Two clock-ins, the login, the staff lookup, two time checks and two persisted-query calls make
  // 8.
  EXPECT_EQ(delta(after, Req("/query", 200)), 8);
  EXPECT_EQ(delta(after, Req("/query", 422)), 1);
  EXPECT_EQ(delta(after, Op("mutationClockInAttendance", "ok")), 2);
  EXPECT_EQ(delta(after, Op("loginAttendance", "error")), 1);
  EXPECT_EQ(delta(after, Op("staffGetByStaffId", "failure")), 1);
  EXPECT_EQ(delta(after, Op("queryCheckTimeAttendance", "ok")), 2);
  EXPECT_EQ(delta(after, Op("queryCheckDistance", "ok")), 2);
  // The repeated check, and the persisted query's text when used by its hash.
  EXPECT_EQ(delta(after, "att_graphql_cache_hits_total{cache=\"parsed\"}"), 2);
  // Only the call by hash alone is a hit; the one that registered the text is not.
  EXPECT_EQ(delta(after, "att_graphql_cache_hits_total{cache=\"persisted\"}"), 1);
  // Every answered request was timed under its route.
  for (const char* route : {"/", "/query", "none"}) {
    std::string label = std::string("route=\"") + route + "\"";
    // Compares totals since start-up, summed over all codes of a route. For "/query" that is eight
    // 200s and one 422, so the histogram must have counted 9 as well.
    EXPECT_EQ(after.Sum("att_http_request_duration_seconds_count", {label}),
              after.Sum("att_http_requests_total", {label}))
        << route;
  }
  EXPECT_EQ(
      after.Get(
          "att_graphql_operation_duration_seconds_count{root_field=\"mutationClockInAttendance\"}"),
      2);
  // Nothing runs between requests: every connection is back in the pool.
  EXPECT_EQ(after.Get("att_db_connections{state=\"in_use\"}"), 0);
  EXPECT_GE(after.Get("att_db_connections{state=\"idle\"}"), 1);
  // The login error and the staff lookup failure above are not statement errors: this counter is
  // about SQL that the database refused.
  EXPECT_EQ(delta(after, "att_db_statement_errors_total"), 0);

  // A statement that fails.
  db().Exec("RENAME TABLE t_transaction TO t_transaction_gone");
  // With the table renamed away the clock-in's SQL fails. This comes last because no later
  // clock-in in this test could succeed.
  HttpResponse failed = Gql(ClockInBody("m3"));
  EXPECT_NE(failed.body, kClockInOk);
  PromScrape broken = Scrape();
  // A lower bound, so that the test does not depend on how many statements the request tries
  // before giving up.
  EXPECT_GE(
      broken.Get("att_db_statement_errors_total") - after.Get("att_db_statement_errors_total"), 1);
}

// Frames of a WebSocket handshake written by hand: the gauge counts the connection while it
// is open and forgets it once the client has gone.
TEST_F(MetricsTest, WebSocketConnectionsGauge) {
  StartWithMetrics();
  RawConnection ws(server_->port());
  ASSERT_TRUE(ws.ok());
  std::string hs =
      "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Protocol: graphql-ws\r\n\r\n";
  ASSERT_TRUE(ws.Send(hs));
  std::string reply;
  // The response head may arrive in pieces, so reading goes on until the blank line that ends it.
  // Each read gets a fresh ten-second deadline.
  while (reply.find("\r\n\r\n") == std::string::npos) {
    ASSERT_EQ(ws.ReadSome(&reply, RawConnection::After(std::chrono::seconds(10))),
              RawConnection::Io::kOk);
  }
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;
  PromScrape open = Scrape();
  EXPECT_EQ(open.Get("att_websocket_connections"), 1);
  // The upgrade is counted as a 101 while the connection is still open, not when it ends.
  EXPECT_EQ(open.Get(Req("/query", 101)), 1);
  ws.Close();
  // The server learns of the close in its own time, hence the polling: up to 200 rounds with 10 ms
  // pauses, at least 2 s in all. Starting at 1 makes sure that the gauge is read at least once.
  double now = 1;
  for (int i = 0; i < 200 && now != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = Scrape().Get("att_websocket_connections");
  }
  EXPECT_EQ(now, 0);
}

TEST_F(MetricsTest, ConfigReloadsAreCounted) {
  StartWithMetrics();
  const std::string path = server_->dir() + "/config.yaml";
  // Appending a YAML comment changes the file but no setting, and that still counts as an applied
  // reload.
  std::ofstream(path, std::ios::app) << "# touched\n";
  ASSERT_TRUE(server_->WaitForLog("config file changed"));
  PromScrape one = Scrape();
  EXPECT_EQ(one.Get("att_config_reloads_total{result=\"applied\"}"), 1);
  EXPECT_EQ(one.Get("att_config_reloads_total{result=\"rejected\"}"), 0);
  // The unclosed bracket makes the whole file invalid YAML, so this reload has to be rejected.
  std::ofstream(path, std::ios::trunc) << "key: [broken\n";
  // The first change has already logged this text, so waiting for its mere presence would return
  // at once; the second reload shows only as a count of 2. The pauses add up to about 5 s at most.
  for (int i = 0; i < 500 && server_->CountInLog("config file changed") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PromScrape two = Scrape();
  // Still 1: a rejected reload adds to its own series only.
  EXPECT_EQ(two.Get("att_config_reloads_total{result=\"applied\"}"), 1);
  EXPECT_EQ(two.Get("att_config_reloads_total{result=\"rejected\"}"), 1);
  // The old values stayed: clock-ins still reach the database.
  EXPECT_EQ(Gql(ClockInBody("after")).body, kClockInOk);
}

TEST_F(MetricsTest, WithoutMetricsPortNothingMoreListens) {
  ServerProcess server(Config());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // The list must hold exactly the main port, so a metrics listener on any other port would show
  // up here.
  EXPECT_EQ(server.ListeningPorts(), std::vector<int>{server.port()});
  HttpResponse r = Request(server.port(), "GET", "/metrics");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(server.Stderr().find("metrics at"), std::string::npos);
}

TEST_F(MetricsTest, MetricsPortInUseStopsStartUp) {
  // The address is left zeroed, so bind gets port 0 and the kernel picks a free one, which
  // getsockname then reads back. The socket stays open until the server has exited, to keep the
  // port occupied.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket address holds the port in network byte order.
  int port = ntohs(addr.sin_port);
  ServerProcess server(Config());
  // Launch and not Start, since this server is expected to exit with status 1 instead of coming
  // up.
  ASSERT_TRUE(server.Launch({{"METRICS_PORT", std::to_string(port)}}));
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(20)), 1);
  // The message must name the port that was taken: for port 40123 it reads "listen tcp :40123:
  // bind: address already in use".
  EXPECT_NE(server.Stderr().find("listen tcp :" + std::to_string(port) +
                                 ": bind: address already in use"),
            std::string::npos)
      << server.Stderr();
  ::close(taken);
}

}  // namespace
}  // namespace att::e2e::ops
