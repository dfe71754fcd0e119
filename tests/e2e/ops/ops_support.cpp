/*
 * Gives the process tests a way to hold database statements at a chosen point, and a parser that
 * turns a metrics page into values they can query. A test takes a TableLock, sends a request built
 * by ClockInBody, polls WaitForStatementsAtLock until the request is stuck, and then releases the
 * lock. ParseProm checks a page line by line and fills a PromScrape, which Get, Sum and
 * HasFamilies then read. The small helpers in the unnamed namespace hold the rules for names,
 * numbers and family membership that ParseProm applies.
 */
#include "tests/e2e/ops/ops_support.h"

#include <mysql.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace att::e2e::ops {

// ---- TableLock ------------------------------------------------------------------------

TableLock::TableLock(const testdb::TestDatabase& db, std::string_view table) {
  // The lock needs a session of its own because MySQL ties table locks to the session that took
  // them. If it shared the connection of db, the test's own queries would run inside the lock
  // instead of beside it.
  const testdb::Server& s = db.server();
  mysql_ = mysql_init(nullptr);
  unsigned port = static_cast<unsigned>(std::stoul(s.port));
  // The || sends LOCK TABLES when the connect has succeeded, and a failure of either step ends in
  // the same branch, with its message on the handle.
  if (mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                         db.name().c_str(), port, nullptr, 0) == nullptr ||
      mysql_query(mysql_, ("LOCK TABLES " + std::string(table) + " WRITE").c_str()) != 0) {
    // The message is copied first because Release frees the handle that owns it. Release must be
    // called here since a constructor that throws never gets its destructor run.
    std::string err = mysql_error(mysql_);
    Release();
    throw std::runtime_error("TableLock: " + err);
  }
}

// A test may have called Release already; the second call then finds a null handle and does
// nothing.
TableLock::~TableLock() { Release(); }

bool WaitForStatementsAtLock(testdb::TestDatabase& db, std::string_view table, size_t n,
                             std::chrono::milliseconds timeout) {
  // The state filter keeps this query from counting itself: its own text names the table too, but
  // it is not waiting for a table lock. The database name keeps out sessions of other test
  // databases on the same server.
  const std::string count = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                            db.name() + "' AND STATE LIKE 'Waiting for table%' AND INFO LIKE '%" +
                            std::string(table) + "%'";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The count is taken before the clock is looked at, so even a zero timeout gets one check.
    // More waiters than n also count as success.
    if (std::stoul(db.QueryValue(count).value_or("0")) >= n) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Clearing the pointer after the close makes repeated calls harmless, so the lock can be dropped
// in mid-test and the destructor still run.
void TableLock::Release() {
  if (mysql_ != nullptr) mysql_close(mysql_);  // closing the session drops its locks
  mysql_ = nullptr;
}

// ---- OpsTest --------------------------------------------------------------------------

void OpsTest::SetUp() {
  // A skip raised in the base SetUp returns from that function alone, so it has to be tested here
  // before db() is used.
  DBTest::SetUp();
  if (IsSkipped()) return;
  db().Exec(testdb::kClockInStaffSql);
}

std::string OpsTest::Config(std::string_view extra) const {
  // The casts let this const method call db(), which is not const.
  const testdb::Server& s = const_cast<OpsTest*>(this)->db().server();
  std::string name = const_cast<OpsTest*>(this)->db().name();
  std::string yaml = DbConfigYaml(s.user, s.password, s.host, s.port, name) +
                     "tokenExpiration: 60\nsecretkey: \"ops-secret\"\n"
                     "document: \"/tmp/att-ops-doc/\"\n";
  // The fixed part ends with a line feed, so extra starts on a line of its own and must itself be
  // valid top-level YAML.
  yaml += extra;
  return yaml;
}

// The quotes are escaped twice: the C++ text yields \" in the JSON, which becomes a plain quote in
// the GraphQL query. The tag is inserted as it is, so it must hold no quote or backslash. The
// result is a complete JSON object, usable as an HTTP body or as the payload of a WebSocket start
// message.
std::string ClockInBody(std::string_view tag) {
  return "{\"query\":\"mutation { mutationClockInAttendance(T_TransactionM_StaffID: \\\"S1\\\", "
         "T_TransactionM_CompanyID: \\\"C1\\\", T_TransactionCurrentLatitude: \\\"-6.1\\\", "
         "T_TransactionCurrentLongitude: \\\"106.8\\\", T_TransactionCurrentDistance: \\\"" +
         std::string(tag) +
         "\\\", token: \\\"tok-S1\\\", isSelfie: \\\"FALSE\\\") { status message } }\"}";
}

// ---- Prometheus text format -----------------------------------------------------------

double PromScrape::Get(std::string_view key) const {
  // The key must match the stored form exactly, labels sorted and escaped. A gauge whose value is
  // -1 cannot be told from an absent series.
  auto it = samples.find(std::string(key));
  return it == samples.end() ? -1 : it->second;
}

// Returns 0 when nothing matches, unlike Get. With no labels given, all_of is true for an empty
// range and every series of the name is added.
double PromScrape::Sum(std::string_view name, const std::vector<std::string>& labels) const {
  double total = 0;
  for (const auto& [key, value] : samples) {
    std::string_view k = key;
    // The whole name before the brace is compared, so asking for x does not pick up x_total. A key
    // without labels has no brace, and substr then takes all of it.
    std::string_view n = k.substr(0, k.find('{'));
    if (n != name) continue;
    // Labels are searched as plain text in the key, so the closing quote matters: code="4" does
    // not match code="404", but code="4 without it would.
    bool all = std::all_of(labels.begin(), labels.end(),
                           [&](const std::string& l) { return k.find(l) != std::string::npos; });
    if (all) total += value;
  }
  return total;
}

::testing::AssertionResult HasFamilies(
    const PromScrape& s, const std::vector<std::pair<std::string, std::string>>& want) {
  // Problems are gathered rather than returned at the first one, so a single failure lists every
  // family that is wrong.
  std::string wrong;
  for (const auto& [name, type] : want) {
    auto f = s.families.find(name);
    if (f == s.families.end()) {
      wrong += "\n  " + name + ": missing";
      continue;
    }
    if (f->second.type != type)
      wrong += "\n  " + name + ": type " + f->second.type + ", not " + type;
    if (f->second.help.empty()) wrong += "\n  " + name + ": no help text";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "families not as expected:" << wrong;
}

namespace {

// A digit is refused in first place, so a9 is a name and 9a is not. Colons are legal in metric
// names but not in label names, hence the flag.
bool NameChar(char c, bool first, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':') ||
         (!first && c >= '0' && c <= '9');
}

bool ValidName(std::string_view s, bool colon) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!NameChar(s[i], i == 0, colon)) return false;
  }
  return true;
}

