// The soak: mixed load on one server for a long time, optionally with the database
// stopped and started again in the middle, then every clock-in and clock-out answer is
// matched with the rows of t_transaction and the photo files on disk. Run by soak.sh.
//
//   faults_soak --db-dir DIR --db-port PORT [--duration S] [--restart-at S] [--outage S]
//               [--think-ms MS]
//
// Exit status 0 when nothing was lost, doubled or left unexplained, the server stayed up
// and it served again after the restart; 1 otherwise; 2 when the setup failed.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/faults/fault_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/wall_clock.h"

namespace att::faults {
namespace {

using namespace std::chrono_literals;

// Drives a real server with concurrent workers while the main thread watches over it. main() fills
// the options and Soak::Run() prepares database, server and sign-in tokens before it starts a
// thread, since the workers read those tokens without a lock. Each worker sends requests in a
// loop, and Note() sorts the answers into a mutex-guarded tally; clock requests also go into the
// ledger. Meanwhile Run() polls the process, samples its memory and may restart the database,
// publishing the times through atomics. Only after all workers are joined are the tally and the
// ledger read and the verdict formed.
struct Options {
  std::string db_dir;
  int db_port = 0;
  int duration = 600;
  int restart_at = -1;  // default: half the duration; 0: no restart
  int outage = 10;
  int think_ms = 4;
};

// Run() drops and recreates this database at the start, so nothing in it outlives the next soak on
// the same data directory.
constexpr char kDb[] = "att_soak";
// Staff groups: signers log out and in again; plain staff clock without a selfie from any
// worker; selfie staff belong to one worker each, which sends at most one selfie per
// second per member so that photo file names never collide.
constexpr int kSigners = 8, kPlain = 16, kSelfieWorkers = 4, kSelfiePerWorker = 4;
// The groups lie one after another in staff_: indexes 0 to 7 are signers, 8 to 23 plain staff and
// 24 to 39 selfie staff, 40 in all. The workers compute their indexes from these offsets, so the
// order of the groups matters as much as their sizes.
constexpr int kStaffCount = kSigners + kPlain + kSelfieWorkers * kSelfiePerWorker;
constexpr int kHttpWorkers = 6, kWsWorkers = 3;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Member order matters here: db_ is built from o_, so o_ must be declared first, and server_ comes
// after db_ and work_ so that it is destroyed before the database and the directory it works with.
class Soak {
 public:
  explicit Soak(Options o)
      : o_(std::move(o)), db_(o_.db_dir, o_.db_port), staff_(Staff(kStaffCount)) {}

  int Run();

 private:
  // Request bookkeeping by kind.
  struct Tally {
    // The whole tally is written under mu_ while workers run. Run() reads it without the lock,
    // which is allowed only once they are joined.
    std::map<std::string, std::map<std::string, uint64_t>> by_kind;  // kind -> outcome -> n
    std::map<std::string, uint64_t> outage_messages;
    std::map<std::string, uint64_t> outage_outcomes;
    std::map<std::string, uint64_t> other_errors;  // outside the outage: message -> n
    double outage_max_latency = 0;
    uint64_t no_answer = 0;
  };

