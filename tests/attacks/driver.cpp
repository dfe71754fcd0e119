// The attack runner's driver (started by tests/attacks/run, which prepares the database
// and the configuration). For each attack it starts a fresh server process, runs N
// attackers at once for the given time while one ordinary client goes on with its usual
// requests, samples the server's memory, and prints one markdown table row.
//
//   attack_driver --server BIN --dir DIR --db-name NAME [--attackers N] [--seconds S]
//                 [--max-rss-mib M] [--out FILE] [ATTACK...]
//
// DIR holds config.yaml (the server runs there) and receives one log per attack. The
// database is reached with TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/attacks/attacks.h"
#include "tests/attacks/net.h"
#include "tests/support/proc_status.h"

extern char** environ;

namespace att::attacks {
namespace {

using namespace std::chrono_literals;

struct Options {
  std::string server, dir, db_name, out;
  int attackers = 20;
  int seconds = 10;
  // A server whose resident set passes this is killed, so that an attack cannot take the
  // memory of the whole machine (and of whatever else runs on it).
  int max_rss_mib = 6144;
  std::vector<std::string> attacks;
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "attack_driver: " << why
            << "\nusage: attack_driver --server BIN --dir DIR --db-name NAME [--attackers N]"
               " [--seconds S] [--max-rss-mib M] [--out FILE] [ATTACK...]\nattacks:\n";
  for (const Attack& a : AllAttacks()) std::cerr << "  " << a.id << "  " << a.about << "\n";
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    auto number = [&](int lo, int hi) {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < lo || n > hi) {
        Usage(arg + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
      }
      return static_cast<int>(n);
    };
    if (arg == "--server") {
      o.server = value();
    } else if (arg == "--dir") {
      o.dir = value();
    } else if (arg == "--db-name") {
      o.db_name = value();
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--attackers") {
      o.attackers = number(1, 200);
    } else if (arg == "--seconds") {
      o.seconds = number(1, 120);
    } else if (arg == "--max-rss-mib") {
      o.max_rss_mib = number(64, 1 << 20);
    } else if (arg.starts_with("--")) {
      Usage("unknown option " + arg);
    } else {
      o.attacks.push_back(arg);
    }
  }
  if (o.server.empty() || o.dir.empty() || o.db_name.empty()) {
    Usage("--server, --dir and --db-name are required");
  }
  return o;
}

// The attacks named: by id ("3b-aliases"), number ("3b") or name ("aliases", which may
// pick more than one). None named: all.
std::vector<const Attack*> Select(const std::vector<std::string>& names) {
  std::vector<const Attack*> chosen;
  for (const Attack& a : AllAttacks()) {
    const size_t dash = a.id.find('-');
    const std::string number = a.id.substr(0, dash), name = a.id.substr(dash + 1);
    bool want = names.empty();
    for (const std::string& n : names) want = want || n == a.id || n == number || n == name;
    if (want) chosen.push_back(&a);
  }
  for (const std::string& n : names) {
    bool known = false;
    for (const Attack& a : AllAttacks()) {
      const size_t dash = a.id.find('-');
      known = known || n == a.id || n == a.id.substr(0, dash) || n == a.id.substr(dash + 1);
    }
    if (!known) Usage("unknown attack " + n);
  }
  return chosen;
}

// --- the database -----------------------------------------------------------------------

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The first column of the first row of `sql` (our own constant statements), -1 on error.
int64_t DbNumber(const std::string& db_name, const std::string& sql) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return -1;
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = 10;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
  int64_t result = -1;
  const std::string port = Env("TEST_DB_PORT");
  if (mysql_real_connect(m, Env("TEST_DB_HOST").c_str(), Env("TEST_DB_USER").c_str(),
                         Env("TEST_DB_PASS").c_str(), db_name.c_str(),
                         static_cast<unsigned>(std::atoi(port.c_str())), nullptr, 0) != nullptr &&
      mysql_real_query(m, sql.data(), sql.size()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) result = std::atoll(row[0]);
      mysql_free_result(res);
    }
  } else {
    std::cerr << "attack_driver: database: " << mysql_error(m) << "\n";
  }
  mysql_close(m);
  return result;
}

