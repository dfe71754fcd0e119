#include "tests/faults/fault_support.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/services/svc_support.h"
#include "tests/support/testdb.h"
#include "tests/support/ws_client.h"

namespace att::faults {
namespace fs = std::filesystem;
namespace json = boost::json;

std::string Q(std::string_view text) { return e2e::svc::Sql(text); }

std::vector<unsigned long> ConnectionsOf(testdb::SqlConn& admin, const std::string& db,
                                         const std::set<unsigned long>& spare) {
  std::vector<testdb::SqlRow> rows =
      admin.Must("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = " + Q(db) +
                 " AND ID <> CONNECTION_ID() AND COMMAND <> 'Killed'");
  std::vector<unsigned long> ids;
  for (const testdb::SqlRow& r : rows) {
    unsigned long id = std::stoul(*r[0]);
    if (!spare.count(id)) ids.push_back(id);
  }
  return ids;
}

int KillConnectionsOf(testdb::SqlConn& admin, const std::string& db,
                      const std::set<unsigned long>& spare) {
  int n = 0;
  for (unsigned long id : ConnectionsOf(admin, db, spare)) {
    if (admin.Run("KILL " + std::to_string(id)).empty()) ++n;
  }
  return n;
}

unsigned long WaitForStatement(testdb::SqlConn& admin, const std::string& db,
                               std::string_view prefix, std::string_view state_part,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<testdb::SqlRow> rows = admin.Must(
        "SELECT ID, INFO, STATE FROM information_schema.PROCESSLIST WHERE DB = " + Q(db) +
        " AND ID <> CONNECTION_ID()");
    for (const testdb::SqlRow& r : rows) {
      std::string info = r[1].value_or(""), state = r[2].value_or("");
      size_t start = info.find_first_not_of(" \n\t");
      if (start == std::string::npos) continue;
      if (info.compare(start, prefix.size(), prefix) == 0 &&
          state.find(state_part) != std::string::npos) {
        return std::stoul(*r[0]);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// ---- schema and rows --------------------------------------------------------------------

std::vector<StaffMember> Staff(int n) {
  std::vector<StaffMember> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({fmt::format("S{}", i), fmt::format("NIP{}", i),
                   fmt::format("s{}@faults.test", i), fmt::format("g-{}", i)});
  }
  return out;
}

std::string SeedSql(int staff) {
  std::string sql = fmt::format(
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, "
      "M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance) VALUES "
      "('{}', 'Fault Test Company', 'Y', '{}', '{}', 100);",
      kCompany, kOfficeLat, kOfficeLon);
  for (const StaffMember& s : Staff(staff)) {
    sql += fmt::format(
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
        "M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffIDGoogleSignIn) VALUES "
        "({}, {}, {}, {}, '{}', 'Y', 'N', {});",
        Q(s.id), Q(s.nip), Q("Staff " + s.id), Q(s.email), kCompany, Q(s.google));
  }
  return sql;
}

std::string CreateAttendanceDb(const testdb::Server& a, const std::string& name) {
  std::string err = testdb::RunSql(
      a, "", "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  if (!err.empty()) return err;
  return testdb::RunSql(a, name, e2e::ReadFileText(testdb::SchemaPath()));
}

std::string StartAttendanceMariaDb(testdb::PrivateMariaDb& mariadb, const std::string& name,
                                   int staff) {
  if (!testdb::MariaDbAvailable()) {
    return "mariadbd not found on PATH or in /usr/sbin: run scripts/install-deps";
  }
  if (std::string err = mariadb.Start(); !err.empty()) return err;
  if (std::string err = CreateAttendanceDb(mariadb.address(), name); !err.empty()) return err;
  return testdb::RunSql(mariadb.address(), name, SeedSql(staff));
}

// ---- the server's scratch directory -------------------------------------------------------

Workdir::Workdir() : dir_("att-faults"), path_(dir_.slash()) {
  fs::create_directories(document());
  fs::create_directories(path_ + "cuti");
  fs::create_directories(path_ + "ijin");
  e2e::WriteFileText(path_ + "key.pem", e2e::svc::RsaKeyPem());
  e2e::WriteFileText(path_ + "placeholder.png", "placeholder");
}

std::string Workdir::ConfigYaml(const testdb::Server& a, const std::string& db,
                                const std::map<std::string, std::string>& overrides) const {
  std::map<std::string, std::string> cfg = {
      {"DBuser", a.user},
      {"DBpass", a.password},
      {"DBhost", a.host},
      {"DBport", a.port},
      {"DBname", db},
      {"tokenExpiration", "60"},
      {"secretkey", kSecret},
      {"privatekey", path_ + "key.pem"},
      {"document", document()},
      {"notFoundImage", path_ + "placeholder.png"},
      {"clockInFolder", document() + "selfie_attachment/"},
      {"clockOutFolder", document() + "selfie_attachment/"},
      {"cutiFolder", path_ + "cuti/"},
      {"ijinFolder", path_ + "ijin/"},
  };
  for (const auto& [k, v] : overrides) cfg[k] = v;
  std::string yaml;
  for (const auto& [k, v] : cfg) {
    if (!v.empty()) yaml += k + ": \"" + v + "\"\n";
  }
  return yaml;
}

// ---- fixtures --------------------------------------------------------------------------

void ServerOnTestDb::SetUp() {
  DBTest::SetUp();
  if (IsSkipped()) return;
  const testdb::Server& s = db().server();
  address_ = s;
  db().Exec(SeedSql(8));
  server_ = std::make_unique<e2e::ServerProcess>(work_.ConfigYaml(address_, db().name()));
  ASSERT_TRUE(server_->Start()) << server_->Stderr();
  pid_ = server_->pid();
  ASSERT_GT(pid_, 0);
}

void ServerOnTestDb::TearDown() {
  server_.reset();
  DBTest::TearDown();
}

Answer KillWhileWaiting(testdb::SqlConn& admin, testdb::SqlConn& locker, const std::string& db,
                        std::string_view prefix, std::string_view state_part,
                        std::string_view release, const std::function<Answer()>& request) {
  auto answer = std::async(std::launch::async, request);
  unsigned long id = WaitForStatement(admin, db, prefix, state_part, std::chrono::seconds(5));
  if (id != 0) {
    EXPECT_EQ(admin.Run("KILL " + std::to_string(id)), "");
  }
  auto status = answer.wait_for(std::chrono::seconds(5));
  locker.Must(release);
  EXPECT_NE(id, 0u) << "no statement starting with \"" << prefix << "\" ever waited";
  EXPECT_EQ(status, std::future_status::ready) << "the request hung on a killed connection";
  return answer.get();
}

// ---- GraphQL ------------------------------------------------------------------------------

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kRejected:
      return "rejected";
    case Outcome::kError:
      return "error";
    case Outcome::kNoAnswer:
      return "no-answer";
    case Outcome::kBadAnswer:
      return "bad-answer";
  }
  return "?";
}

Answer Classify(std::string_view field, int http, std::string_view body) {
  Answer a;
  a.http = http;
  a.body = std::string(body);
  if (http == 0) return a;
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) {
    a.outcome = Outcome::kBadAnswer;
    a.message = fmt::format("HTTP {}: {}", http, body.substr(0, 200));
    return a;
  }
  const json::object& o = v.as_object();
  if (const json::value* errs = o.if_contains("errors");
      errs && errs->is_array() && !errs->as_array().empty()) {
    a.outcome = Outcome::kError;
    const json::value& e = errs->as_array().front();
    if (e.is_object()) {
      if (const json::value* m = e.as_object().if_contains("message"); m && m->is_string()) {
        a.message = std::string(m->as_string());
      }
    }
    return a;
  }
  const json::value* data = o.if_contains("data");
  const json::value* f = data && data->is_object() ? data->as_object().if_contains(field) : nullptr;
  if (!f || !f->is_object()) {
    a.outcome = Outcome::kBadAnswer;
    a.message = fmt::format("HTTP {}: {}", http, body.substr(0, 200));
    return a;
  }
  const json::object& fo = f->as_object();
  auto text = [&](std::string_view k) -> std::string {
    const json::value* x = fo.if_contains(k);
    return x && x->is_string() ? std::string(x->as_string()) : std::string();
  };
  if (field == "loginAttendance") {
    a.token = text("token");
    a.outcome = a.token.empty() ? Outcome::kRejected : Outcome::kOk;
    return a;
  }
  a.message = text("message");
  a.outcome = text("status") == "OK" ? Outcome::kOk : Outcome::kRejected;
  return a;
}

std::string GqlPayload(
    std::string_view query,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& vars) {
  return e2e::svc::GqlBody(query, vars);
}

std::string LoginBody(const StaffMember& s) {
  return GqlPayload(
      "mutation($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g) "
      "{ staff_id token } }",
      {{"e", s.email}, {"g", s.google}});
}

std::string LogoutBody(const StaffMember& s) {
  return GqlPayload(
      "mutation($e: String!, $g: String!) { logoutAttendance(email: $e, id_google_sign_in: $g) "
      "{ status message } }",
      {{"e", s.email}, {"g", s.google}});
}

std::string DistanceBody(const StaffMember& s, std::string_view lat, std::string_view lon) {
  return GqlPayload(
      "query($s: String!, $c: String!, $la: String!, $lo: String!) { queryCheckDistance("
      "M_StaffID: $s, M_CompanyID: $c, CurrentLatitude: $la, CurrentLongitude: $lo) "
      "{ status message selfie current_distance } }",
      {{"s", s.id}, {"c", kCompany}, {"la", std::string(lat)}, {"lo", std::string(lon)}});
}

std::string TimeCheckBody(const StaffMember& s, std::string_view token) {
  return GqlPayload(
      "query($s: String!, $c: String!, $t: String!) { queryCheckTimeAttendance(M_StaffID: $s, "
      "M_CompanyID: $c, token: $t) { status message jam_clock_in is_absen_clock_in } }",
      {{"s", s.id}, {"c", kCompany}, {"t", std::string(token)}});
}

std::string ClockBody(bool clock_in, const StaffMember& s, std::string_view token,
                      std::string_view tag, std::string_view selfie) {
  std::string field = clock_in ? "mutationClockInAttendance" : "mutationClockOutAttendance";
  return GqlPayload(
      "mutation($s: String!, $c: String!, $la: String!, $lo: String!, $d: String!, "
      "$p: String, $t: String!, $i: String!) { " +
          field +
          "(T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: $c, "
          "T_TransactionCurrentLatitude: $la, T_TransactionCurrentLongitude: $lo, "
          "T_TransactionCurrentDistance: $d, T_TransactionSelfiePhoto: $p, token: $t, "
          "isSelfie: $i) { status message } }",
      {{"s", s.id},
       {"c", kCompany},
       {"la", "-6.2"},
       {"lo", "106.8"},
       {"d", std::string(tag)},
       {"p", selfie.empty() ? std::nullopt : std::optional<std::string>(std::string(selfie))},
       {"t", std::string(token)},
       {"i", selfie.empty() ? "FALSE" : "TRUE"}});
}

Answer Call(e2e::KeepAliveClient& c, std::string_view field, std::string_view body,
            std::chrono::milliseconds timeout) {
  e2e::HttpResponse r = c.Post("/query", body, timeout);
  return Classify(field, r.status, r.body);
}

std::string PhotoBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  // The seed itself at the front, so that two photos never share their bytes.
  std::string id = fmt::format("{:016x}", seed);
  for (size_t i = 0; i < id.size() && i < n; ++i) s[i] = id[i];
  return s;
}

