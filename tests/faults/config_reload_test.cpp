// The configuration file is rewritten in place with a new signing key and token
// lifetime, broken, replaced by rename with a third key, and restored, while logins,
// sign-outs and checks run: every request is answered "OK" throughout, a token issued
// after a change has been picked up is signed with the new key and carries the new
// lifetime, and a broken file leaves the previous values in force.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/e2e/services/svc_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/testdb.h"
#include "tests/support/wait.h"
#include "tests/support/wall_clock.h"

namespace att::faults {
namespace {

using namespace std::chrono_literals;

struct Issued {
  std::string token;
  std::time_t start, end;  // wall clock of the request
  std::chrono::steady_clock::time_point steady_start, steady_end;
};

// One state of the file: the key and lifetime in force once it has been read.
struct Version {
  std::string how;  // how the file was changed
  std::string key;
  int minutes;
  std::chrono::steady_clock::time_point written,
      seen;  // before the write; once its log line showed
};

class ConfigReloadTest : public ServerOnTestDb {
 protected:
  std::string Yaml(const std::string& key, int minutes) {
    return work_.ConfigYaml(address_, db().name(),
                            {{"secretkey", key}, {"tokenExpiration", std::to_string(minutes)}});
  }
  std::string ConfigPath() const { return server_->dir() + "/config.yaml"; }

  size_t ChangeLines() const {
    size_t n = 0;
    for (const std::string& l : server_->LogLines()) {
      if (l.rfind("config file changed ", 0) == 0) ++n;
    }
    return n;
  }

  // Writes the file in place (one write, then close) or by renaming a new file over it,
  // and waits for the server's log line about it.
  void Change(const std::string& text, bool by_rename, Version* v) {
    size_t before = ChangeLines();
    v->written = std::chrono::steady_clock::now();
    if (by_rename) {
      std::string tmp = server_->dir() + "/config.yaml.new";
      std::ofstream(tmp, std::ios::binary) << text;
      ASSERT_EQ(std::rename(tmp.c_str(), ConfigPath().c_str()), 0);
    } else {
      std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << text;
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ChangeLines() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(ChangeLines(), before) << "the change was not noticed (" << v->how << ")";
    v->seen = std::chrono::steady_clock::now();
  }
};

TEST_F(ConfigReloadTest, KeyChangesBrokenFileAndRestoreUnderLoad) {
  std::vector<StaffMember> staff = Staff(6);
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Issued> issued;
  std::vector<std::string> failures;
  std::atomic<int> requests{0};
  auto fail = [&](const std::string& what, const Answer& a) {
    std::lock_guard lock(mu);
    failures.push_back(what + ": " + OutcomeName(a.outcome) + " " + a.body);
  };
  auto worker = [&](int w) {
    e2e::KeepAliveClient http(server_->port());
    // Two signers that get a new token each round, one clocker that checks with its own.
    const StaffMember& signer = staff[static_cast<size_t>(w)];
    const StaffMember& checker = staff[static_cast<size_t>(w + 3)];
    Answer first = Call(http, "loginAttendance", LoginBody(checker));
    if (first.outcome != Outcome::kOk) fail("login", first);
    while (!stop) {
      Answer out = Call(http, "logoutAttendance", LogoutBody(signer));
      ++requests;
      // The very first sign-out finds nobody signed in: "no rows" is its due answer.
      if (out.outcome != Outcome::kOk && out.message != "sql: no rows in result set") {
        fail("logout", out);
      }
      Issued t;
      t.start = testclock::WallSeconds();
      t.steady_start = std::chrono::steady_clock::now();
      Answer in = Call(http, "loginAttendance", LoginBody(signer));
      t.steady_end = std::chrono::steady_clock::now();
      t.end = testclock::WallSeconds();
      ++requests;
      if (in.outcome != Outcome::kOk) {
        fail("login", in);
      } else {
        t.token = in.token;
        std::lock_guard lock(mu);
        issued.push_back(t);
      }
      Answer d = Call(http, "queryCheckDistance", DistanceBody(checker, "-6.18", "106.83"));
      ++requests;
      if (d.outcome != Outcome::kOk) fail("distance", d);
      Answer c = Call(http, "queryCheckTimeAttendance", TimeCheckBody(checker, first.token));
      ++requests;
      if (c.outcome != Outcome::kOk) fail("time check", c);
    }
  };
  constexpr int kWorkers = 3;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);

