/*
 * Runs InitDB and Connect against the server that DBTest provides. Configure writes the five
 * database settings, InitDB reads them back, and the outcome shows either in the global Handle or
 * in the end of the process. Since a failed InitDB calls std::exit, those cases run it inside
 * EXPECT_EXIT, in a child process, and match what it wrote to stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"
#include "tests/support/ports.h"
#include "tests/support/testdb.h"

namespace att::database {
namespace {

// A port on 127.0.0.1 where nothing listens (free, and kept from the other tests).
std::string ClosedPort() { return std::to_string(e2e::FreePort()); }

// YAML single quotes take everything literally except the quote itself, which is doubled: it's
// becomes 'it''s'.
std::string YamlQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void Configure(const std::string& user, const std::string& password, const std::string& host,
               const std::string& port, const std::string& name) {
  // Quoting keeps a colon or a hash in a value from changing how the YAML reads, and an empty port
  // stays an empty text.
  att::config::SetForTesting("DBuser: " + YamlQuoted(user) + "\nDBpass: " + YamlQuoted(password) +
                             "\nDBhost: " + YamlQuoted(host) + "\nDBport: " + YamlQuoted(port) +
                             "\nDBname: " + YamlQuoted(name) + "\n");
}

class InitDBTest : public att::testdb::DBTest {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test binary afresh for a death test and runs the test from
    // its top in the child, SetUp included, instead of only forking a process that may have
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DBTest::SetUp();
  }
  const att::testdb::Server& server() { return db().server(); }
};

TEST_F(InitDBTest, SetsHandleOnSuccess) {
  Configure(server().user, server().password, server().host, server().port, db().name());
  att::log::Capture capture;
  InitDB();
  ASSERT_NE(Handle, nullptr);
  std::string name;
  ASSERT_FALSE(Handle->QueryRow("SELECT DATABASE()").Scan(&name));
  EXPECT_EQ(name, db().name());
  EXPECT_TRUE(capture.Lines().empty());
}

// Each failure logs the client's or the server's text and ends the process with status 1.
TEST_F(InitDBTest, ExitsOnRefusedConnection) {
  std::string port = ClosedPort();
  Configure(server().user, server().password, "127.0.0.1", port, db().name());
  // The client names the refusal by the errno of its non-blocking connect (115), so the
  // number is not pinned down here.
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} Can't connect to server on '127.0.0.1' "
              "\\([0-9]+\\)\n$");
}

TEST_F(InitDBTest, ExitsOnAccessDenied) {
  // The suffix makes the password wrong whatever the real one is, and never empty, so the server
  // reports "using password: YES".
  Configure(server().user, server().password + "-wrong", server().host, server().port, db().name());
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1),
              "Error 1045 \\(28000\\): Access denied for user '" + server().user +
                  "'@'[^']+' \\(using password: YES\\)\n$");
}

TEST_F(InitDBTest, ExitsOnUnknownDatabase) {
  Configure(server().user, server().password, server().host, server().port, "att_no_such_db");
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1),
              "Error 1049 \\(42000\\): Unknown database 'att_no_such_db'\n$");
}

TEST_F(InitDBTest, ExitsOnEmptyPort) {
  // The address is host, colon, port, so an empty port leaves a bare colon before the one that
  // introduces the reason: hence the "::".
  Configure(server().user, server().password, server().host, "", db().name());
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1),
              "cannot connect to " + server().host + ":: the address has no port number\n$");
}

TEST_F(InitDBTest, ExitsOnMalformedConnectionString) {
  // A "?" in the database name starts parameters the client does not know.
  Configure(server().user, server().password, server().host, server().port, "att?x");
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1), "invalid DSN: parameter \"x\" has no value");
}

TEST_F(InitDBTest, PasswordMayHoldAtAndSlash) {
  // Accounts belong to the whole server, not to one database, so the process id keeps parallel
  // runs apart.
  const std::string user = "att_pw_" + std::to_string(::getpid());
  const std::string password = "p@ss/w:rd@x";
  db().Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password + "'; GRANT ALL ON `" +
            db().name() + "`.* TO '" + user + "'@'%'");
  att::Err err = Connect(BuildDSN(user, password, server().host, server().port, db().name()));
  // Dropping the account before the assertions cleans up even when Connect failed. The query below
  // relies on the session Connect opened, as a new login would be refused.
  db().Exec("DROP USER '" + user + "'@'%'");
  ASSERT_FALSE(err) << err->message();
  std::string current;
  ASSERT_FALSE(Handle->QueryRow("SELECT CURRENT_USER()").Scan(&current));
  EXPECT_EQ(current, user + "@%");
}

}  // namespace
}  // namespace att::database
