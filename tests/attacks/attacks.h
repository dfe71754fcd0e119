// The attacks the runner knows: each is one attacker's loop, run by N attackers at once
// against a fresh server until the attack's end. An attacker records what it saw (one
// short summary per answer) and never waits past the hard end it is given.
#ifndef ATT_TESTS_ATTACKS_ATTACKS_H_
#define ATT_TESTS_ATTACKS_ATTACKS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/attacks/net.h"

namespace att::attacks {

// The demo staff the observing client acts as, and the one the selfie attack clocks in.
inline constexpr std::string_view kObservedEmail = "ayu.kartika@sinarmentari.example";
inline constexpr std::string_view kObservedStaff = "DEMO-S01";
inline constexpr std::string_view kObservedCompany = "DEMO-C01";
inline constexpr std::string_view kSelfieEmail = "bagus.w@sinarmentari.example";
inline constexpr std::string_view kSelfieStaff = "DEMO-S02";
// A signed-in demo staff member with a sign-in id that has letters.
inline constexpr std::string_view kSignedInEmail = "citra.a@rimbalestari.example";
inline constexpr std::string_view kSignedInGoogleId = "demo-google-0101";

// What every attacker of a run may read.
struct Shared {
  int port = 0;
  int metrics_port = 0;
  int attackers = 0;
  std::string observed_token;  // the observing client's token
  std::string selfie_token;    // kSelfieStaff's token
};

// What one attacker saw.
struct AttackerResult {
  std::map<std::string, uint64_t> answers;  // summary -> how often
  std::vector<double> answer_seconds;       // time until an answer came, where measured
  int observed_clock_ok = 0;  // clock-ins of the observed staff that this attacker got accepted
  uint64_t seen = 0;
  void Saw(const std::string& summary) {
    ++answers[summary];
    ++seen;
  }
};

// What one attacker may do in one attack, besides the time limit.
inline constexpr uint64_t kMaxActionsPerAttacker = 1'000'000;

struct AttackerContext {
  const Shared& shared;
  int index;                      // 0 .. attackers-1
  Deadline end;                   // stop starting new work
  Deadline hard;                  // stop waiting for anything
  const std::atomic<bool>& gone;  // the server process ended: the attack is over
  AttackerResult& out;
  // 127.0.0.<source> as this attacker's local address.
  int source() const { return 10 + index % 200; }
  bool running() const { return !gone && Clock::now() < end && out.seen < kMaxActionsPerAttacker; }
};

struct Attack {
  std::string id;     // "3b-aliases"
  std::string about;  // one line
  std::function<void(AttackerContext&)> run;
  bool scrape_metrics = false;  // the observing client also scrapes /metrics meanwhile
  bool selfie_files = false;    // writes large photo files (the runner removes them)
};

const std::vector<Attack>& AllAttacks();

// The GraphQL request bodies of the observing client and of the checks.
std::string LoginBody(std::string_view email, std::string_view google_id);
std::string ClockBody(bool clock_in, std::string_view staff, std::string_view company,
                      std::string_view token, std::string_view selfie_variable_json);
std::string CheckTimeBody(std::string_view token);
inline constexpr std::string_view kTypenameBody = R"({"query":"{__typename}"})";
// A data URL of a few bytes.
inline constexpr std::string_view kTinySelfie = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";

// A field of the answer's data object ("data.<field>.<key>"), "" when absent or null.
std::string DataField(std::string_view body, std::string_view field, std::string_view key);

}  // namespace att::attacks

#endif  // ATT_TESTS_ATTACKS_ATTACKS_H_
