// Start-up of the real server binary: configuration and database failures, the start line
// (only once the ports are bound), the configuration warnings at start and after a
// change, and a stop signal sent the moment the server is up.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/server_process.h"
#include "tests/support/texts.h"

namespace att::e2e {
namespace {

using testing::IsEmpty;

bool HasLine(const std::vector<std::string>& lines, std::string_view needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// Index of the first line containing `needle`, or -1.
int LineIndex(const std::vector<std::string>& lines, std::string_view needle) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// A port bound and listened on by this test on every interface (as the server binds),
// so that the server cannot have it. The socket is returned in `fd`.
int BlockedPort(int* fd) {
  int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  if (::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(blocker, 1) != 0) {
    ::close(blocker);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  *fd = blocker;
  return ntohs(addr.sin6_port);
}

bool PortIsFree(int port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0, on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

TEST(Startup, NoConfigFileLogsOneErrorAndExitsNonZero) {
  ServerProcess server("");
  EXPECT_FALSE(server.Start());
  int status = server.WaitExit();
  EXPECT_NE(status, 0);
  auto lines = server.LogLines();
  ASSERT_EQ(lines.size(), 1u) << server.Stderr();
  EXPECT_NE(lines[0].find("config"), std::string::npos) << lines[0];
}

TEST(Startup, UnreachableDatabaseExitsBeforeListening) {
  int dead_port = FreePort();
  ServerProcess server("DBuser: u\nDBpass: p\nDBhost: 127.0.0.1\nDBport: " +
                       std::to_string(dead_port) + "\nDBname: x\n");
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.WaitExit(), 0);
  auto lines = server.LogLines();
  EXPECT_FALSE(HasLine(lines, "GraphQL playground")) << server.Stderr();
  EXPECT_TRUE(HasLine(lines, "127.0.0.1")) << server.Stderr();
}

TEST(Startup, RefusedLoginExitsWithTheServersMessage) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  db.pass = "wrong-password";
  ServerProcess server(DbConfigYaml(db));
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.WaitExit(), 0);
  EXPECT_TRUE(HasLine(server.LogLines(), "Access denied")) << server.Stderr();
}

TEST(Startup, StartsOnPortAndLogsThePlaygroundLine) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server(DbConfigYaml(db));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_TRUE(HasLine(
      server.LogLines(),
      "connect to http://localhost:" + std::to_string(server.port()) + "/ for GraphQL playground"));
  HttpResponse r = Request(server.port(), "GET", "/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

TEST(Startup, PortInUseLogsTheListenerErrorAndExitsOne) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = 0;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin6_port);

  ServerProcess server(DbConfigYaml(db));
  server.Start({}, port);
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_TRUE(HasLine(server.LogLines(), "address already in use")) << server.Stderr();
  // The start line says the server is reachable: never when it could not bind.
  EXPECT_FALSE(HasLine(server.LogLines(), "GraphQL playground")) << server.Stderr();
  ::close(blocker);
}

TEST(Startup, MetricsPortInUseExitsOneWithoutTheStartLine) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  int blocker = -1;
  int port = BlockedPort(&blocker);
  ASSERT_GT(port, 0);
  ServerProcess server(DbConfigYaml(db));
  server.Start({{"METRICS_PORT", std::to_string(port)}});
  EXPECT_EQ(server.WaitExit(), 1);
  auto lines = server.LogLines();
  EXPECT_TRUE(HasLine(lines, "address already in use")) << server.Stderr();
  EXPECT_FALSE(HasLine(lines, "GraphQL playground")) << server.Stderr();
  EXPECT_FALSE(HasLine(lines, "metrics at")) << server.Stderr();
  ::close(blocker);
}

TEST(Startup, EmptyPortMeans8080InTheStartLine) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  // The start line comes once the port is bound, and 8080 may be taken on a developer's
  // machine; the process is stopped as soon as it has logged the line.
  if (!PortIsFree(8080)) GTEST_SKIP() << "port 8080 is in use here";
  ServerProcess server(DbConfigYaml(db));
  server.Start({{"PORT", ""}}, 0);
  EXPECT_TRUE(server.WaitForLog("connect to http://localhost:8080/ for GraphQL playground"))
      << server.Stderr();
}

constexpr char kKeyPem[] =
    "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n";

// A configuration without mistakes for the server's directory `dir`.
std::string GoodConfig(const DbSettings& db, const std::string& dir) {
  return DbConfigYaml(db) + "tokenExpiration: 60\nsecretkey: s3cret\nprivatekey: " + dir +
         "/key.pem\ndocument: " + dir + "/doc/\nnotFoundImage: " + dir +
         "/none.png\nclockInFolder: " + dir + "/doc/selfie_attachment/\nclockOutFolder: " + dir +
         "/doc/selfie_attachment/\ncutiFolder: " + dir + "/doc/\nijinFolder: " + dir + "/doc/\n";
}

// The lines before line `end` that are configuration warnings: they name the file or
// begin with a key. (The environment may add others, such as the open-file limit.)
std::vector<std::string> WarningsBefore(const std::vector<std::string>& lines, int end) {
  static const char* const kKeys[] = {"config.yaml:",    "secretkey ",  "tokenExpiration ",
                                      "privatekey ",     "document ",   "clockInFolder ",
                                      "clockOutFolder ", "cutiFolder ", "ijinFolder "};
  std::vector<std::string> out;
  for (int i = 0; i < end && i < static_cast<int>(lines.size()); ++i) {
    for (const char* k : kKeys) {
      if (lines[i].starts_with(k)) {
        out.push_back(lines[i]);
        break;
      }
    }
  }
  return out;
}