// --- the server process -----------------------------------------------------------------

rlimit original_files{};

// Lets the runner hold the connections of the descriptor attack (20,000 and more);
// servers are started with the limits the runner itself was given.
void RaiseFileLimit() {
  ::getrlimit(RLIMIT_NOFILE, &original_files);
  rlimit wanted = original_files;
  wanted.rlim_max = std::max<rlim_t>(wanted.rlim_max, 1 << 17);
  wanted.rlim_cur = wanted.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
    wanted = original_files;
    wanted.rlim_cur = wanted.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &wanted);
  }
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string SignalText(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// One server process: its output goes through a pipe into a log that keeps the start and
// the end (a flood of log lines cannot fill the disk).
class ServerProc {
 public:
  ~ServerProc() {
    Stop();
    if (log_thread_.joinable()) log_thread_.join();
  }

  bool Start(const Options& o, const std::string& log_path, int port, int metrics_port) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Everything the child needs is built before fork: only async-signal-safe calls after.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("PORT=") || v.starts_with("METRICS_PORT=")) continue;
      env_text.emplace_back(v);
    }
    env_text.push_back("PORT=" + std::to_string(port));
    env_text.push_back("METRICS_PORT=" + std::to_string(metrics_port));
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = o.server;
    char* argv[] = {bin.data(), nullptr};
    const rlimit files = original_files;
    const pid_t parent = ::getpid();
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      if (::chdir(o.dir.c_str()) != 0) ::_exit(127);
      ::execve(bin.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    log_thread_ = std::thread([fd = fds[0], log_path] { KeepLog(fd, log_path); });
    return true;
  }

  pid_t pid() const { return pid_; }

  // Reaps the process if it ended; true while it runs.
  bool Alive() {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      died_after_ = SecondsSince(started_);
      return false;
    }
    return true;
  }

  // "SIGSEGV after 0.4 s", "exit 1 after 2.0 s"; "" while it runs.
  std::string Death() {
    Alive();
    std::lock_guard<std::mutex> lock(mu_);
    if (!status_) return "";
    char when[32];
    std::snprintf(when, sizeof when, " after %.1f s", died_after_);
    if (WIFSIGNALED(*status_)) return SignalText(WTERMSIG(*status_)) + when;
    return "exit " + std::to_string(WEXITSTATUS(*status_)) + when;
  }

  void Kill() {
    if (Alive()) ::kill(pid_, SIGKILL);
  }

  // SIGTERM, then SIGKILL when it has not ended within five seconds.
  void Stop() {
    if (pid_ <= 0 || !Alive()) return;
    ::kill(pid_, SIGTERM);
    const auto until = After(5s);
    while (Alive() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    if (Alive()) {
      ::kill(pid_, SIGKILL);
      while (Alive()) std::this_thread::sleep_for(5ms);
    }
  }

 private:
  static void KeepLog(int fd, const std::string& path) {
    constexpr size_t kHead = 256 << 10, kTail = 256 << 10;
    std::ofstream out(path, std::ios::binary);
    std::string tail;
    uint64_t skipped = 0;
    size_t written = 0;
    std::vector<char> buf(1 << 20);
    while (true) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      if (written < kHead) {
        const size_t take = std::min(chunk.size(), kHead - written);
        out.write(chunk.data(), static_cast<std::streamsize>(take));
        written += take;
        chunk.remove_prefix(take);
      }
      tail.append(chunk);
      if (tail.size() > 2 * kTail) {
        skipped += tail.size() - kTail;
        tail.erase(0, tail.size() - kTail);
      }
    }
    if (skipped > 0) out << "\n[... " << skipped << " bytes of log not kept ...]\n";
    out << tail;
    ::close(fd);
  }

  std::mutex mu_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  double died_after_ = 0;
  Clock::time_point started_;
  std::thread log_thread_;
};

// --- the observing client -----------------------------------------------------------------

struct Observed {
  std::vector<double> ms;
  uint64_t requests = 0, failures = 0, timeouts = 0;
  std::map<std::string, uint64_t> failure_kinds;
  int clock_ok = 0;
  std::string token;
};