bool SignedWith(std::string_view token, std::string_view key) {
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  // Re-signing the decoded parts gives the same text only with the same key.
  return e2e::SignJwt(e2e::Base64UrlDecode(token.substr(0, first)),
                      e2e::Base64UrlDecode(token.substr(first + 1, second - first - 1)),
                      key) == token;
}

int64_t ExpClaim(std::string_view token) {
  size_t first = token.find('.');
  size_t second = token.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return 0;
  std::string claims = e2e::Base64UrlDecode(token.substr(first + 1, second - first - 1));
  boost::system::error_code ec;
  json::value v = json::parse(claims, ec);
  if (ec || !v.is_object()) return 0;
  const json::value* exp = v.as_object().if_contains("exp");
  if (!exp || !exp->is_number()) return 0;
  return exp->to_number<int64_t>();
}

std::string MonthFolder(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1);
}

// ---- bookkeeping ----------------------------------------------------------------------------

void Ledger::Add(ClockRecord r) {
  std::lock_guard lock(mu_);
  records_.push_back(std::move(r));
}

std::vector<ClockRecord> Ledger::All() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::string Reconciliation::Summary() const {
  std::string s = fmt::format(
      "OK answers {}, rows {} ({} with a photo), photo files {}; lost {}, doubled {}, "
      "rows without a request {}, rows after an error answer {} (other than a lost "
      "connection: {}), rows after no answer {}, bad photo files {}, files of failed "
      "requests {}, stray files {}",
      ok, rows, rows_with_photo, files, lost, doubled, unexplained, after_error, after_other_error,
      after_unknown, bad_files, orphan_files, stray_files);
  for (const std::string& p : problems) s += "\n  " + p;
  return s;
}