  void Note(const std::string& kind, const Answer& a, std::chrono::steady_clock::time_point start,
            std::chrono::steady_clock::time_point end);
  void Clock(e2e::KeepAliveClient* http, WsGraphql* ws, const StaffMember& s,
             const std::string& token, bool clock_in, std::string photo, const std::string& kind);
  void HttpWorker(int w);
  void SignerWorker(int w);
  void SelfieWorker(int w);
  void WsWorker(int w);
  // Draws a pause below 2000 * think_ms microseconds, so think_ms is about the mean: with 4 the
  // pause is 0 to 7999 microseconds. The test for zero also keeps the modulo from dividing by
  // zero.
  void Think(std::mt19937& rng) {
    if (o_.think_ms > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2000 * o_.think_ms)));
    }
  }
  // The atomic increment gives each request its own tag whichever thread asks. Reconciliation
  // depends on that, as two requests sharing a tag would look like one doubled row.
  std::string Tag() { return fmt::format("soak-{}", seq_++); }
  // True only for a request that lies wholly within the outage. With the database down at 300 s
  // and up at 313 s, a request from 305 to 306 s counts, while one from 299.9 to 300.2 s does not
  // and its failure is listed as outside the outage. While up_ is still zero the outage has no end
  // yet.
  bool InOutage(std::chrono::steady_clock::time_point start,
                std::chrono::steady_clock::time_point end) const {
    auto down = down_.load(), up = up_.load();
    return down.time_since_epoch().count() != 0 && start >= down &&
           (up.time_since_epoch().count() == 0 || end <= up);
  }

  Options o_;
  testdb::PrivateMariaDb db_;
  std::vector<StaffMember> staff_;
  // Tokens by staff id for plain and selfie staff. Run() fills the map before any thread exists
  // and nobody changes it later, which is what makes the unlocked at() calls in the workers valid.
  // Signers are not in it because their token changes every round.
  std::map<std::string, std::string> tokens_;
  Workdir work_;
  std::unique_ptr<e2e::ServerProcess> server_;
  pid_t pid_ = 0;
  Ledger ledger_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> seq_{0};
  // A time point of zero means "not happened yet". Run() writes the first two around the restart,
  // and Note() writes the third once.
  std::atomic<std::chrono::steady_clock::time_point> down_{}, up_{}, first_ok_after_up_{};
  std::mutex mu_;
  Tally tally_;
  std::atomic<uint64_t> requests_{0}, oks_{0}, errors_{0};
};

// Called by all workers for every request. The plain counters are atomics so that the progress
// report can read them without mu_; the detailed tally needs the lock.
void Soak::Note(const std::string& kind, const Answer& a,
                std::chrono::steady_clock::time_point start,
                std::chrono::steady_clock::time_point end) {
  ++requests_;
  if (a.outcome == Outcome::kOk) ++oks_;
  if (a.outcome == Outcome::kError) ++errors_;
  auto up = up_.load();
  // Only an OK whose request began after the database was back counts as recovery, so one that
  // started during the outage and finished late does not. The exchange succeeds only while the
  // value is still zero, so the first thread to get here keeps its time and later ones change
  // nothing.
  if (a.outcome == Outcome::kOk && up.time_since_epoch().count() != 0 && start >= up) {
    std::chrono::steady_clock::time_point none{};
    first_ok_after_up_.compare_exchange_strong(none, end);
  }
  std::lock_guard lock(mu_);
  ++tally_.by_kind[kind][OutcomeName(a.outcome)];
  if (a.outcome == Outcome::kNoAnswer) ++tally_.no_answer;
  // Failures inside the outage are expected and kept apart with their messages and the slowest
  // answer. Failures outside it are listed in the report but do not by themselves decide the
  // result.
  if (InOutage(start, end)) {
    ++tally_.outage_outcomes[OutcomeName(a.outcome)];
    if (a.outcome == Outcome::kError) ++tally_.outage_messages[a.message];
    tally_.outage_max_latency = std::max(tally_.outage_max_latency, Seconds(end - start));
  } else if (a.outcome != Outcome::kOk) {
    // Sign-outs of a member whose sign-in failed find nobody: counted, not a fault.
    ++tally_.other_errors[kind + ": " + OutcomeName(a.outcome) + " " + a.message];
  }
}