std::string Post(std::string_view body) {
  return HttpRequest("POST", "/query", body, "application/json");
}

// One request of the observing client: 5 s to answer, the latency always recorded (a
// time-out as the 5 s it took).
Answer Timed(int port, const std::string& request, Observed& s) {
  const auto start = Clock::now();
  Answer a = Exchange(port, request, After(5s));
  s.ms.push_back(SecondsSince(start) * 1000.0);
  ++s.requests;
  if (a.kind == Answer::kTimeout) ++s.timeouts;
  return a;
}

void Fail(Observed& s, const std::string& what, const Answer& a) {
  ++s.failures;
  ++s.failure_kinds[what + ": " + Summarize(a)];
}

std::string Login(int port, std::string_view email, Observed* s) {
  const std::string req = Post(LoginBody(email, ""));
  if (s == nullptr) {
    const Answer a = Exchange(port, req, After(5s));
    return DataField(a.body, "loginAttendance", "token");
  }
  const Answer a = Timed(port, req, *s);
  const std::string token = DataField(a.body, "loginAttendance", "token");
  if (token.empty()) Fail(*s, "login", a);
  return token;
}

// The app's day: sign in, read the day, clock in or out (by turns) with a small selfie,
// and the cheapest query; with `scrape`, a metrics scrape too.
void Observe(const Shared& shared, bool scrape, const std::atomic<bool>& stop, Observed& s) {
  const std::string selfie = "\"" + std::string(kTinySelfie) + "\"";
  const std::string typename_request = Post(kTypenameBody);
  const std::string metrics_request = HttpRequest("GET", "/metrics", "", "");
  bool clock_in = true;
  while (!stop) {
    if (std::string t = Login(shared.port, kObservedEmail, &s); !t.empty()) s.token = t;
    if (stop) break;
    Answer a = Timed(shared.port, Post(CheckTimeBody(s.token)), s);
    if (DataField(a.body, "queryCheckTimeAttendance", "status") != "OK") Fail(s, "check time", a);
    if (stop) break;
    a = Timed(shared.port,
              Post(ClockBody(clock_in, kObservedStaff, kObservedCompany, s.token, selfie)), s);
    const char* field = clock_in ? "mutationClockInAttendance" : "mutationClockOutAttendance";
    if (DataField(a.body, field, "status") == "OK") {
      ++s.clock_ok;
    } else {
      Fail(s, clock_in ? "clock-in" : "clock-out", a);
    }
    clock_in = !clock_in;
    if (stop) break;
    a = Timed(shared.port, typename_request, s);
    if (a.status != 200 || a.body.find("\"__typename\"") == std::string::npos) {
      Fail(s, "__typename", a);
    }
    if (scrape && !stop) {
      a = Timed(shared.metrics_port, metrics_request, s);
      if (a.status != 200) Fail(s, "metrics", a);
    }
    std::this_thread::sleep_for(10ms);
  }
}

// --- one attack ---------------------------------------------------------------------------

struct Row {
  std::string id, answer, alive, rss, observer, clocks;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::string Fixed(double v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// The most frequent answers first: "422 \"...\" x120; no answer x3".
std::string AnswerColumn(const std::map<std::string, uint64_t>& answers,
                         const std::vector<double>& seconds) {
  std::vector<std::pair<uint64_t, std::string>> byCount;
  for (const auto& [k, n] : answers) byCount.emplace_back(n, k);
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string out;
  constexpr size_t kShown = 4;
  for (size_t i = 0; i < byCount.size() && i < kShown; ++i) {
    if (!out.empty()) out += "; ";
    out += byCount[i].second + " ×" + std::to_string(byCount[i].first);
  }
  if (byCount.size() > kShown) {
    out += "; " + std::to_string(byCount.size() - kShown) + " other kinds";
  }
  if (!seconds.empty()) {
    out += " (answered after " + Fixed(Percentile(seconds, 0.5), 2) + " s median, " +
           Fixed(Percentile(seconds, 1.0), 2) + " s max)";
  }
  if (out.empty()) out = "-";
  return out;
}

void RemovePhotos(const std::string& dir, bool only_finished) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::path(dir) / "document" / "selfie_attachment";
  std::vector<std::filesystem::path> doomed;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && (!only_finished || it->path().extension() == ".jpg")) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& p : doomed) std::filesystem::remove(p, ec);
}