Reconciliation Reconcile(const Ledger& ledger, const testdb::Server& a, const std::string& db,
                         const std::string& document, bool errors_may_commit) {
  Reconciliation r;
  r.errors_may_commit = errors_may_commit;
  auto problem = [&](std::string p) {
    if (r.problems.size() < 20) r.problems.push_back(std::move(p));
  };
  std::vector<testdb::SqlRow> rows;
  std::string err = testdb::RunSql(a, db,
                                   "SELECT T_TransactionCurrentDistance, T_TransactionM_StaffID, "
                                   "T_TransactionM_AbsensiTypeID, T_TransactionFileName, "
                                   "T_TransactionSelfiePhotoPath FROM t_transaction",
                                   &rows);
  if (!err.empty()) {
    r.unexplained = 1;
    problem("cannot read t_transaction: " + err);
    return r;
  }
  std::map<std::string, const ClockRecord*> by_tag;
  std::vector<ClockRecord> all = ledger.All();
  for (const ClockRecord& c : all) {
    by_tag[c.tag] = &c;
    if (c.outcome == Outcome::kOk) {
      ++r.ok;
      ++r.per_staff[c.staff].first;
    }
  }
  std::map<std::string, int> rows_of_tag;
  std::set<std::string> named_files;
  for (const testdb::SqlRow& row : rows) {
    ++r.rows;
    std::string tag = row[0].value_or("");
    std::string staff = row[1].value_or("");
    ++r.per_staff[staff].second;
    int n = ++rows_of_tag[tag];
    if (n == 2) {
      ++r.doubled;
      problem("two rows for request " + tag);
    }
    auto it = by_tag.find(tag);
    if (it == by_tag.end()) {
      ++r.unexplained;
      problem("row for a request nobody sent: " + tag);
      continue;
    }
    const ClockRecord& c = *it->second;
    if (row[1] != c.staff || row[2] != std::string(c.clock_in ? "1" : "2")) {
      ++r.unexplained;
      problem("row of " + tag + " has staff/type " + staff + "/" + row[2].value_or("NULL"));
    }
    if (c.outcome == Outcome::kError || c.outcome == Outcome::kRejected ||
        c.outcome == Outcome::kBadAnswer) {
      ++r.after_error;
      const std::string& m = c.message;
      bool lost_connection = m.find("Lost connection") != std::string::npos ||
                             m.find("gone away") != std::string::npos ||
                             m.find("killed") != std::string::npos ||
                             m.find("shutdown") != std::string::npos;
      if (!lost_connection) ++r.after_other_error;
      if (!lost_connection || !errors_may_commit)
        problem("row for " + tag + " whose answer was " + OutcomeName(c.outcome) + ": " +
                c.message);
    } else if (c.outcome == Outcome::kNoAnswer) {
      ++r.after_unknown;
    }
    std::string path = row[4].value_or("");
    if (c.photo.empty()) {
      if (!path.empty() || !row[3].value_or("").empty()) {
        ++r.bad_files;
        problem("row of " + tag + " without a selfie names a photo " + path);
      }
      continue;
    }
    ++r.rows_with_photo;
    named_files.insert(path);
    std::string full = document + path;
    if (!e2e::svc::Exists(full)) {
      ++r.bad_files;
      problem("photo of " + tag + " missing: " + full);
    } else if (e2e::ReadFileText(full) != c.photo) {
      ++r.bad_files;
      problem("photo of " + tag + " has other bytes: " + full);
    }
  }
  for (const ClockRecord& c : all) {
    if (c.outcome == Outcome::kOk && rows_of_tag[c.tag] == 0) {
      ++r.lost;
      problem("OK answer without a row: " + c.tag + " (" + c.staff + ")");
    }
  }
  // Files: those the rows name, those of requests that failed after writing their photo
  // (recognised by their bytes), and nothing else.
  std::set<std::string> failed_photos;
  for (const ClockRecord& c : all) {
    if (!c.photo.empty() && c.outcome != Outcome::kOk) failed_photos.insert(c.photo);
  }
  for (const std::string& f : e2e::svc::FilesBelow(document)) {
    ++r.files;
    if (named_files.count(f)) continue;
    if (failed_photos.count(e2e::ReadFileText(document + f))) {
      ++r.orphan_files;
      continue;
    }
    ++r.stray_files;
    problem("file no request explains: " + f);
  }
  return r;
}

