// Support for the end-to-end tests of process operation (stop signals, drain, metrics):
// a server process the test can signal, a fixture with one staff member who may clock
// in, a lock that holds clock-ins half-way, and a strict reader of the Prometheus text
// format.
#ifndef ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_
#define ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"

typedef struct st_mysql MYSQL;

namespace att::e2e::ops {

// The server binary run in a scratch directory holding config.yaml.
class Process {
 public:
  explicit Process(std::string config_yaml);
  ~Process();  // SIGKILL if still running, then removes the directory
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts with PORT (a free port) and `env`. With `wait_ready`, waits until the main
  // port accepts connections (false if the process ended first or never got there).
  bool Start(std::vector<std::pair<std::string, std::string>> env = {}, bool wait_ready = true);

  void Signal(int sig);
  // The exit code, 128 + signal number when killed by a signal, -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string Stderr() const;
  bool WaitForLog(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Occurrences of `text` in standard error.
  size_t CountInLog(std::string_view text) const;
  // TCP ports the process listens on (from /proc), sorted.
  std::vector<int> ListeningPorts() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// True when a TCP connection to 127.0.0.1:port is accepted.
bool CanConnect(int port);

// Holds `LOCK TABLES <table> WRITE` on a connection of its own until released or
// destroyed, so statements on the table wait: a clock-in stops between its token check
// and its insert.
class TableLock {
 public:
  TableLock(const testdb::TestDatabase& db, std::string_view table);
  ~TableLock();
  void Release();

 private:
  MYSQL* mysql_ = nullptr;
};

// A test database with company C1 and one active, logged-in staff member S1 (token
// "tok-S1"), and the server's configuration for it.
class OpsTest : public testdb::DBTest {
 protected:
  void SetUp() override;
  // config.yaml for this test's database with `extra` lines appended.
  std::string Config(std::string_view extra = "") const;
};

// A clock-in of S1 whose distance text is `tag`, so the row it inserts names the request.
std::string ClockInBody(std::string_view tag);
inline constexpr char kClockInOk[] =
    "{\"data\":{\"mutationClockInAttendance\":{\"status\":\"OK\",\"message\":\"Proses Absensi "
    "Masuk Berhasil\"}}}";

// ---- Prometheus text format -----------------------------------------------------------

struct PromFamily {
  std::string type;  // counter, gauge, histogram, summary, untyped
  std::string help;
};

struct PromScrape {
  std::map<std::string, PromFamily> families;
  // Series key -> value. The key is the sample name followed by its labels sorted by
  // name: name{a="x",b="y"} (label values escaped as in the text format).
  std::map<std::string, double> samples;

  // The value of a series, or -1 when absent.
  double Get(std::string_view key) const;
  // Sum over every series of `name` whose labels include all of `labels` (a="x" pieces).
  double Sum(std::string_view name, const std::vector<std::string>& labels = {}) const;
};

// Parses an exposition strictly: every line a comment or a well-formed sample, names and
// labels valid, escapes legal, TYPE before a family's samples, one TYPE and HELP per
// family, a family's samples together, no series twice, counters not negative,
// histograms with increasing "le" buckets ending in +Inf, cumulative counts, and _count
// equal to the +Inf bucket. Returns the error text, or "" with `out` filled.
std::string ParseProm(std::string_view text, PromScrape* out);

}  // namespace att::e2e::ops

#endif  // ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_