Row RunAttack(const Options& o, const Attack& attack) {
  Row row;
  row.id = attack.id;
  const int port = FreeLoopbackPort();
  int metrics_port = FreeLoopbackPort();
  while (metrics_port == port) metrics_port = FreeLoopbackPort();
  const std::string log_path = o.dir + "/server-" + attack.id + ".log";

  auto fail_row = [&](const std::string& why) {
    row.answer = why;
    row.alive = row.rss = row.observer = row.clocks = "-";
    return row;
  };
  ServerProc server;
  if (!server.Start(o, log_path, port, metrics_port)) return fail_row("server did not start");
  // Ready: the cheapest query is answered.
  const std::string typename_request = Post(kTypenameBody);
  bool ready = false;
  for (const auto until = After(30s); !ready && Clock::now() < until && server.Alive();) {
    ready = Exchange(port, typename_request, After(1s)).status == 200;
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  if (!ready) return fail_row("server did not start (log: " + log_path + ")");
  const int64_t start_kb = att::e2e::ProcStatusKib(server.pid(), "VmRSS");

  Shared shared;
  shared.port = port;
  shared.metrics_port = metrics_port;
  shared.attackers = o.attackers;
  shared.observed_token = Login(port, kObservedEmail, nullptr);
  shared.selfie_token = Login(port, kSelfieEmail, nullptr);
  if (shared.observed_token.empty() || shared.selfie_token.empty()) {
    return fail_row("demo staff cannot sign in (log: " + log_path + ")");
  }
  const int64_t max_id =
      DbNumber(o.db_name, "SELECT COALESCE(MAX(T_TransactionID), 0) FROM t_transaction");

  // Memory, every 50 ms while the attack runs.
  std::atomic<bool> sampling{true};
  std::atomic<int64_t> peak_kb{start_kb};
  std::atomic<bool> capped{false};
  std::atomic<bool> gone{false};  // the process ended (or was killed at the ceiling)
  const auto attack_start = Clock::now();
  double capped_after = 0;
  std::thread sampler([&] {
    while (sampling && server.Alive()) {
      const int64_t kb = att::e2e::ProcStatusKib(server.pid(), "VmRSS");
      if (kb > peak_kb) peak_kb = kb;
      if (kb > int64_t{o.max_rss_mib} * 1024 && !capped) {
        capped_after = SecondsSince(attack_start);
        capped = true;
        server.Kill();
      }
      std::this_thread::sleep_for(50ms);
    }
    gone = true;
  });
  std::atomic<bool> cleaning{attack.selfie_files};
  std::thread cleaner([&] {
    while (cleaning) {
      RemovePhotos(o.dir, true);
      std::this_thread::sleep_for(500ms);
    }
  });

  std::atomic<bool> stop_observer{false};
  Observed observed;
  observed.token = shared.observed_token;
  std::thread observer([&] { Observe(shared, attack.scrape_metrics, stop_observer, observed); });

  const Deadline end = After(std::chrono::seconds(o.seconds));
  const Deadline hard = end + 5s;
  std::vector<AttackerResult> results(static_cast<size_t>(o.attackers));
  std::vector<std::thread> attackers;
  for (int i = 0; i < o.attackers; ++i) {
    attackers.emplace_back([&, i] {
      AttackerContext cx{shared, i, end, hard, gone, results[static_cast<size_t>(i)]};
      attack.run(cx);
    });
  }
  // A server that is gone ends the attack: what came after would only be refusals.
  while (!gone && Clock::now() < end) std::this_thread::sleep_for(20ms);
  stop_observer = true;
  for (std::thread& t : attackers) t.join();
  observer.join();

  // Alive, and still answering, once the attackers are gone.
  std::this_thread::sleep_for(300ms);
  if (server.Alive()) {
    const Answer probe = Exchange(port, typename_request, After(5s));
    row.alive = probe.status == 200 ? "yes" : "yes, {__typename}: " + Summarize(probe);
    peak_kb = std::max<int64_t>(peak_kb, att::e2e::ProcStatusKib(server.pid(), "VmHWM"));
  }
  sampling = false;
  sampler.join();
  if (capped) {
    row.alive = "no: killed by the runner at " + std::to_string(o.max_rss_mib) + " MiB after " +
                Fixed(capped_after, 1) + " s";
  } else if (row.alive.empty()) {
    row.alive = "no: " + server.Death();
  }
  server.Stop();
  cleaning = false;
  cleaner.join();
  RemovePhotos(o.dir, false);

  std::map<std::string, uint64_t> answers;
  std::vector<double> seconds;
  int attacker_clock_ok = 0;
  for (const AttackerResult& r : results) {
    for (const auto& [k, n] : r.answers) answers[k] += n;
    seconds.insert(seconds.end(), r.answer_seconds.begin(), r.answer_seconds.end());
    attacker_clock_ok += r.observed_clock_ok;
  }
  row.answer = AnswerColumn(answers, seconds);
  row.rss = (capped ? "> " : "") + std::to_string(peak_kb / 1024) + " (start " +
            std::to_string(start_kb / 1024) + ")";
  row.observer = Fixed(Percentile(observed.ms, 0.5), 0) + " / " +
                 Fixed(Percentile(observed.ms, 0.99), 0) + " ms, " +
                 std::to_string(observed.failures) + " of " + std::to_string(observed.requests) +
                 " failed";
  if (observed.timeouts > 0)
    row.observer += ", " + std::to_string(observed.timeouts) + " timed out";
  if (!observed.failure_kinds.empty()) {
    const auto worst =
        std::max_element(observed.failure_kinds.begin(), observed.failure_kinds.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    row.observer += " (most: " + worst->first + ")";
  }
  const int64_t rows =
      DbNumber(o.db_name, "SELECT COUNT(*) FROM t_transaction WHERE T_TransactionM_StaffID = '" +
                              std::string(kObservedStaff) + "' AND T_TransactionID > " +
                              std::to_string(max_id));
  const int64_t written = rows - attacker_clock_ok;
  row.clocks = std::to_string(observed.clock_ok) + " / " + std::to_string(written);
  if (written > observed.clock_ok) {
    row.clocks += " (" + std::to_string(written - observed.clock_ok) + " written without answer)";
  }
  if (attacker_clock_ok > 0) {
    row.clocks += "; attacker's own accepted: " + std::to_string(attacker_clock_ok);
  }
  return row;
}

std::string TableRow(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const std::string& c : cells) out += " " + c + " |";
  return out;
}

int Main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  const std::vector<const Attack*> chosen = Select(o.attacks);
  ::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  const auto started = Clock::now();

  std::vector<std::string> lines;
  lines.push_back("server `" + o.server + "`, " + std::to_string(o.attackers) + " attackers, " +
                  std::to_string(o.seconds) + " s per attack");
  lines.push_back("");
  lines.push_back(TableRow({"attack", "answer seen by the attacker", "server alive", "peak RSS MiB",
                            "other client p50 / p99, failures", "clock-ins answered / written"}));
  lines.push_back("|---|---|---|---|---|---|");
  for (const std::string& l : lines) std::cout << l << "\n";
  std::cout.flush();
  for (const Attack* a : chosen) {
    const Row r = RunAttack(o, *a);
    lines.push_back(TableRow({r.id, r.answer, r.alive, r.rss, r.observer, r.clocks}));
    std::cout << lines.back() << std::endl;
  }
  lines.push_back("");
  lines.push_back("wall time " + Fixed(SecondsSince(started), 0) + " s");
  std::cout << lines.back() << std::endl;
  if (!o.out.empty()) {
    std::ofstream out(o.out);
    for (const std::string& l : lines) out << l << "\n";
    if (!out) {
      std::cerr << "attack_driver: cannot write " << o.out << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace att::attacks

int main(int argc, char** argv) { return att::attacks::Main(argc, argv); }
