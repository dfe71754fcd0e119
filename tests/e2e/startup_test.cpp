#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/harness.h"

namespace att::e2e {
namespace {

std::string DbConfig(const DbSettings& db, const std::string& dbname = "mysql") {
  return "DBuser: " + db.user + "\nDBpass: \"" + db.pass + "\"\nDBhost: " + db.host +
         "\nDBport: " + db.port + "\nDBname: " + dbname + "\n";
}

bool HasLine(const std::vector<std::string>& lines, std::string_view needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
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
  ServerProcess server(DbConfig(db));
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.WaitExit(), 0);
  EXPECT_TRUE(HasLine(server.LogLines(), "Access denied")) << server.Stderr();
}

TEST(Startup, StartsOnPortAndLogsThePlaygroundLine) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server(DbConfig(db));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_TRUE(HasLine(server.LogLines(), "connect to http://localhost:" +
                                             std::to_string(server.port()) +
                                             "/ for GraphQL playground"));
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

  ServerProcess server(DbConfig(db));
  server.Start({}, port);
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_TRUE(HasLine(server.LogLines(), "address already in use")) << server.Stderr();
  ::close(blocker);
}

TEST(Startup, EmptyPortMeans8080InTheStartLine) {
  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  // Only the start line is checked: 8080 may be taken on a developer's machine, so the
  // process is stopped as soon as it has logged it.
  ServerProcess server(DbConfig(db));
  server.Start({{"PORT", ""}}, 0);
  EXPECT_TRUE(server.WaitForLog("connect to http://localhost:8080/ for GraphQL playground"))
      << server.Stderr();
}

}  // namespace
}  // namespace att::e2e
