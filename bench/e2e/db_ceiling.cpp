// The database ceiling of one benchmark scenario: the statements the server runs for one
// request, with the same texts and arguments, on the same connection pool (so the same
// prepared-statement reuse), from as many threads as the load generator has connections,
// each in a closed loop. Nothing else happens between two statements, so no server can
// answer the scenario faster over this database.
//
//   db_ceiling --dsn DSN --scenario NAME --staff FILE [--connections 64] [--duration 10]
//              [--warmup 1] [--from 1] [--count 1000] [--document DIR] [--selfie FILE]
//              [--watch PID]
//
// FILE: one staff member per line, tab-separated: staff id, company id, token, e-mail,
// sign-in id (the first line is staff number 1). Scenarios: distance, checktime, login,
// clockin, selfie. Prints one line:
//   RESULT requests=N seconds=S rps=R p50_us=A p99_us=B p999_us=C errors=E cpu_us=U
//          [watch_cpu_us=W]
// cpu_us is this process's CPU time (user and system) per request in the measured window;
// with --watch, watch_cpu_us is that of process PID (the database server) in the same
// window.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/staff/statements.h"
#include "internal/transabsensi/statements.h"
#include "lib/graphql/text/base64.h"
#include "pkg/database/database.h"

namespace {

using att::database::Arg;
using att::database::DB;
using Clock = std::chrono::steady_clock;

// The statement texts exactly as the services send them.
namespace ts = att::transabsensi;
constexpr std::string_view kCompany = ts::kCompanyStatement;
constexpr std::string_view kDistance = ts::kDistanceStatement;
constexpr std::string_view kRange = ts::kRangeStatement;
constexpr std::string_view kToken = ts::kTokenStatement;
constexpr std::string_view kTokenAndNip = ts::kTokenAndNipStatement;
constexpr std::string_view kDay = ts::kDayStatement;
constexpr std::string_view kInsert = ts::kInsertStatement;
constexpr std::string_view kSignInFlag = att::staff::kLoginFlagStatement;
constexpr std::string_view kStaffRecord = att::staff::kStaffRecordStatement;

struct Staff {
  std::string id, company, token, email, google;
};

struct Options {
  std::string dsn, scenario, staff_file, document, selfie_file;
  int watch = 0;  // a process whose CPU time is reported too; 0: none
  int connections = 64;
  double duration = 10, warmup = 1;
  int from = 1, count = 1000;
};

std::string ClockText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The selfie's file work as the server does it: decode, write beside the final name,
// flush to disk, rename into place.
bool StorePhoto(const std::string& document, const std::string& selfie, const std::string& nip,
                std::string* file_name, std::string* stored_path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  size_t comma = selfie.find(',');
  if (comma == std::string::npos) return false;
  std::string_view data = std::string_view(selfie).substr(comma + 1);
  if (size_t second = data.find(','); second != std::string_view::npos)
    data = data.substr(0, second);
  std::string month = fmt::format("{:04d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1);
  *file_name =
      fmt::format("clockin_{}_{:04d}-{:02d}-{:02d}_{:02d}_{:02d}_{:02d}.jpg", nip,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string dir = document + "selfie_attachment/" + month + "/";
  *stored_path = "selfie_attachment/" + month + "/" + *file_name;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    ::mkdir((document + "selfie_attachment").c_str(), 0777);
    ::mkdir(dir.c_str(), 0777);
  }
  att::text::Base64Decoded decoded = att::text::DecodeStd(data);
  if (decoded.error) return false;
  thread_local std::mt19937_64 rng(std::random_device{}());
  std::string tmp = fmt::format("{}.{}.{:016x}.tmp", dir, *file_name, rng());
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string& bytes = decoded.bytes;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  ok = ok && ::rename(tmp.c_str(), (dir + *file_name).c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  ::close(fd);
  return ok;
}

// One request's statements; false when any of them failed or found nothing.
using Step = std::function<bool(DB&, const Staff&)>;

Step MakeStep(const Options& opt, const std::string& selfie) {
  const std::string lat = "-6.175392", lon = "106.828153";
  if (opt.scenario == "distance") {
    return [=](DB& db, const Staff& s) {
      std::string clat, clon;
      int64_t max = 0;
      if (db.QueryRow(kCompany, {s.company}).Scan(&clat, &clon, &max)) return false;
      double d = 0;
      if (db.QueryRow(kDistance, {lat, lon, clat, clon}).Scan(&d)) return false;
      std::string status;
      return !db.QueryRow(kRange, {lat, lon, clat, clon, max}).Scan(&status);
    };
  }
  if (opt.scenario == "checktime") {
    return [](DB& db, const Staff& s) {
      std::string stored;
      if (db.QueryRow(kToken, {s.token, s.id, s.company}).Scan(&stored)) return false;
      att::database::Rows rows = db.Query(kDay, {s.id, s.company});
      std::string type, clock;
      int n = 0;
      while (rows.Next()) {
        if (rows.Scan(&type, &clock)) return false;
        ++n;
      }
      return !rows.Err() && n > 0;
    };
  }
  if (opt.scenario == "login") {
    return [](DB& db, const Staff& s) {
      std::string flag;
      if (db.QueryRow(kSignInFlag, {s.email}).Scan(&flag) || flag != "Y") return false;
      std::string id, nip, name, email, company, token, google;
      std::optional<std::string> phone, company_name, active, login, stored, created, updated;
      return !db.QueryRow(kStaffRecord, {s.google, s.email})
                  .Scan(&id, &nip, &name, &email, &phone, &company, &company_name, &active, &login,
                        &stored, &google, &created, &updated);
    };
  }
  if (opt.scenario == "clockin" || opt.scenario == "selfie") {
    const bool with_photo = opt.scenario == "selfie";
    const std::string document = opt.document;
    return [=](DB& db, const Staff& s) {
      std::string stored, nip;
      if (db.QueryRow(kTokenAndNip, {s.token, s.id, s.company}).Scan(&stored, &nip)) return false;
      std::string file_name, path;
      if (with_photo && !StorePhoto(document, selfie, nip, &file_name, &path)) return false;
      return !db.Exec(kInsert, {std::string("1"), s.id, s.company, ClockText(), lat, lon,
                                std::string("12"), file_name, path, std::string("Y")});
    };
  }
  return nullptr;
}

// CPU time, user and system, in microseconds: of this process, and of process `pid` from
// /proc (-1 when it cannot be read).
double OwnCpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

double ProcessCpuUs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  }
  return ticks * 1e6 / double(sysconf(_SC_CLK_TCK));
}

bool ParseArgs(int argc, char** argv, Options* opt) {
  std::map<std::string, std::string> kv;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k.rfind("--", 0) != 0) return false;
    kv[k.substr(2)] = argv[i + 1];
  }
  if ((argc - 1) % 2 != 0) return false;
  auto get = [&](const char* k, std::string* out) {
    if (auto it = kv.find(k); it != kv.end()) *out = it->second;
  };
  std::string v;
  get("dsn", &opt->dsn);
  get("scenario", &opt->scenario);
  get("staff", &opt->staff_file);
  get("document", &opt->document);
  get("selfie", &opt->selfie_file);
  if (v.clear(), get("connections", &v), !v.empty()) opt->connections = std::stoi(v);
  if (v.clear(), get("duration", &v), !v.empty()) opt->duration = std::stod(v);
  if (v.clear(), get("warmup", &v), !v.empty()) opt->warmup = std::stod(v);
  if (v.clear(), get("from", &v), !v.empty()) opt->from = std::stoi(v);
  if (v.clear(), get("count", &v), !v.empty()) opt->count = std::stoi(v);
  if (v.clear(), get("watch", &v), !v.empty()) opt->watch = std::stoi(v);
  return !opt->dsn.empty() && !opt->scenario.empty() && !opt->staff_file.empty() &&
         opt->connections > 0 && opt->count > 0 && opt->from > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: db_ceiling --dsn DSN --scenario distance|checktime|login|clockin|selfie "
                 "--staff FILE [--connections N] [--duration S] [--warmup S] [--from I] "
                 "[--count N] [--document DIR] [--selfie FILE] [--watch PID]\n");
    return 2;
  }
  std::vector<Staff> all;
  {
    std::ifstream in(opt.staff_file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Staff s;
      std::getline(fields, s.id, '\t');
      std::getline(fields, s.company, '\t');
      std::getline(fields, s.token, '\t');
      std::getline(fields, s.email, '\t');
      std::getline(fields, s.google, '\t');
      all.push_back(std::move(s));
    }
  }
  if (static_cast<size_t>(opt.from - 1 + opt.count) > all.size()) {
    std::fprintf(stderr, "db_ceiling: %s holds %zu staff members, need %d\n",
                 opt.staff_file.c_str(), all.size(), opt.from - 1 + opt.count);
    return 2;
  }
  std::vector<Staff> staff(all.begin() + (opt.from - 1), all.begin() + (opt.from - 1 + opt.count));
  std::string selfie;
  if (!opt.selfie_file.empty()) {
    std::ifstream in(opt.selfie_file, std::ios::binary);
    selfie.assign(std::istreambuf_iterator<char>(in), {});
  }
  Step step = MakeStep(opt, selfie);
  if (!step) {
    std::fprintf(stderr, "db_ceiling: unknown scenario %s\n", opt.scenario.c_str());
    return 2;
  }

  auto opened = DB::Open(opt.dsn);
  if (opened.error) {
    std::fprintf(stderr, "db_ceiling: %s\n", opened.error->message().c_str());
    return 1;
  }
  std::unique_ptr<DB> db = std::move(*opened.value);
  db->SetMaxIdleConns(opt.connections);
  if (auto err = db->Ping()) {
    std::fprintf(stderr, "db_ceiling: %s\n", err->message().c_str());
    return 1;
  }

  // Phases: warm-up (connections opened, statements prepared, nothing recorded), then the
  // measured window.
  std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 stop
  std::atomic<uint64_t> errors{0};
  std::vector<std::vector<uint32_t>> latencies(opt.connections);
  std::vector<std::thread> threads;
  for (int t = 0; t < opt.connections; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint32_t>& lat = latencies[t];
      lat.reserve(1 << 18);
      size_t i = static_cast<size_t>(t) * 7919;
      for (;;) {
        int p = phase.load(std::memory_order_relaxed);
        if (p == 2) break;
        const Staff& s = staff[i++ % staff.size()];
        Clock::time_point start = Clock::now();
        bool ok = step(*db, s);
        if (p == 1 && phase.load(std::memory_order_relaxed) == 1) {
          auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
          lat.push_back(static_cast<uint32_t>(us.count()));
          if (!ok) errors.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(opt.warmup));
  Clock::time_point begin = Clock::now();
  double own_before = OwnCpuUs();
  double watch_before = opt.watch > 0 ? ProcessCpuUs(opt.watch) : -1;
  phase = 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(opt.duration));
  phase = 2;
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  double own_cpu = OwnCpuUs() - own_before;
  double watch_cpu = opt.watch > 0 ? ProcessCpuUs(opt.watch) - watch_before : -1;
  for (auto& th : threads) th.join();

  std::vector<uint32_t> merged;
  for (auto& l : latencies) merged.insert(merged.end(), l.begin(), l.end());
  std::sort(merged.begin(), merged.end());
  auto pct = [&](double q) -> uint32_t {
    if (merged.empty()) return 0;
    size_t idx = static_cast<size_t>(q * static_cast<double>(merged.size() - 1) + 0.5);
    return merged[std::min(idx, merged.size() - 1)];
  };
  double n = std::max<double>(1, static_cast<double>(merged.size()));
  std::printf(
      "RESULT requests=%zu seconds=%.3f rps=%.1f p50_us=%u p99_us=%u p999_us=%u errors=%lu "
      "cpu_us=%.1f",
      merged.size(), seconds, static_cast<double>(merged.size()) / seconds, pct(0.50), pct(0.99),
      pct(0.999), static_cast<unsigned long>(errors.load()), own_cpu / n);
  if (opt.watch > 0 && watch_before >= 0 && watch_cpu >= 0) {
    std::printf(" watch_cpu_us=%.1f", watch_cpu / n);
  }
  std::printf("\n");
  return 0;
}