// Sends one clock-in or clock-out over whichever connection is given: `ws` when it is not null,
// else `http`, which must then be valid. The record enters the ledger whatever the outcome,
// because a row whose tag is not there would be reported as unexplained.
void Soak::Clock(e2e::KeepAliveClient* http, WsGraphql* ws, const StaffMember& s,
                 const std::string& token, bool clock_in, std::string photo,
                 const std::string& kind) {
  ClockRecord rec;
  rec.tag = Tag();
  rec.staff = s.id;
  rec.clock_in = clock_in;
  // `photo` is moved from here on, so the request body below is built from rec.photo.
  rec.photo = std::move(photo);
  rec.via_ws = ws != nullptr;
  rec.unix_start = testclock::WallSeconds();
  std::string field = clock_in ? "mutationClockInAttendance" : "mutationClockOutAttendance";
  std::string body =
      ClockBody(clock_in, s, token, rec.tag, rec.photo.empty() ? "" : e2e::svc::DataUrl(rec.photo));
  // Latency is measured on the steady clock, which wall clock adjustments cannot disturb; the wall
  // times go only into the record.
  auto start = std::chrono::steady_clock::now();
  Answer a = ws ? ws->Run(field, body, 20s) : Call(*http, field, body, 20s);
  auto end = std::chrono::steady_clock::now();
  rec.unix_end = testclock::WallSeconds();
  rec.outcome = a.outcome;
  rec.message = a.message;
  ledger_.Add(std::move(rec));
  Note(kind, a, start, end);
}

// Sends a random mix for the plain staff, whom several workers may use at once. The fixed seed per
// worker repeats its sequence of choices in each run, though not the timing. Of 100 picks, 30 are
// clock-ins, 10 clock-outs, 30 distance checks, 20 time checks and 10 logins.
void Soak::HttpWorker(int w) {
  std::mt19937 rng(static_cast<unsigned>(w) * 7919u + 1);
  e2e::KeepAliveClient http(server_->port());
  // The flag is looked at only between requests, so a request under way is always finished and
  // recorded.
  while (!stop_) {
    const StaffMember& s = staff_[static_cast<size_t>(kSigners + rng() % kPlain)];
    const std::string& token = tokens_.at(s.id);
    int pick = static_cast<int>(rng() % 100);
    auto start = std::chrono::steady_clock::now();
    if (pick < 30) {
      Clock(&http, nullptr, s, token, true, "", "clock-in");
    } else if (pick < 40) {
      Clock(&http, nullptr, s, token, false, "", "clock-out");
    } else if (pick < 70) {
      // Positions inside and outside the office radius.
      std::string lat = pick % 2 ? "-6.175400" : "-6.190000";
      Answer a = Call(http, "queryCheckDistance", DistanceBody(s, lat, kOfficeLon), 20s);
      Note("distance", a, start, std::chrono::steady_clock::now());
    } else if (pick < 90) {
      Answer a = Call(http, "queryCheckTimeAttendance", TimeCheckBody(s, token), 20s);
      Note("time-check", a, start, std::chrono::steady_clock::now());
    } else {
      // Already signed in: the stored token comes back.
      Answer a = Call(http, "loginAttendance", LoginBody(s), 20s);
      // Plain staff are never signed out during the run, so a different token means the stored one
      // was replaced. The outcome is changed before Note() so that the answer is not counted as
      // OK.
      if (a.outcome == Outcome::kOk && a.token != token) {
        a.outcome = Outcome::kBadAnswer;
        a.message = "login returned another token than the stored one";
      }
      Note("login", a, start, std::chrono::steady_clock::now());
    }
    Think(rng);
  }
}

// Signs members out and in again, then clocks in with the token just received.
void Soak::SignerWorker(int w) {
  std::mt19937 rng(static_cast<unsigned>(w) * 104729u + 3);
  e2e::KeepAliveClient http(server_->port());
  for (int i = 0; !stop_; ++i) {
    // Each worker has its own half of the signers: worker 0 uses indexes 0 to 3, worker 1 uses 4
    // to 7, and worker 1 in round 5 takes 4 + 1 = 5. Without that split another worker could sign
    // a member out between the login and the clock-in.
    const StaffMember& s = staff_[static_cast<size_t>(w * (kSigners / 2) + i % (kSigners / 2))];
    auto start = std::chrono::steady_clock::now();
    Answer out = Call(http, "logoutAttendance", LogoutBody(s), 20s);
    Note("logout", out, start, std::chrono::steady_clock::now());
    start = std::chrono::steady_clock::now();
    Answer in = Call(http, "loginAttendance", LoginBody(s), 20s);
    Note("login", in, start, std::chrono::steady_clock::now());
    if (in.outcome == Outcome::kOk) {
      Clock(&http, nullptr, s, in.token, true, "", "clock-in");
    }
    Think(rng);
  }
}

