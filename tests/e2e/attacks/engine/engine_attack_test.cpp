// Attacks on the GraphQL engine's budgets (lib/graphql/language/limits.h) through the real server
// process: documents that nest deeper through fragments than the stack allows, that
// multiply through fragments or lists, and that fan out into thousands of resolver calls.
// Each is answered with its error; meanwhile other clients are still served, the process
// stays alive and its peak resident set stays bounded. One server serves the suite, so
// damage would carry over from one attack to the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/proc_status.h"
#include "tests/support/server_process.h"
#include "tests/support/suite_server.h"
#include "tests/support/testdb.h"
#include "tests/support/texts.h"

namespace att::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr char kTypename[] = R"({"query":"{ __typename }"})";
constexpr char kTypenameAnswer[] = R"({"data":{"__typename":"Query"}})";
// A request that goes through the work pool and the database.
constexpr char kLogin[] = R"({"query":"mutation { loginAttendance(email: \"nobody@example.com\", )"
                          R"(id_google_sign_in: \"0\") { name } }"})";

// The peak resident set the server may reach during one attack. The attacks' own bodies
// are at most a few hundred KB; the budgets keep what they build to tens of MB.
// ThreadSanitizer's shadow memory multiplies every allocation.
#if defined(__SANITIZE_THREAD__)
constexpr long kMaxPeakKib = 1536 * 1024;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kMaxPeakKib = 1024 * 1024;
#else
constexpr long kMaxPeakKib = 300 * 1024;
#endif

// `{ <root> { ...F0 } }` and fragments F0..F<n-1> on `type` that each select `step` with
// every NEXT in it a spread of the next, and F<n> that selects `last`.
std::string FragmentChain(std::string_view root, std::string_view type, std::string_view step,
                          std::string_view last, int n) {
  std::string q = "{ " + std::string(root) + " { ...F0 } }";
  for (int i = 0; i < n; ++i) {
    std::string body(step);
    for (size_t at = body.find("NEXT"); at != std::string::npos; at = body.find("NEXT", at)) {
      body.replace(at, 4, "...F" + std::to_string(i + 1));
    }
    q += " fragment F" + std::to_string(i) + " on " + std::string(type) + " { " + body + " }";
  }
  return q + " fragment F" + std::to_string(n) + " on " + std::string(type) + " { " +
         std::string(last) + " }";
}

std::string TypeChain(int n) {
  return FragmentChain("__type(name: \"__Type\")", "__Type", "fields { type { NEXT } }", "name", n);
}

class EngineAttackTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { suite_.Start(); }
  static void TearDownTestSuite() { suite_.Stop(); }

 protected:
  void SetUp() override {
    suite_.CheckReady();
    if (IsSkipped() || HasFatalFailure()) return;
    pid_ = suite_.server().pid();
    ASSERT_GT(pid_, 0) << "server process not found";
  }

  static int port() { return suite_.port(); }

  // What an attack did to the server.
  struct Outcome {
    HttpResponse answer;        // of the last attack request
    long peak_kib = -1;         // VmHWM, from the resident set before the attack
    int probes = 0;             // requests of another client answered meanwhile
    int probes_during = 0;      // of which while attack requests were in flight
    double slowest_probe = 0;   // seconds
    std::string probe_failure;  // the first wrong probe answer
    double seconds = 0;         // the whole attack
  };

  // Sends `body` from `attackers` clients, `rounds` times each, while another client keeps
  // sending { __typename } and a login (which waits for a work-pool worker and the
  // database); then checks that the process is alive and still answers.
  Outcome Attack(const std::string& body, int attackers = 4, int rounds = 2) {
    Outcome out;
    ResetPeakRss(pid_);
    const auto start = Clock::now();
    std::atomic<int> running{attackers};
    std::vector<HttpResponse> last(attackers);
    std::vector<std::thread> threads;
    for (int a = 0; a < attackers; ++a) {
      threads.emplace_back([&, a] {
        for (int r = 0; r < rounds; ++r) last[a] = PostQuery(port(), body);
        running.fetch_sub(1);
      });
    }
    bool login = false;
    while (running.load() > 0) {
      const bool during = running.load() > 0;
      auto t0 = Clock::now();
      HttpResponse r = PostQuery(port(), login ? kLogin : kTypename);
      double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      bool ok = login ? r.status == 200 && r.body.find("\"errors\"") != std::string::npos
                      : r.status == 200 && r.body == kTypenameAnswer;
      if (!ok && out.probe_failure.empty()) {
        out.probe_failure = std::to_string(r.status) + " " + r.body.substr(0, 200);
      }
      ++out.probes;
      if (during && running.load() > 0) ++out.probes_during;
      out.slowest_probe = std::max(out.slowest_probe, seconds);
      login = !login;
    }
    for (std::thread& t : threads) t.join();
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.answer = last.back();
    for (const HttpResponse& r : last) {
      if (r.status != out.answer.status || r.body != out.answer.body) {
        ADD_FAILURE() << "attackers got different answers: " << r.status << " "
                      << r.body.substr(0, 200);
      }
    }
    out.peak_kib = ProcStatusKib(pid_, "VmHWM");
    return out;
  }

  // The checks every attack must pass besides its own answer; `log_line` (unless empty) is
  // the line the server must have logged.
  void ExpectSurvived(const Outcome& o, std::string_view log_line) {
    EXPECT_TRUE(o.probe_failure.empty()) << o.probe_failure;
    EXPECT_GT(o.probes, 0);
    EXPECT_LT(o.slowest_probe, 10.0) << "another client waited that long";
    EXPECT_GT(o.peak_kib, 0);
    EXPECT_LT(o.peak_kib, kMaxPeakKib);
    HttpResponse r = PostQuery(port(), kTypename);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kTypenameAnswer);
    EXPECT_TRUE(ProcessAlive(pid_)) << suite_.server().Stderr().substr(0, 2000);
    if (!log_line.empty()) {
      EXPECT_TRUE(suite_.server().WaitForLog(log_line)) << "no log line: " << log_line;
    }
    std::printf("attack %.3f s, peak RSS %ld KiB, %d probes (%d during it), slowest %.3f s\n",
                o.seconds, o.peak_kib, o.probes, o.probes_during, o.slowest_probe);
  }

 private:
  static SuiteServer suite_;
  pid_t pid_ = -1;
};

