// Liveness and readiness on the metrics listener: /healthz answers while the process
// does, /readyz says whether it should get traffic (its database answers a ping within
// a second and it is not draining). The database tests run their own MariaDB, so that
// it can be stopped and frozen; the drain test holds a clock-in half-way on the shared
// test database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "pkg/buildinfo/buildinfo.h"
#include "tests/e2e/ops/ops_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/raw_connection.h"

namespace att::e2e::ops {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kDb[] = "att_health";

struct Timed {
  HttpResponse response;
  Clock::duration took;
};

Timed Get(int port, std::string_view path) {
  Clock::time_point start = Clock::now();
  HttpResponse r = Request(port, "GET", path);
  return {r, Clock::now() - start};
}

// A HEAD request on a connection of its own, read to the close: the status line and
// what followed the head (which must be nothing). The harness's reader would wait for
// the body that Content-Length announces.
std::pair<std::string, std::string> Head(int port, std::string_view path) {
  RawConnection c(port);
  if (!c.ok()) return {};
  c.Send("HEAD " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string data = c.ReadAll(std::chrono::seconds(5));
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return {data, ""};
  return {data.substr(0, data.find("\r\n")), data.substr(end + 4)};
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Polls `path` until its status is `status`; the last response.
HttpResponse WaitForStatus(int port, std::string_view path, int status,
                           std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  HttpResponse r;
  do {
    r = Request(port, "GET", path);
    if (r.status == status) return r;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return r;
}

size_t ThreadsOf(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// The server on a MariaDB of the test's own.
class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mariadb_ = std::make_unique<testdb::PrivateMariaDb>();
    ASSERT_EQ(faults::StartAttendanceMariaDb(*mariadb_, kDb, 1), "");
    metrics_port_ = FreePort();
    server_ = std::make_unique<ServerProcess>(work_.ConfigYaml(mariadb_->address(), kDb));
    ASSERT_TRUE(server_->Start({{"METRICS_PORT", std::to_string(metrics_port_)}}))
        << server_->Stderr();
    ASSERT_TRUE(server_->WaitForLog("metrics at http://localhost:")) << server_->Stderr();
  }

  void TearDown() override {
    if (frozen_ > 0) ::kill(frozen_, SIGCONT);
    server_.reset();
    mariadb_.reset();
  }

  // SIGSTOP of mariadbd: its sockets stay open and the kernel still accepts connections
  // for it, but nothing answers, the way a hung database host looks from outside.
  void Freeze() {
    frozen_ = mariadb_->Pid();
    ASSERT_GT(frozen_, 0);
    ASSERT_EQ(::kill(frozen_, SIGSTOP), 0);
  }
  void Thaw() {
    ASSERT_EQ(::kill(frozen_, SIGCONT), 0);
    frozen_ = 0;
  }

  faults::Workdir work_;
  std::unique_ptr<testdb::PrivateMariaDb> mariadb_;
  std::unique_ptr<ServerProcess> server_;
  int metrics_port_ = 0;
  pid_t frozen_ = 0;
};

TEST_F(HealthTest, ProbesFollowTheDatabaseGoingAwayAndComingBack) {
  Timed live = Get(metrics_port_, "/healthz");
  EXPECT_EQ(live.response.status, 200);
  EXPECT_EQ(live.response.body, "ok\n");
  EXPECT_EQ(live.response.Header("Content-Type"), "text/plain; charset=utf-8");
  Timed ready = Get(metrics_port_, "/readyz");
  EXPECT_EQ(ready.response.status, 200);
  EXPECT_EQ(ready.response.body, "ready\n");
  for (const char* path : {"/healthz", "/readyz"}) {
    auto [status_line, after_head] = Head(metrics_port_, path);
    EXPECT_EQ(status_line, "HTTP/1.1 200 OK") << path;
    EXPECT_EQ(after_head, "") << path;
  }
  // The main port's routes are unchanged: no health routes there.
  for (const char* path : {"/healthz", "/readyz"}) {
    HttpResponse main = Request(server_->port(), "GET", path);
    EXPECT_EQ(main.status, 404) << path;
    EXPECT_EQ(main.body, "404 page not found\n") << path;
  }

  ASSERT_EQ(mariadb_->Stop(), "");
  std::this_thread::sleep_for(1100ms);  // past the reuse of the last good ping
  for (int i = 0; i < 3; ++i) {
    Timed down = Get(metrics_port_, "/readyz");
    EXPECT_EQ(down.response.status, 503) << down.response.body;
    EXPECT_TRUE(down.response.body.starts_with("not ready: database ping ")) << down.response.body;
    EXPECT_TRUE(down.response.body.ends_with("\n"));
    EXPECT_EQ(down.response.body.find('\n'), down.response.body.size() - 1) << "one line";
    EXPECT_LT(Seconds(down.took), 1.6) << down.response.body;
    EXPECT_EQ(Get(metrics_port_, "/healthz").response.status, 200);
  }
  HttpResponse failed = Request(metrics_port_, "GET", "/readyz");
  EXPECT_NE(failed.body.find("database ping failed: Can't connect to server on '127.0.0.1'"),
            std::string::npos)
      << failed.body;

  ASSERT_EQ(mariadb_->Start(), "");
  HttpResponse back = WaitForStatus(metrics_port_, "/readyz", 200, 10s);
  EXPECT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.body, "ready\n");
}

// A database that hangs: /readyz says so within about a second every time, the probes
// pile up neither threads nor connections, and the rest of the listener keeps answering.
TEST_F(HealthTest, HungDatabaseIsNotReadyWithinASecondAndPinsNothing) {
  ASSERT_EQ(Get(metrics_port_, "/readyz").response.status, 200);
  pid_t pid = server_->pid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(1100ms);
  const size_t threads_before = ThreadsOf(pid);
  Freeze();

  // Probes in parallel, as several load balancers send them, for a few seconds.
  std::atomic<int> not_ready{0}, slow{0}, other{0};
  std::mutex first_other_mu;
  std::string first_other;  // the first answer that was not 503, to tell what went wrong
  std::vector<std::thread> probes;
  Clock::time_point until = Clock::now() + 4s;
  for (int t = 0; t < 6; ++t) {
    probes.emplace_back([&] {
      while (Clock::now() < until) {
        Timed r = Get(metrics_port_, "/readyz");
        if (r.response.status == 503) {
          ++not_ready;
        } else if (++other == 1) {
          std::lock_guard<std::mutex> lock(first_other_mu);
          first_other = std::to_string(r.response.status) + " " + r.response.body;
        }
        if (Seconds(r.took) > 1.6) ++slow;
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  Timed scrape = Get(metrics_port_, "/metrics");
  Timed live = Get(metrics_port_, "/healthz");
  for (auto& p : probes) p.join();
  EXPECT_GT(not_ready.load(), 6);
  EXPECT_EQ(other.load(), 0) << "first: " << first_other << "\n" << server_->Stderr();
  EXPECT_EQ(slow.load(), 0) << "a /readyz call waited more than the ping's second";
  EXPECT_EQ(scrape.response.status, 200);
  EXPECT_LT(Seconds(scrape.took), 1.0);
  EXPECT_EQ(live.response.status, 200);
  EXPECT_LT(Seconds(live.took), 1.0);
  HttpResponse reason = Request(metrics_port_, "GET", "/readyz");
  EXPECT_EQ(reason.status, 503);
  EXPECT_TRUE(reason.body == "not ready: database ping timed out after 1 s\n" ||
              reason.body.starts_with("not ready: database ping failed: "))
      << reason.body;
  EXPECT_LE(ThreadsOf(pid), threads_before) << "probes left threads behind";

  // Once the database answers again, so does readiness, by itself.
  Thaw();
  HttpResponse back = WaitForStatus(metrics_port_, "/readyz", 200, 10s);
  EXPECT_EQ(back.body, "ready\n");
  EXPECT_EQ(ThreadsOf(pid), threads_before);
}

// The process metrics of the running server, and its build.
TEST_F(HealthTest, ProcessAndBuildMetricsAreSane) {
  HttpResponse r = Request(metrics_port_, "GET", "/metrics");
  ASSERT_EQ(r.status, 200);
  PromScrape s;
  ASSERT_EQ(ParseProm(r.body, &s), "") << r.body;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"process_cpu_seconds_total", "counter"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_virtual_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},
      {"process_max_fds", "gauge"},
      {"process_start_time_seconds", "gauge"},
      {"att_build_info", "gauge"},
  };
  EXPECT_TRUE(HasFamilies(s, want));
  EXPECT_GE(s.Get("process_cpu_seconds_total"), 0);
  EXPECT_GT(s.Get("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(s.Get("process_virtual_memory_bytes"), s.Get("process_resident_memory_bytes"));
  // Listeners, the database connections, the log: well above the standard three.
  EXPECT_GT(s.Get("process_open_fds"), 3);
  EXPECT_GT(s.Get("process_max_fds"), s.Get("process_open_fds"));
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(s.Get("process_start_time_seconds"), now + 1);
  EXPECT_GT(s.Get("process_start_time_seconds"), now - 120) << "the server has only just started";
  EXPECT_EQ(s.Get("att_build_info{build=\"" + std::string(build::BuildId()) + "\",version=\"" +
                  std::string(build::Version()) + "\"}"),
            1)
      << r.body;
  // Another descriptor open in the server shows in the next scrape.
  KeepAliveClient held(server_->port());
  ASSERT_EQ(held.Post("/query", R"({"query":"{ __typename }"})", 5s).status, 200);
  PromScrape again;
  ASSERT_EQ(ParseProm(Request(metrics_port_, "GET", "/metrics").body, &again), "");
  EXPECT_GE(again.Get("process_open_fds"), s.Get("process_open_fds") + 1);
}

// Draining: SIGTERM with a clock-in held half-way. Until the process exits /readyz says
// "draining" (so a load balancer takes the instance out) and /healthz stays 200 (so
// nothing restarts it mid-drain); the held clock-in is still answered.
class HealthDrainTest : public OpsTest {};

TEST_F(HealthDrainTest, ReadyzSaysDrainingAndHealthzStaysUpUntilExit) {
  int metrics_port = FreePort();
  ServerProcess server(Config());
  ASSERT_TRUE(server.Start({{"METRICS_PORT", std::to_string(metrics_port)}})) << server.Stderr();
  ASSERT_TRUE(server.WaitForLog("metrics at http://localhost:")) << server.Stderr();
  ASSERT_EQ(Request(metrics_port, "GET", "/readyz").body, "ready\n");

  auto lock = std::make_unique<TableLock>(db(), "t_transaction");
  auto clock_in = std::async(std::launch::async,
                             [&] { return PostQuery(server.port(), ClockInBody("draining")); });
  ASSERT_TRUE(WaitForStatementsAtLock(db(), "t_transaction", 1)) << server.Stderr();
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForLog("SIGTERM received")) << server.Stderr();

  // Held for a second and a half of the drain: the listener keeps answering all along.
  Clock::time_point until = Clock::now() + 1500ms;
  int rounds = 0;
  while (Clock::now() < until) {
    HttpResponse ready = Request(metrics_port, "GET", "/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "not ready: draining\n");
    HttpResponse live = Request(metrics_port, "GET", "/healthz");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "ok\n");
    ++rounds;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(rounds, 5);
  EXPECT_EQ(Request(metrics_port, "GET", "/metrics").status, 200);
  EXPECT_FALSE(CanConnect(server.port())) << "the main listener is closed while draining";
  EXPECT_TRUE(server.running());

  lock->Release();
  HttpResponse answered = clock_in.get();
  EXPECT_EQ(answered.body, kClockInOk);
  EXPECT_EQ(server.WaitExit(10s), 0) << server.Stderr();
  EXPECT_FALSE(CanConnect(metrics_port));
}

}  // namespace
}  // namespace att::e2e::ops