const std::map<std::string, std::string> kServerFiles = {
    {"key.pem", kKeyPem}, {"doc/selfie_attachment/202401/a.jpg", "PHOTO-A"}};

// The warnings come once each, before the start line, and the server serves regardless.
TEST(Startup, ConfigMistakesAreLoggedOnceAndTheServerStarts) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server("", kServerFiles);
  const std::string& dir = server.dir();
  std::ofstream(dir + "/config.yaml")
      << DbConfigYaml(db) + "tokenExpiraton: 60\nsecretkey: \"\"\nprivatekey: " + dir +
             "/none.pem\ndocument: " + dir + "/doc/\nclockInFolder: " + dir +
             "/doc/selfie_attachment/\nclockOutFolder: " + dir +
             "/doc/selfie_attachment\ncutiFolder: " + dir + "/doc/\nijinFolder: " + dir +
             "/gone/\n";
  ASSERT_TRUE(server.Start({{"TOKENEXPIRATION", "0"}})) << server.Stderr();
  const std::vector<std::string> want = {
      "config.yaml: unknown key \"tokenExpiraton\" (did you mean \"tokenExpiration\"?)",
      "secretkey is empty or not set: access tokens are signed with an empty key",
      "tokenExpiration (from TOKENEXPIRATION) \"0\" is not a positive number of minutes: "
      "access tokens expire as soon as they are issued",
      "privatekey \"" + dir +
          "/none.pem\" cannot be read: No such file or directory; login "
          "answers INTERNAL_SERVER_ERROR",
      "clockOutFolder \"" + dir +
          "/doc/selfie_attachment\" does not end in \"/\": "
          "/img/clockout/ serves only notFoundImage",
      "ijinFolder \"" + dir + "/gone/\" does not exist",
  };
  std::vector<std::string> lines = server.LogLines();
  int start = LineIndex(lines, "for GraphQL playground");
  ASSERT_GE(start, 0);
  EXPECT_EQ(WarningsBefore(lines, start), want) << server.Stderr();
  HttpResponse photo = Request(server.port(), "GET", "/img/clockin/202401/a.jpg");
  EXPECT_EQ(photo.status, 200);
  EXPECT_EQ(photo.body, "PHOTO-A");
}

// While serving: a file emptied or broken keeps the settings in force, with a line that
// says so; a change with a typo is applied and the typo reported.
TEST(Startup, ReloadsKeepSettingsOnEmptyOrBrokenFilesAndReportNewTypos) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server("", kServerFiles);
  const std::string config = server.dir() + "/config.yaml";
  std::ofstream(config) << GoodConfig(db, server.dir());
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::string> lines = server.LogLines();
  EXPECT_THAT(WarningsBefore(lines, LineIndex(lines, "for GraphQL playground")), IsEmpty())
      << server.Stderr();
  auto photo = [&] { return Request(server.port(), "GET", "/img/clockin/202401/a.jpg"); };
  ASSERT_EQ(photo().body, "PHOTO-A");

  std::ofstream(config, std::ios::trunc).close();  // emptied, as by an editor about to write
  ASSERT_TRUE(server.WaitForLog("config.yaml is empty; keeping the previous settings"))
      << server.Stderr();
  EXPECT_EQ(photo().body, "PHOTO-A");

  std::ofstream(config, std::ios::trunc) << "DBuser: x\nsecretkey: y\n  document: z\n";
  ASSERT_TRUE(
      server.WaitForLog("yaml: line 3, column 11: illegal map value; keeping the "
                        "previous settings"))
      << server.Stderr();
  EXPECT_EQ(photo().body, "PHOTO-A");

  // Applied at once, typo and all: the photo folder is gone with the misspelled key.
  std::ofstream(config, std::ios::trunc)
      << ReplaceAll(GoodConfig(db, server.dir()), "clockInFolder:", "clockInFoldr:");
  ASSERT_TRUE(server.WaitForLog(
      "config.yaml: unknown key \"clockInFoldr\" (did you mean \"clockInFolder\"?)"))
      << server.Stderr();
  EXPECT_TRUE(
      server.WaitForLog("clockInFolder is not set: /img/clockin/ serves only "
                        "notFoundImage"));
  EXPECT_NE(photo().body, "PHOTO-A");
}

// The drain starts with the start line: a stop signal sent the moment it appears is a
// request to drain, not a kill during start-up.
TEST(Startup, SignalAsSoonAsTheStartLineAppearsDrains) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server(DbConfigYaml(db));
  ASSERT_TRUE(server.Launch());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.Stderr().find("for GraphQL playground") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.Stderr();
    ASSERT_EQ(server.WaitExit(std::chrono::milliseconds(0)), -1) << server.Stderr();
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(15)), 0) << server.Stderr();
  EXPECT_NE(server.Stderr().find("shutdown complete"), std::string::npos) << server.Stderr();
}

}  // namespace
}  // namespace att::e2e