// Sends selfies of differing size and content for the four members this worker alone uses.
void Soak::SelfieWorker(int w) {
  std::mt19937 rng(static_cast<unsigned>(w) * 15485863u + 5);
  e2e::KeepAliveClient http(server_->port());
  std::map<std::string, std::time_t> last;  // second of the last answer per member
  for (int i = 0; !stop_; ++i) {
    const StaffMember& s = staff_[static_cast<size_t>(kSigners + kPlain + w * kSelfiePerWorker +
                                                      i % kSelfiePerWorker)];
    // A member seen for the first time has 0 here and passes. Otherwise the round is skipped until
    // the second of the last answer is over; `continue` also advances i, so the next try is for
    // the next member.
    if (testclock::WallSeconds() <= last[s.id]) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    // The worker number sits above bit 40 and the round below it, so seeds never meet: worker 1 in
    // round 5 gets 2 * 2^40 + 5. Distinct photos let the comparison notice a file stored under the
    // wrong row.
    uint64_t seed = (static_cast<uint64_t>(w + 1) << 40) | static_cast<uint64_t>(i);
    std::string photo = PhotoBytes(2000 + rng() % 30000, seed);
    bool clock_in = rng() % 4 != 0;
    Clock(&http, nullptr, s, tokens_.at(s.id), clock_in, std::move(photo),
          clock_in ? "clock-in+selfie" : "clock-out+selfie");
    // Taken after the answer rather than before the request, so that a slow request that crosses
    // into a new second still blocks that second.
    last[s.id] = testclock::WallSeconds();
    Think(rng);
  }
}

// Runs operations one at a time over a WebSocket. Run() closes the connection on a time-out or a
// drop, which the check at the top of the loop sees, so each worker reconnects by itself after the
// outage.
void Soak::WsWorker(int w) {
  std::mt19937 rng(static_cast<unsigned>(w) * 32452843u + 7);
  WsGraphql ws;
  while (!stop_) {
    if (!ws.connected()) {
      std::string err;
      if (!ws.Connect(server_->port(), &err)) {
        Answer a;
        a.outcome = Outcome::kNoAnswer;
        a.message = err;
        Note("ws-connect", a, std::chrono::steady_clock::now(), std::chrono::steady_clock::now());
        // Keeps a worker from spinning through connection attempts while the server does not
        // accept any.
        std::this_thread::sleep_for(200ms);
        continue;
      }
      // 101 is the HTTP status of a successful WebSocket upgrade. Connects are counted as a kind
      // of their own, with no latency measured.
      Note("ws-connect", Answer{Outcome::kOk, 101, "", "", ""}, std::chrono::steady_clock::now(),
           std::chrono::steady_clock::now());
    }
    const StaffMember& s = staff_[static_cast<size_t>(kSigners + rng() % kPlain)];
    const std::string& token = tokens_.at(s.id);
    int pick = static_cast<int>(rng() % 100);
    auto start = std::chrono::steady_clock::now();
    if (pick < 40) {
      Clock(nullptr, &ws, s, token, true, "", "ws-clock-in");
    } else if (pick < 70) {
      Answer a = ws.Run("queryCheckDistance", DistanceBody(s, "-6.18", "106.83"), 20s);
      Note("ws-distance", a, start, std::chrono::steady_clock::now());
    } else {
      Answer a = ws.Run("queryCheckTimeAttendance", TimeCheckBody(s, token), 20s);
      Note("ws-time-check", a, start, std::chrono::steady_clock::now());
    }
    Think(rng);
  }
}

