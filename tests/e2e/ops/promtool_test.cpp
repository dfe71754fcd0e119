// The exposition passes Prometheus's own linter, `promtool check metrics` (Debian's
// prometheus package), on scrapes taken while the server is busy: logins, queries and
// clock-ins over HTTP, queries over WebSocket, requests for missing paths. The strict
// reader of ops_support checks the format; promtool adds the naming rules (counter
// suffixes, base units, help texts) that dashboards and recording rules rely on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/e2e/ops/ops_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace att::e2e::ops {
namespace {

using namespace std::chrono_literals;

struct Lint {
  int status = -1;
  std::string output;
};

// promtool's verdict on the exposition in `file`: exit status and what it printed.
Lint Promtool(const std::string& promtool, const std::string& file) {
  std::string cmd = "'" + promtool + "' check metrics < '" + file + "' 2>&1";
  Lint lint;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return lint;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) lint.output.append(buf, n);
  int status = ::pclose(p);
  lint.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return lint;
}

class PromtoolTest : public testdb::DBTest {};

TEST_F(PromtoolTest, ScrapesUnderLoadPassPromtoolCheckMetrics) {
  const std::string promtool = FindOnPath("promtool");
  ASSERT_FALSE(promtool.empty())
      << "promtool not found in PATH: it comes with Debian's prometheus package, which "
         "scripts/install-deps installs";

  constexpr int kStaff = 4;
  db().Exec(faults::SeedSql(kStaff));
  const testdb::Server& s = db().server();
  testdb::Server address{s.host, s.port, s.user, s.password};
  faults::Workdir work;
  int metrics_port = FreePort();
  ServerProcess server(work.ConfigYaml(address, db().name()));
  ASSERT_TRUE(server.Start({{"METRICS_PORT", std::to_string(metrics_port)}})) << server.Stderr();
  ASSERT_TRUE(server.WaitForLog("metrics at http://localhost:")) << server.Stderr();

  std::atomic<bool> stop{false};
  std::atomic<int> http_ok{0}, ws_ok{0};
  std::vector<std::thread> load;
  for (const faults::StaffMember& m : faults::Staff(kStaff)) {
    load.emplace_back([&, m] {
      KeepAliveClient http(server.port());
      faults::Answer login = faults::Call(http, "loginAttendance", faults::LoginBody(m));
      if (login.outcome != faults::Outcome::kOk) return;
      for (int i = 0; !stop; ++i) {
        auto ok = [&](const faults::Answer& a) {
          if (a.outcome == faults::Outcome::kOk) ++http_ok;
        };
        ok(faults::Call(http, "queryCheckDistance",
                        faults::DistanceBody(m, faults::kOfficeLat, faults::kOfficeLon)));
        ok(faults::Call(http, "queryCheckTimeAttendance", faults::TimeCheckBody(m, login.token)));
        if (i % 4 == 0) {
          faults::Call(http, "mutationClockInAttendance",
                       faults::ClockBody(true, m, login.token, m.id + "-" + std::to_string(i), ""));
        }
        Request(server.port(), "GET", "/no/such/path");
        Request(server.port(), "GET", "/img/clockin/202401/missing.jpg");
        PostQuery(server.port(), R"({"query":"{ noSuchField }"})");
      }
    });
  }
  load.emplace_back([&] {
    faults::WsGraphql ws;
    if (!ws.Connect(server.port())) return;
    const faults::StaffMember m = faults::Staff(1).front();
    while (!stop) {
      faults::Answer a = ws.Run("queryCheckDistance",
                                faults::DistanceBody(m, faults::kOfficeLat, faults::kOfficeLon));
      if (a.outcome == faults::Outcome::kOk) ++ws_ok;
    }
  });

  // Scrapes while the load runs, each after more of it has been answered over both
  // transports, and one after it. (A failure here must still stop and join the load.)
  std::vector<std::string> scrapes;
  int http_seen = 0, ws_seen = 0;
  for (int i = 0; i < 10; ++i) {
    bool progressed =
        testwait::WaitUntil([&] { return http_ok.load() > http_seen && ws_ok.load() > ws_seen; },
                            20s * kSanitizerTimeFactor);
    EXPECT_TRUE(progressed) << "the load stalled before scrape " << i << ": " << server.Stderr();
    if (!progressed) break;
    http_seen = http_ok.load();
    ws_seen = ws_ok.load();
    HttpResponse r = Request(metrics_port, "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    scrapes.push_back(r.body);
  }
  stop = true;
  for (auto& t : load) t.join();
  scrapes.push_back(Request(metrics_port, "GET", "/metrics").body);
  EXPECT_GT(http_ok.load(), 0) << server.Stderr();
  EXPECT_GT(ws_ok.load(), 0) << server.Stderr();

  for (size_t i = 0; i < scrapes.size(); ++i) {
    std::string file = work.path() + "scrape-" + std::to_string(i) + ".txt";
    std::ofstream(file, std::ios::binary) << scrapes[i];
    Lint lint = Promtool(promtool, file);
    EXPECT_EQ(lint.status, 0) << "scrape " << i << ": " << lint.output;
    EXPECT_EQ(lint.output, "") << "scrape " << i;
    PromScrape parsed;
    EXPECT_EQ(ParseProm(scrapes[i], &parsed), "") << "scrape " << i;
  }
  // The last scrape shows the load it was taken under.
  PromScrape last;
  ASSERT_EQ(ParseProm(scrapes.back(), &last), "");
  EXPECT_GE(last.Sum("att_http_requests_total", {"code=\"404\""}), 1);
  EXPECT_GE(last.Sum("att_http_requests_total", {"code=\"101\""}), 1);
  EXPECT_GE(last.Sum("att_graphql_operations_total", {"outcome=\"ok\""}),
            http_ok.load() + ws_ok.load());
}

// The check itself fails on what it should: a counter without _total, a missing help
// text. Without this, a promtool that accepts anything would pass the test above.
TEST(PromtoolSelfTest, PromtoolRejectsBadNames) {
  const std::string promtool = FindOnPath("promtool");
  ASSERT_FALSE(promtool.empty()) << "promtool not found in PATH: it comes with Debian's "
                                    "prometheus package, which scripts/install-deps installs";
  char tmpl[] = "/tmp/att-promtool-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(tmpl) << "# HELP requests Requests.\n# TYPE requests counter\nrequests 1\n"
                         "# TYPE plain gauge\nplain 1\n";
  Lint lint = Promtool(promtool, tmpl);
  std::remove(tmpl);
  EXPECT_NE(lint.status, 0);
  EXPECT_NE(lint.output.find("_total"), std::string::npos) << lint.output;
  EXPECT_NE(lint.output.find("no help text"), std::string::npos) << lint.output;
}

}  // namespace
}  // namespace att::e2e::ops
