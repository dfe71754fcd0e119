// Support for the fault tests and the soak run: a MariaDB server of our own that can be
// stopped, crashed and started again on the same data, SQL over fresh connections (so it
// survives those restarts), a keep-alive HTTP client and a graphql-transport-ws client
// for the GraphQL calls of the attendance service, and the bookkeeping that matches every
// clock-in answer with the rows and photo files found afterwards.
#ifndef ATT_TESTS_FAULTS_FAULT_SUPPORT_H_
#define ATT_TESTS_FAULTS_FAULT_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/services/svc_support.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/private_mariadb.h"
#include "tests/support/proc_status.h"
#include "tests/support/server_process.h"
#include "tests/support/sql_conn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"

typedef struct st_mysql MYSQL;

namespace att::e2e {
class WsClient;
}

namespace att::faults {

// SQL string literal.
std::string Q(std::string_view text);

// The ids of the connections to database `db` other than the caller's, and a KILL of
// each (one that has gone meanwhile is not an error). Returns how many were killed.
// `spare`: connections of the test itself that must live on.
std::vector<unsigned long> ConnectionsOf(testdb::SqlConn& admin, const std::string& db,
                                         const std::set<unsigned long>& spare = {});
int KillConnectionsOf(testdb::SqlConn& admin, const std::string& db,
                      const std::set<unsigned long>& spare = {});

// Waits until a connection to `db` runs a statement that starts with `prefix` and shows
// a state containing `state_part` (e.g. a lock wait); returns its id, or 0 on time-out.
unsigned long WaitForStatement(testdb::SqlConn& admin, const std::string& db,
                               std::string_view prefix, std::string_view state_part,
                               std::chrono::milliseconds timeout);

// Creates database `name` with the schema and the rows of SeedSql().
std::string CreateAttendanceDb(const testdb::Server& a, const std::string& name);
// Starts `mariadb` and makes database `name` on it, seeded with SeedSql(staff). "" on
// success, else what failed (mariadbd missing, the start, the schema, the rows).
std::string StartAttendanceMariaDb(testdb::PrivateMariaDb& mariadb, const std::string& name,
                                   int staff);

// One seeded staff member of company C1.
struct StaffMember {
  std::string id, nip, email, google;
};
inline constexpr char kCompany[] = "C1";
inline constexpr char kOfficeLat[] = "-6.175392";
inline constexpr char kOfficeLon[] = "106.827153";
// Staff S1..Sn with NIP "NIP<i>" (stored in capitals), signed out.
std::vector<StaffMember> Staff(int n);
std::string SeedSql(int staff);

// A scratch directory for one server: key.pem, document/, placeholder image.
class Workdir {
 public:
  Workdir();
  const std::string& path() const { return path_; }  // ends in "/"
  std::string document() const { return path_ + "document/"; }
  // config.yaml for the database, with `overrides` applied (empty value: key left out).
  std::string ConfigYaml(const testdb::Server& a, const std::string& db,
                         const std::map<std::string, std::string>& overrides = {}) const;

 private:
  e2e::TempDir dir_;
  std::string path_;
};

inline constexpr char kSecret[] = "faults-secret-1";

// What one GraphQL call came to.
enum class Outcome {
  kOk,        // the root field's status is "OK"
  kRejected,  // an answer with data whose status is not "OK"
  kError,     // an answer with errors (message in `message`)
  kNoAnswer,  // no answer (or not a complete one) in time
  kBadAnswer  // an answer that is not a GraphQL response
};
const char* OutcomeName(Outcome o);

struct Answer {
  Outcome outcome = Outcome::kNoAnswer;
  int http = 0;
  std::string message;  // first error's message, or the field's message
  std::string token;    // loginAttendance's token
  std::string body;
};

// Classifies a JSON response body for root field `field`.
Answer Classify(std::string_view field, int http, std::string_view body);

// The operations of the load, as JSON request bodies.
std::string LoginBody(const StaffMember& s);
std::string LogoutBody(const StaffMember& s);
std::string DistanceBody(const StaffMember& s, std::string_view lat, std::string_view lon);
std::string TimeCheckBody(const StaffMember& s, std::string_view token);
// Clock in (or out); `tag` goes into the distance, which is stored as received, so every
// row can be traced to its request. `selfie` empty: no selfie ("FALSE").
std::string ClockBody(bool clock_in, const StaffMember& s, std::string_view token,
                      std::string_view tag, std::string_view selfie);
// The {"query":...,"variables":...} payload alone (for WebSocket subscribe messages).
std::string GqlPayload(std::string_view query,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& vars);

Answer Call(e2e::KeepAliveClient& c, std::string_view field, std::string_view body,
            std::chrono::milliseconds timeout = std::chrono::seconds(15));

// GraphQL over one WebSocket connection with the graphql-transport-ws protocol, one
// operation at a time.
class WsGraphql {
 public:
  WsGraphql();
  ~WsGraphql();
  // Handshake, connection_init and its acknowledgement.
  bool Connect(int port, std::string* err = nullptr);
  bool connected() const { return c_ != nullptr; }
  void Close();
  // Subscribes with `payload` ({"query":...}) and waits for its result and completion.
  // On a time-out or a dropped connection the connection is closed (kNoAnswer).
  Answer Run(std::string_view field, std::string_view payload,
             std::chrono::milliseconds timeout = std::chrono::seconds(15), bool* sent = nullptr);