// Counts of a few patterns in the server's log, read line by line (it can be large).
std::map<std::string, uint64_t> LogCounts(const std::string& path, uint64_t* bytes) {
  // Counts lines, not occurrences: a line with a pattern twice adds one, and a line with two
  // patterns adds one to each. Patterns that never occur have no entry, and a file that cannot be
  // opened gives an empty map and 0 bytes.
  std::map<std::string, uint64_t> n;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  *bytes = 0;
  const char* patterns[] = {"internal system error", "panic", "Executing query", "here ",
                            "Error m_staff select token"};
  while (std::getline(in, line)) {
    *bytes += line.size() + 1;
    for (const char* p : patterns) {
      if (line.find(p) != std::string::npos) ++n[p];
    }
  }
  return n;
}

// Returns 2 for any failure before the load starts. No thread exists up to that point, so these
// early returns have nothing to join.
int Soak::Run() {
  if (std::string err = db_.Start(); !err.empty()) {
    std::cerr << "database: " << err << "\n";
    return 2;
  }
  // Rows left by an earlier soak in the same directory would otherwise show up as rows no request
  // explains.
  testdb::RunSql(db_.address(), "", std::string("DROP DATABASE IF EXISTS ") + kDb);
  if (std::string err = CreateAttendanceDb(db_.address(), kDb); !err.empty()) {
    std::cerr << "schema: " << err << "\n";
    return 2;
  }
  if (std::string err = testdb::RunSql(db_.address(), kDb, SeedSql(kStaffCount)); !err.empty()) {
    std::cerr << "rows: " << err << "\n";
    return 2;
  }
  server_ = std::make_unique<e2e::ServerProcess>(work_.ConfigYaml(db_.address(), kDb));
  if (!server_->Start()) {
    std::cerr << "server did not start:\n" << server_->Stderr() << "\n";
    return 2;
  }
  pid_ = server_->pid();
  {
    e2e::KeepAliveClient http(server_->port());
    // Starts after the signers, who sign in within their own worker.
    for (int i = kSigners; i < kStaffCount; ++i) {
      Answer a = Call(http, "loginAttendance", LoginBody(staff_[static_cast<size_t>(i)]));
      if (a.outcome != Outcome::kOk) {
        std::cerr << "login failed: " << a.body << "\n";
        return 2;
      }
      tokens_[staff_[static_cast<size_t>(i)].id] = a.token;
    }
  }
  // With the default of -1 and 600 s the restart comes at 300 s. A time at or beyond the duration
  // is never reached, and the run is then judged as one without a restart.
  const int restart_at = o_.restart_at < 0 ? o_.duration / 2 : o_.restart_at;
  std::cout << fmt::format(
      "soak: {} s, database restart {}, server pid {} on port {}, {} http + 2 sign-in + {} "
      "selfie + {} websocket workers, think time up to {} ms\n",
      o_.duration, restart_at > 0 ? fmt::format("at {} s for {} s", restart_at, o_.outage) : "none",
      pid_, server_->port(), kHttpWorkers, kSelfieWorkers, kWsWorkers, o_.think_ms);

  std::vector<std::thread> threads;
  for (int w = 0; w < kHttpWorkers; ++w) threads.emplace_back([this, w] { HttpWorker(w); });
  // The count of 2 goes with the kSigners / 2 split in SignerWorker(); a third worker would index
  // into the plain staff.
  for (int w = 0; w < 2; ++w) threads.emplace_back([this, w] { SignerWorker(w); });
  for (int w = 0; w < kSelfieWorkers; ++w) threads.emplace_back([this, w] { SelfieWorker(w); });
  for (int w = 0; w < kWsWorkers; ++w) threads.emplace_back([this, w] { WsWorker(w); });

  const auto begin = std::chrono::steady_clock::now();
  bool restarted = false, crashed = false;
  // Zero stands for "no sample yet" in all three.
  long rss_min = 0, rss_max = 0, rss_at_60 = 0;
  std::string restart_error;
  auto next_report = begin + 10s;
  while (std::chrono::steady_clock::now() < begin + std::chrono::seconds(o_.duration)) {
    std::this_thread::sleep_for(200ms);
    if (!e2e::ProcessAlive(pid_)) {
      crashed = true;
      break;
    }
    double t = Seconds(std::chrono::steady_clock::now() - begin);
    // Stop, wait and start all run on this thread, so there are no liveness checks or reports
    // meanwhile, while the workers keep up the load. The flag is set first so that this happens
    // once.
    if (restart_at > 0 && !restarted && t >= restart_at) {
      restarted = true;
      std::cout << fmt::format("[{:6.1f}s] stopping the database\n", t);
      // The outage counts from the start of the shutdown to the end of the start-up.
      down_ = std::chrono::steady_clock::now();
      // A failed stop or start does not end the soak; the text is kept, shown in the report and
      // turns the result into a failure.
      if (std::string err = db_.Stop(); !err.empty()) restart_error = "stop: " + err;
      std::cout << fmt::format("[{:6.1f}s] the database is down\n",
                               Seconds(std::chrono::steady_clock::now() - begin));
      std::this_thread::sleep_for(std::chrono::seconds(o_.outage));
      std::cout << fmt::format("[{:6.1f}s] starting the database\n",
                               Seconds(std::chrono::steady_clock::now() - begin));
      if (std::string err = db_.Start(); !err.empty()) restart_error += " start: " + err;
      up_ = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() >= next_report) {
      // Advances by a fixed step, so reports missed during the outage are made up in successive
      // passes: if 310 and 320 s passed unreported, both follow about 200 ms apart.
      next_report += 10s;
      long rss = e2e::ProcStatusKib(pid_, "VmRSS");
      if (rss_min == 0 || rss < rss_min) rss_min = rss;
      rss_max = std::max(rss_max, rss);
      // The first sample at or after 60 s, to compare with the figure at the end. It stays 0 in
      // shorter runs.
      if (rss_at_60 == 0 && t >= 60) rss_at_60 = rss;
      std::cout << fmt::format("[{:6.1f}s] requests {} ok {} errors {} rss {} KiB\n", t,
                               requests_.load(), oks_.load(), errors_.load(), rss)
                << std::flush;
    }
  }
  // Read before the workers stop, so the figures belong to a server under load. VmHWM is the
  // kernel's own peak and includes spikes between the 10 s samples.
  long peak = e2e::ProcStatusKib(pid_, "VmHWM"), rss_end = e2e::ProcStatusKib(pid_, "VmRSS");
  stop_ = true;
  // Each worker first completes its current request, which can take up to its 20 s limit. From
  // here on nothing else writes to the tally or the ledger.
  for (auto& t : threads) t.join();
  // Catches a server that died after the last poll or while the workers were finishing.
  if (!e2e::ProcessAlive(pid_)) crashed = true;

  // The figures.
  std::cout << "\n== requests by kind (outcome: count)\n";
  uint64_t total = 0;
  for (const auto& [kind, outcomes] : tally_.by_kind) {
    std::string line = fmt::format("  {:18}", kind);
    for (const auto& [o, n] : outcomes) {
      line += fmt::format(" {}: {}", o, n);
      total += n;
    }
    std::cout << line << "\n";
  }
  std::cout << fmt::format("  total {} in {:.0f} s ({:.0f}/s)\n", total,
                           Seconds(std::chrono::steady_clock::now() - begin),
                           total / Seconds(std::chrono::steady_clock::now() - begin));
  // Stays true without a restart, so such a run cannot fail for lack of recovery.
  bool recovered = true;
  if (restarted) {
    auto first = first_ok_after_up_.load();
    recovered = first.time_since_epoch().count() != 0;
    std::cout << "\n== database outage (shutdown, " << o_.outage
              << " s down, start-up; requests that started and ended within it)\n";
    for (const auto& [o, n] : tally_.outage_outcomes) std::cout << "  " << o << ": " << n << "\n";
    for (const auto& [m, n] : tally_.outage_messages) {
      std::cout << "  error " << n << "x: " << m << "\n";
    }
    std::cout << fmt::format("  slowest answer during the outage {:.3f} s\n",
                             tally_.outage_max_latency);
    if (recovered) {
      std::cout << fmt::format("  first OK {:.3f} s after the database was back\n",
                               Seconds(first - up_.load()));
    } else {
      std::cout << "  NO request succeeded after the database was back\n";
    }
    if (!restart_error.empty()) std::cout << "  restart problem: " << restart_error << "\n";
  }
  std::cout << "\n== failures outside the outage\n";
  if (tally_.other_errors.empty()) std::cout << "  none\n";
  for (const auto& [m, n] : tally_.other_errors) std::cout << "  " << n << "x " << m << "\n";

  // Needs the database running again, as it reads the rows from it. Stopping the database under
  // load can cut a connection between commit and answer, so rows after a lost-connection error are
  // counted but tolerated; rows after other errors still fail the run.
  Reconciliation r = Reconcile(ledger_, db_.address(), kDb, work_.document(),
                               /*errors_may_commit=*/true);
  std::cout << "\n== clock-ins and clock-outs against rows and files\n  " << r.Summary() << "\n";
  size_t unknown = 0;
  for (const ClockRecord& c : ledger_.All()) unknown += c.outcome == Outcome::kNoAnswer;
  std::cout << fmt::format("  requests without an answer (unknown): {}\n", unknown);
  size_t staff_mismatch = 0;
  for (const auto& [staff, counts] : r.per_staff) {
    // Informative only. A member with 120 OK answers and 121 rows may have one request that was
    // stored although its answer was lost.
    if (counts.first != counts.second) ++staff_mismatch;
  }
  std::cout << fmt::format(
      "  staff whose row count differs from their OK answers: {} of {} "
      "(explained by rows after lost connections/unknowns: {})\n",
      staff_mismatch, r.per_staff.size(), r.after_error + r.after_unknown);

  uint64_t log_bytes = 0;
  auto log = LogCounts(server_->dir() + "/.stderr", &log_bytes);
  std::cout << "\n== server\n"
            << fmt::format(
                   "  {}; peak RSS {} KiB, RSS at 60 s {} KiB, at the end {} KiB "
                   "(samples {}..{} KiB)\n",
                   crashed ? "CRASHED" : "still running", peak, rss_at_60, rss_end, rss_min,
                   rss_max)
            << fmt::format("  log {} MB", log_bytes / 1000000);
  for (const auto& [p, n] : log) std::cout << fmt::format(", \"{}\" {}x", p, n);
  std::cout << "\n";
  if (crashed) {
    std::ifstream in(server_->dir() + "/.stderr", std::ios::binary);
    // Prints at most the last 3000 bytes: a log of 5000 bytes is read from offset 2000, a shorter
    // one from its start.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(std::max<std::streamoff>(0, size - 3000));
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << "  the log ends with:\n" << tail << "\n";
  }

  // The lookup adds a zero entry when the pattern never occurred, so `log` cannot be const. A
  // single line with that text fails the whole run.
  bool ok = !crashed && recovered && r.Clean() && restart_error.empty() &&
            log["internal system error"] == 0;
  std::cout << "\nresult: " << (ok ? "PASS" : "FAIL") << "\n";
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace att::faults

int main(int argc, char** argv) {
  att::faults::Options o;
  // Options are read in pairs of name and value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--db-dir") {
      o.db_dir = v;
    } else if (k == "--db-port") {
      o.db_port = std::atoi(v.c_str());
    } else if (k == "--duration") {
      o.duration = std::atoi(v.c_str());
    } else if (k == "--restart-at") {
      o.restart_at = std::atoi(v.c_str());
    } else if (k == "--outage") {
      o.outage = std::atoi(v.c_str());
    } else if (k == "--think-ms") {
      o.think_ms = std::atoi(v.c_str());
    } else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  // atoi() gives 0 for text that is not a number, so a mistyped port or duration ends here as
  // well.
  if (o.db_dir.empty() || o.db_port <= 0 || o.duration <= 0) {
    std::cerr << "usage: faults_soak --db-dir DIR --db-port PORT [--duration S] "
                 "[--restart-at S] [--outage S] [--think-ms MS]\n";
    return 2;
  }
  att::faults::Soak soak(o);
  return soak.Run();
}