  std::vector<Version> versions = {{"start", kSecret, 60, {}, std::chrono::steady_clock::now()}};
  const std::string original = e2e::ReadFileText(ConfigPath());
  // Each version stays in force until every worker has had a login answered wholly
  // inside it, so each version's tokens are checked below.
  auto logins_under_last_version = [&] {
    const std::chrono::steady_clock::time_point seen = versions.back().seen;
    return testwait::WaitUntil(
        [&] {
          std::lock_guard lock(mu);
          return std::count_if(issued.begin(), issued.end(),
                               [&](const Issued& t) { return t.steady_start >= seen; }) >= kWorkers;
        },
        20s * e2e::kSanitizerTimeFactor);
  };
  // On a failure the loop ends early: the workers must still stop and be joined.
  bool in_force = logins_under_last_version();
  EXPECT_TRUE(in_force) << "no logins at the start";
  struct Step {
    std::string how, text;
    bool by_rename;
    std::string key;
    int minutes;
  };
  std::vector<Step> steps = {
      {"rewritten with a new key", Yaml("faults-secret-2", 5), false, "faults-secret-2", 5},
      {"broken YAML", "secretkey: [\"faults-secret-x\"\ntokenExpiration: {\n", false,
       "faults-secret-2", 5},
      {"replaced by rename", Yaml("faults-secret-3", 7), true, "faults-secret-3", 7},
      {"restored", original, false, kSecret, 60},
  };
  for (size_t i = 0; i < steps.size() && in_force; ++i) {
    const Step& s = steps[i];
    Version v{s.how, s.key, s.minutes, {}, {}};
    Change(s.text, s.by_rename, &v);
    versions.push_back(v);
    in_force = logins_under_last_version();
    EXPECT_TRUE(in_force) << "no logins after \"" << s.how << "\"";
  }
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_TRUE(e2e::ProcessAlive(pid_)) << server_->Stderr();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  // Each token: within a version's quiet window it must be that version's; across a
  // change, either neighbour's.
  std::vector<int> per_version(versions.size(), 0);
  for (const Issued& t : issued) {
    bool matched = false;
    for (size_t i = 0; i < versions.size(); ++i) {
      bool after_seen = t.steady_start >= versions[i].seen;
      bool before_next = i + 1 == versions.size() || t.steady_end <= versions[i + 1].written;
      bool overlaps = t.steady_end >= versions[i].written &&
                      (i + 1 == versions.size() || t.steady_start <= versions[i + 1].seen);
      const Version& v = versions[i];
      bool is_v = SignedWith(t.token, v.key);
      int64_t exp = ExpClaim(t.token);
      bool exp_v = exp >= t.start + v.minutes * 60 - 1 && exp <= t.end + v.minutes * 60 + 1;
      if (after_seen && before_next) {
        EXPECT_TRUE(is_v && exp_v) << "a token issued while \"" << v.how
                                   << "\" was in force is not signed with its key or "
                                      "lacks its lifetime";
        ++per_version[i];
        matched = true;
        break;
      }
      if (overlaps && is_v) matched = true;
    }
    EXPECT_TRUE(matched) << "a token signed with none of the keys";
  }
  for (size_t i = 0; i < versions.size(); ++i) {
    EXPECT_GT(per_version[i], 0) << "no login while \"" << versions[i].how << "\" was in force";
  }
  std::cout << requests << " requests, " << issued.size() << " tokens checked\n";
}

}  // namespace
}  // namespace att::faults
