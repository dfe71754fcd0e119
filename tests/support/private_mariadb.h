// MariaDB servers of a test's own, for tests that stop, crash or restart the database
// under a running server: scripts/mariadb-private on a data directory and a loopback port
// of their own. Other tests use the shared server of TEST_DB_* (testdb.h).
//
//   att::testdb::PrivateMariaDb db;
//   ASSERT_EQ(db.Start(), "");
//   ... db.Crash(); ... ASSERT_EQ(db.Start(), "");   // same data, same port
#ifndef ATT_TESTS_SUPPORT_PRIVATE_MARIADB_H_
#define ATT_TESTS_SUPPORT_PRIVATE_MARIADB_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"

namespace att::testdb {

// A MariaDB server run by scripts/mariadb-private on a data directory and port of its
// own; removed with its data when this goes away.
class PrivateMariaDb {
 public:
  PrivateMariaDb();
  PrivateMariaDb(std::string dir, int port);  // a given place (kept at the end)
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  // "" on success, else what went wrong.
  std::string Start();
  std::string Stop();   // orderly shutdown, waits for the process to end
  std::string Crash();  // SIGKILL of the mariadbd process, waits for it to end
  pid_t Pid() const;
  // 127.0.0.1, this port, the user the script makes.
  Server address() const;
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

 private:
  std::unique_ptr<e2e::TempDir> owned_dir_;  // the data's folder, unless given
  std::string dir_;
  int port_;
  bool owned_;
};

// Whether mariadbd is installed, on PATH or in /usr/sbin (tests that need a server of
// their own fail without it, naming it).
bool MariaDbAvailable();

}  // namespace att::testdb

#endif  // ATT_TESTS_SUPPORT_PRIVATE_MARIADB_H_