// ---- GraphQL over WebSocket (graphql-transport-ws) -----------------------------------------

WsGraphql::WsGraphql() = default;
WsGraphql::~WsGraphql() = default;

bool WsGraphql::Connect(int port, std::string* err) {
  c_ = std::make_unique<e2e::WsClient>();
  if (!c_->Connect(port, "graphql-transport-ws")) {
    if (err) *err = c_->error();
    c_.reset();
    return false;
  }
  c_->SendText("{\"type\":\"connection_init\",\"payload\":{}}");
  while (true) {
    e2e::WsEvent e = c_->Next(std::chrono::seconds(10));
    if (e.type == e2e::WsEvent::kText && e2e::TypeOf(e.text) == "connection_ack") return true;
    if (e.type == e2e::WsEvent::kText && e2e::TypeOf(e.text) == "ping") {
      c_->SendText("{\"type\":\"pong\"}");
      continue;
    }
    if (err) *err = "no connection_ack: " + e2e::Describe(e);
    c_.reset();
    return false;
  }
}

void WsGraphql::Close() {
  if (c_) c_->Drop();
  c_.reset();
}

Answer WsGraphql::Run(std::string_view field, std::string_view payload,
                      std::chrono::milliseconds timeout, bool* sent) {
  if (sent) *sent = false;
  Answer a;
  if (!c_) return a;
  std::string id = std::to_string(next_id_++);
  if (!c_->SendText("{\"id\":\"" + id +
                    "\",\"type\":\"subscribe\",\"payload\":" + std::string(payload) + "}")) {
    Close();
    return a;
  }
  if (sent) *sent = true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool have = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    e2e::WsEvent e = c_->Next(left);
    if (e.type != e2e::WsEvent::kText) break;
    boost::system::error_code ec;
    json::value v = json::parse(e.text, ec);
    if (ec || !v.is_object()) continue;
    const json::object& o = v.as_object();
    std::string type =
        o.contains("type") && o.at("type").is_string() ? std::string(o.at("type").as_string()) : "";
    if (type == "ping") {
      c_->SendText("{\"type\":\"pong\"}");
      continue;
    }
    const json::value* mid = o.if_contains("id");
    if (!mid || !mid->is_string() || mid->as_string() != id) continue;
    if (type == "next" && o.contains("payload")) {
      a = Classify(field, 200, json::serialize(o.at("payload")));
      have = true;
    } else if (type == "error") {
      a.outcome = Outcome::kError;
      a.http = 200;
      a.body = e.text;
      const json::value& p = o.contains("payload") ? o.at("payload") : json::value();
      if (p.is_array() && !p.as_array().empty() && p.as_array()[0].is_object() &&
          p.as_array()[0].as_object().contains("message") &&
          p.as_array()[0].as_object().at("message").is_string()) {
        a.message = std::string(p.as_array()[0].as_object().at("message").as_string());
      }
      return a;
    } else if (type == "complete") {
      if (have) return a;
      a.outcome = Outcome::kBadAnswer;
      a.message = "complete without a result";
      return a;
    }
  }
  // Nothing (more) in time or the connection ended: a late answer would confuse the next
  // operation, so this connection is given up.
  Close();
  if (have) return a;
  return Answer{};
}

}  // namespace att::faults