 private:
  std::unique_ptr<e2e::WsClient> c_;
  int next_id_ = 1;
};

// Photo bytes unique to `seed`, and their data URL.
std::string PhotoBytes(size_t n, uint64_t seed);

// HS256 signature check of a token with `key`, and its "exp" claim (0 when absent).
bool SignedWith(std::string_view token, std::string_view key);
int64_t ExpClaim(std::string_view token);

// The server's month folder name and file name for a selfie taken at local time `t`.
std::string MonthFolder(std::time_t t);

// A test on a fresh database of the shared test server (TEST_DB_*), seeded with
// SeedSql(8), and one server process on it started from Workdir::ConfigYaml.
class ServerOnTestDb : public testdb::DBTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  Workdir work_;
  testdb::Server address_;
  std::unique_ptr<e2e::ServerProcess> server_;
  pid_t pid_ = 0;
};

// Runs `request` on a thread of its own, waits until one of the server's statements that
// starts with `prefix` shows `state_part` (a lock wait the test set up), kills that
// connection, and gives the request 5 s to answer before `release` runs on `locker`.
// Fails the test when the statement never waits or the request hangs.
Answer KillWhileWaiting(testdb::SqlConn& admin, testdb::SqlConn& locker, const std::string& db,
                        std::string_view prefix, std::string_view state_part,
                        std::string_view release, const std::function<Answer()>& request);

// --- Bookkeeping of clock-ins -------------------------------------------------------

// One clock-in or clock-out request as the client saw it.
struct ClockRecord {
  std::string tag;
  std::string staff;
  bool clock_in = true;
  std::string photo;  // expected bytes; empty without selfie
  Outcome outcome = Outcome::kNoAnswer;
  std::string message;
  bool via_ws = false;
  int64_t unix_start = 0, unix_end = 0;
};

class Ledger {
 public:
  void Add(ClockRecord r);
  std::vector<ClockRecord> All() const;

 private:
  mutable std::mutex mu_;
  std::vector<ClockRecord> records_;
};

// The comparison of a ledger with the database and the document directory.
struct Reconciliation {
  size_t ok = 0, rows = 0, rows_with_photo = 0, files = 0;
  size_t lost = 0;               // "OK" answers without a row
  size_t doubled = 0;            // tags with more than one row
  size_t unexplained = 0;        // rows whose tag no request of the ledger sent
  size_t after_error = 0;        // rows of requests answered with an error
  size_t after_other_error = 0;  // ... whose error is not a lost connection: a wrong error
  size_t after_unknown = 0;      // rows of requests that got no answer
  size_t bad_files = 0;          // rows whose photo file is missing or has other bytes
  size_t orphan_files = 0;       // photo files no row names (left by failed requests)
  size_t stray_files = 0;        // files neither a row nor a failed request explains (.tmp ...)
  std::map<std::string, std::pair<size_t, size_t>> per_staff;  // staff -> (OK, rows)
  std::vector<std::string> problems;                           // first few, described
  bool errors_may_commit = false;
  bool Clean() const {
    return lost == 0 && doubled == 0 && unexplained == 0 &&
           (errors_may_commit || after_error == 0) && after_other_error == 0 && bad_files == 0 &&
           stray_files == 0;
  }
  std::string Summary() const;
};

// Reads t_transaction of `db` and the files under `document` and compares them with the
// ledger. Rows that follow an error answer are counted apart (`after_error`), and
// `Clean()` treats them as faults unless `errors_may_commit` (a connection that ends
// after its insert committed, before the answer left the database, reports a lost
// connection for a row that exists); a row after any other error is always a fault.
Reconciliation Reconcile(const Ledger& ledger, const testdb::Server& a, const std::string& db,
                         const std::string& document, bool errors_may_commit);

}  // namespace att::faults

#endif  // ATT_TESTS_FAULTS_FAULT_SUPPORT_H_