// The special spellings are matched by hand, and isfinite then rejects others that strtod would
// take, such as "inf", as well as overflow like 1e999. The end pointer must reach the end of the
// text, so "1x" fails.
bool ParseValue(std::string_view s, double* v) {
  if (s == "+Inf" || s == "Inf") return *v = INFINITY, true;
  if (s == "-Inf") return *v = -INFINITY, true;
  if (s == "NaN") return *v = NAN, true;
  if (s.empty()) return false;
  std::string t(s);
  char* end = nullptr;
  *v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(*v);
}

// The family a sample name belongs to, given the declared types.
std::string FamilyOf(const std::string& name, const std::map<std::string, PromFamily>& fams) {
  // The suffix is stripped if the base is a declared histogram or summary. With h declared a
  // histogram, h_count belongs to h; a counter named jobs_count with no such base stays its own
  // family.
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    std::string_view n = name;
    if (n.ends_with(suffix)) {
      std::string base(n.substr(0, n.size() - std::string_view(suffix).size()));
      auto it = fams.find(base);
      if (it != fams.end() && (it->second.type == "histogram" || it->second.type == "summary")) {
        return base;
      }
    }
  }
  return name;
}

}  // namespace

// Works in one pass and returns at the first error, leaving out partly filled. Checks that need
// the whole page, such as the last bucket against _count, wait until after the loop. An empty text
// is accepted and gives an empty scrape.
std::string ParseProm(std::string_view text, PromScrape* out) {
  *out = PromScrape();
  if (!text.empty() && text.back() != '\n') return "exposition does not end with a line feed";
  std::set<std::string> done;  // families whose samples ended
  std::string current;
  // histogram series (family + labels without le) -> (le, count) in order
  std::map<std::string, std::vector<std::pair<double, double>>> buckets;
  std::map<std::string, double> counts;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // A line feed is found each time because the text was checked to end with one.
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    std::string where = "line " + std::to_string(line_no) + ": ";
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
        bool help = line[2] == 'H';
        std::string_view rest = line.substr(7);
        size_t sp = rest.find(' ');
        std::string name(rest.substr(0, sp));
        std::string_view arg = sp == std::string_view::npos ? "" : rest.substr(sp + 1);
        if (!ValidName(name, true)) return where + "bad metric name in comment";
        PromFamily& f = out->families[name];
        if (help) {
          if (!f.help.empty()) return where + "second HELP for " + name;
          for (size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '\\' &&
                (i + 1 >= arg.size() || (arg[i + 1] != '\\' && arg[i + 1] != 'n'))) {
              return where + "bad escape in HELP";
            }
            if (arg[i] == '\\') ++i;
          }
          f.help = std::string(arg);
          // A blank stands in for empty help so that a second HELP line for the family is still
          // noticed.
          if (f.help.empty()) f.help = " ";
        } else {
          static const std::set<std::string_view> kTypes = {"counter", "gauge", "histogram",
                                                            "summary", "untyped"};
          if (!f.type.empty()) return where + "second TYPE for " + name;
          if (!kTypes.count(arg)) return where + "unknown type " + std::string(arg);
          if (done.count(name) || current == name) return where + "TYPE after samples of " + name;
          f.type = std::string(arg);
        }
      }
      continue;
    }
    // name{labels} value [timestamp]
    size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0, true)) ++i;
    std::string name(line.substr(0, i));
    if (name.empty()) return where + "no metric name";
    std::map<std::string, std::string> labels;
    std::string raw_le;
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (true) {
        // Accepts an empty list {} and, since the loop comes back here after a comma, a trailing
        // comma as in {a="x",}.
        if (i < line.size() && line[i] == '}') {
          ++i;
          break;
        }
        size_t start = i;
        while (i < line.size() && NameChar(line[i], i == start, false)) ++i;
        std::string lname(line.substr(start, i - start));
        if (lname.empty() || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') {
          return where + "bad label";
        }
        i += 2;
        std::string value;
        std::string raw;
        while (true) {
          if (i >= line.size()) return where + "unterminated label value";
          char c = line[i++];
          if (c == '"') break;
          raw += c;
          if (c == '\\') {
            if (i >= line.size()) return where + "bad escape";
            char e = line[i++];
            raw += e;
            if (e == '\\' || e == '"') {
              value += e;
            } else if (e == 'n') {
              value += '\n';
            } else {
              return where + "bad escape \\" + std::string(1, e);
            }
          } else {
            value += c;
          }
        }
        if (labels.count(lname)) return where + "label " + lname + " twice";
        labels[lname] = raw;
        // The map keeps the escaped text for the series key, while le needs the decoded text to be
        // read as a number.
        if (lname == "le") raw_le = value;
        if (i < line.size() && line[i] == ',') {
          ++i;
        } else if (i < line.size() && line[i] == '}') {
          ++i;
          break;
        } else {
          return where + "bad label list";
        }
      }
    }
    // A name with an illegal character also ends up here: in "a-b 1" the scan stops at the dash,
    // which is not a blank.
    if (i >= line.size() || line[i] != ' ') return where + "no blank before the value";
    std::string_view rest = line.substr(i + 1);
    std::string_view value_text = rest.substr(0, rest.find(' '));
    double value;
    if (!ParseValue(value_text, &value)) return where + "bad value " + std::string(value_text);
    if (rest.find(' ') != std::string_view::npos) {
      std::string_view ts = rest.substr(rest.find(' ') + 1);
      if (ts.empty() || ts.find_first_not_of("-0123456789") != std::string_view::npos) {
        return where + "bad timestamp";
      }
    }

    std::string family = FamilyOf(name, out->families);
    auto fit = out->families.find(family);
    if (fit == out->families.end() || fit->second.type.empty()) {
      return where + "sample of " + name + " before its TYPE";
    }
    // A change of family closes the previous one, so samples in the order A, B, A fail at the
    // second A.
    if (family != current) {
      if (done.count(family)) return where + "samples of " + family + " not together";
      if (!current.empty()) done.insert(current);
      current = family;
    }
    const std::string& type = fit->second.type;
    // Written as a negated comparison so that NaN is refused too.
    if (type == "counter" && !(value >= 0)) return where + "negative counter";
    std::string key = name;
    std::string key_no_le = family;
    if (!labels.empty()) {
      key += '{';
      bool first = true;
      for (const auto& [k, v] : labels) {
        if (!first) key += ',';
        first = false;
        key += k + "=\"" + v + "\"";
      }
      key += '}';
    }
    // Buckets and _count of one series must meet under the same key, so it is built from the
    // family name and leaves le out: h_bucket{code="200",le="1"} and h_count{code="200"} both give
    // h,code=200.
    for (const auto& [k, v] : labels) {
      if (k != "le") key_no_le += "," + k + "=" + v;
    }
    if (out->samples.count(key)) return where + "series twice: " + key;
    out->samples[key] = value;
    if (type == "histogram") {
      if (name == family + "_bucket") {
        double le;
        if (!labels.count("le") || !ParseValue(raw_le, &le)) return where + "bucket without le";
        auto& list = buckets[key_no_le];
        if (!list.empty() && !(le > list.back().first)) return where + "le not increasing";
        // Buckets are cumulative: counts 3, 5, 5 for le 0.1, 1, +Inf pass and need a _count of 5,
        // while 3, 2 fails.
        if (!list.empty() && value < list.back().second) return where + "buckets not cumulative";
        list.emplace_back(le, value);
      } else if (name == family + "_count") {
        counts[key_no_le] = value;
      } else if (name != family + "_sum") {
        return where + "histogram sample " + name;
      }
    }
  }
  // Run after the loop because _count may stand on either side of its buckets.
  for (const auto& [series, list] : buckets) {
    if (list.empty() || !std::isinf(list.back().first)) return series + ": no +Inf bucket";
    auto c = counts.find(series);
    if (c == counts.end()) return series + ": no _count";
    if (c->second != list.back().second) return series + ": _count differs from +Inf bucket";
  }
  for (const auto& [name, f] : out->families) {
    if (f.type.empty()) return name + ": HELP without TYPE";
  }
  return "";
}

}  // namespace att::e2e::ops
