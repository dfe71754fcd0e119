// Support for the end-to-end tests of process operation (stop signals, drain, metrics),
// beside tests/support's server process: a fixture with one staff member who may clock
// in, a lock that holds clock-ins half-way, and a strict reader of the Prometheus text
// format.
#ifndef ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_
#define ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_

#include <gtest/gtest.h>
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

// Waits until at least `n` statements of `db`'s sessions that name `table` wait for a
// table lock (as a TableLock makes them), that is until as many requests are held there;
// false when the deadline passes first.
bool WaitForStatementsAtLock(testdb::TestDatabase& db, std::string_view table, size_t n,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20) *
                                                                 kSanitizerTimeFactor);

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

// Every family of `want` (name, type) is in `s` with that type and a help text; else the
// families that are not, each with what is wrong.
::testing::AssertionResult HasFamilies(
    const PromScrape& s, const std::vector<std::pair<std::string, std::string>>& want);

// Parses an exposition strictly: every line a comment or a well-formed sample, names and
// labels valid, escapes legal, TYPE before a family's samples, one TYPE and HELP per
// family, a family's samples together, no series twice, counters not negative,
// histograms with increasing "le" buckets ending in +Inf, cumulative counts, and _count
// equal to the +Inf bucket. Returns the error text, or "" with `out` filled.
std::string ParseProm(std::string_view text, PromScrape* out);

}  // namespace att::e2e::ops

#endif  // ATT_TESTS_E2E_OPS_OPS_SUPPORT_H_