SuiteServer EngineAttackTest::suite_;

constexpr char kTooDeep[] = "query is nested deeper than 256 levels after fragments are expanded";

// 2,700 fragments that each nest the next two fields deeper (130 KB): run, their 5,400
// levels overflowed a worker's stack and killed the process.
TEST_F(EngineAttackTest, FragmentChainDeeperThanTheStack) {
  const std::string body = QueryBody(TypeChain(2700));
  EXPECT_GT(body.size(), 120u * 1024);
  Outcome o = Attack(body);
  EXPECT_EQ(o.answer.status, 422);
  EXPECT_THAT(o.answer.body, HasSubstr(std::string(R"({"errors":[{"message":")") + kTooDeep +
                                       R"(","locations":[{"line":1,)"));
  EXPECT_THAT(o.answer.body, HasSubstr("GRAPHQL_VALIDATION_FAILED"));
  ExpectSurvived(o, std::string("graphql: query refused: ") + kTooDeep);
}

// The deepest document allowed runs (on a worker's stack), one level more is refused.
TEST_F(EngineAttackTest, DeepestAllowedDocumentRuns) {
  Outcome o = Attack(QueryBody(TypeChain(127)), 2, 2);
  EXPECT_EQ(o.answer.status, 200);
  EXPECT_THAT(o.answer.body, HasSubstr(R"({"type":{"name":"__Type"}})"));
  EXPECT_EQ(o.answer.body.find("errors"), std::string::npos);
  ExpectSurvived(o, "");
  HttpResponse r = PostQuery(port(), QueryBody(TypeChain(128)));
  EXPECT_EQ(r.status, 422);
  EXPECT_THAT(r.body, HasSubstr(kTooDeep));
}

// Fragments that each spread the next twice, 19 levels (1.6 KB): 2.6 million fields,
// which built a 278 MB response in 1.66 GB of memory.
TEST_F(EngineAttackTest, FragmentsThatMultiply) {
  const std::string body = QueryBody(
      FragmentChain("__type(name: \"__Type\")", "__Type",
                    "a: fields { type { NEXT } } b: fields { type { NEXT } }", "name", 19));
  EXPECT_LT(body.size(), 2048u);
  Outcome o = Attack(body);
  EXPECT_EQ(o.answer.status, 422);
  EXPECT_THAT(o.answer.body,
              HasSubstr(R"({"errors":[{"message":"query selects more than 50000 fields after )"
                        R"(fragments are expanded","locations":[)"));
  ExpectSurvived(o,
                 "graphql: query refused: query selects more than 50000 fields after "
                 "fragments are expanded");
}

// 9,000 aliases of a root field that calls a resolver: each would be a task of the
// shared work pool, and other clients waited behind them for seconds.
TEST_F(EngineAttackTest, ThousandsOfResolverRootFields) {
  std::string q = "{";
  for (int i = 0; i < 9000; ++i) q += " s" + std::to_string(i) + ": staffListBySearch { name }";
  Outcome o = Attack(QueryBody(q + " }"));
  EXPECT_EQ(o.answer.status, 422);
  EXPECT_THAT(o.answer.body, HasSubstr(R"({"errors":[{"message":"operation selects more than )"
                                       R"(32 root fields that call resolvers","locations":[)"
                                       R"({"line":1,"column":)"));
  ExpectSurvived(o,
                 "graphql: query refused: operation selects more than 32 root fields that "
                 "call resolvers");
}

// Small documents that pass validation but multiply through the schema's lists: every
// field of every type, thousands of times over; or a few thousand long keys. Stopped at
// run time.
TEST_F(EngineAttackTest, ListsThatMultiplyPastTheRuntimeBudget) {
  // Two-character aliases of a boolean: about ten bytes a value, so the count of fields
  // runs out before the bytes do.
  constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::string_view kSecond =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string fields;
  for (size_t i = 0; i < 2000; ++i) {
    fields += ' ';
    fields += kFirst[i / kSecond.size()];
    fields += kSecond[i % kSecond.size()];
    fields += ": isDeprecated";
  }
  Outcome o = Attack(QueryBody("{ __schema { types { fields {" + fields + " } } } }"));
  EXPECT_EQ(o.answer.status, 200);
  EXPECT_EQ(o.answer.body,
            R"({"errors":[{"message":"the response exceeds the limit of 100000 fields"}],)"
            R"("data":null})");
  ExpectSurvived(o, "graphql: operation stopped: the response exceeds the limit of 100000 fields");

  std::string keys;
  for (int i = 0; i < 300; ++i) keys += " k" + std::to_string(i) + Repeat("x", 1000) + ": name";
  o = Attack(QueryBody("{ __schema { types { fields {" + keys + " } } } }"));
  EXPECT_EQ(o.answer.status, 200);
  EXPECT_EQ(o.answer.body,
            R"({"errors":[{"message":"the response exceeds the limit of 1048576 bytes"}],)"
            R"("data":null})");
  ExpectSurvived(o, "graphql: operation stopped: the response exceeds the limit of 1048576 bytes");
}

}  // namespace
}  // namespace att::e2e
