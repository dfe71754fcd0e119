// The start-up checks: each kind of mistake against a configuration that is right in
// every other respect, so that a case shows exactly its own lines; the nearest-key rule;
// and the checks rerun by the file watch.
#include "server/checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace att::server {
namespace {

namespace fs = std::filesystem;
using e2e::WriteFileText;
using testing::ElementsAre;
using testing::IsEmpty;

// The watch and the reload callbacks act well within this on a loaded machine.
constexpr std::chrono::seconds kWait{5};

constexpr char kGoodKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n";
constexpr char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\naGVsbG8gd29ybGQ=\n-----END PUBLIC KEY-----\n"
    "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n";

// Sets (or, with nullopt, unsets) one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A scratch directory with everything a correct configuration points at, plus the wrong
// things the cases point at instead. "@" in a value stands for the directory.
class Fixture {
 public:
  Fixture() : tmp_("att-checks"), dir_(tmp_.path()) {
    fs::create_directories(dir_ + "/doc/selfie_attachment");
    for (const char* d : {"cuti", "ijin", "empty_doc", "locked_doc", "locked_photos"}) {
      fs::create_directories(dir_ + "/" + d);
    }
    fs::create_directories(dir_ + "/locked_below/selfie_attachment");
    fs::create_directories(dir_ + "/open_below/selfie_attachment");
    WriteFileText(dir_ + "/key.pem", kGoodKey);
    WriteFileText(dir_ + "/public.pem", kPublicKey);
    WriteFileText(dir_ + "/garbage.pem", "not a key\n");
    WriteFileText(dir_ + "/big.pem", std::string(kGoodKey) + std::string(kMaxKeyFileBytes, '\n'));
    WriteFileText(dir_ + "/plain", "x");
    // Open to everyone, so that the permission cases can run as an unprivileged user
    // when the tests run as root.
    ::chmod(dir_.c_str(), 0755);
    for (const char* d : {"doc/selfie_attachment", "open_below/selfie_attachment", "empty_doc"}) {
      ::chmod((dir_ + "/" + d).c_str(), 0777);
    }
    ::chmod((dir_ + "/locked_doc").c_str(), 0555);
    ::chmod((dir_ + "/locked_photos").c_str(), 0300);
    ::chmod((dir_ + "/locked_below/selfie_attachment").c_str(), 0555);
    ::chmod((dir_ + "/open_below").c_str(), 0555);  // selfies go below it, which is open
  }
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
    return text;
  }

  // The correct configuration with `changes` applied (a nullopt value removes the key)
  // and `extra` lines appended.
  std::string Yaml(const std::map<std::string, std::optional<std::string>>& changes,
                   const std::string& extra = "") const {
    std::vector<std::pair<std::string, std::optional<std::string>>> keys = {
        {"DBuser", "u"},
        {"DBpass", "\"p\""},
        {"DBhost", "127.0.0.1"},
        {"DBport", "3306"},
        {"DBname", "att"},
        {"tokenExpiration", "60"},
        {"secretkey", "\"s3cret\""},
        {"privatekey", "@/key.pem"},
        {"document", "@/doc/"},
        {"notFoundImage", "@/plain"},
        {"clockInFolder", "@/doc/selfie_attachment/"},
        {"clockOutFolder", "@/doc/selfie_attachment/"},
        {"cutiFolder", "@/cuti/"},
        {"ijinFolder", "@/ijin/"},
    };
    std::string out;
    for (auto& [k, v] : keys) {
      auto it = changes.find(k);
      std::optional<std::string> value = it != changes.end() ? it->second : v;
      if (value) out += k + ": " + Expand(*value) + "\n";
    }
    return out + Expand(extra);
  }

  const std::string& dir() const { return dir_; }

 private:
  // Removed with everything in it, the locked folders opened again first.
  e2e::TempDir tmp_;
  std::string dir_;
};

struct ProblemCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> changes;
  std::string extra;                                     // more lines of the file
  std::vector<std::pair<std::string, std::string>> env;  // overrides
  std::vector<std::string> want;                         // "@" stands for the directory
  bool needs_permissions = false;  // run as an unprivileged user: root passes access(2)
};

// ConfigProblems as the user "nobody" when the tests run as root (whom access(2) never
// refuses), in a child process; as the current user otherwise.
std::vector<std::string> ProblemsWithoutPrivileges() {
  if (::geteuid() != 0) return ConfigProblems("config.yaml");
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    std::string text;
    for (const std::string& line : ConfigProblems("config.yaml")) text += line + "\n";
    for (size_t off = 0; off < text.size();) {
      ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
      if (n <= 0) _exit(4);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}
// Named in test output by its name, not its bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class ProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProblemTest, FindsExactlyItsOwnProblems) {
  const ProblemCase& c = GetParam();
  Fixture fixture;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // No override from the environment the tests run in may leak into a case.
  for (const KnownKey& k : KnownKeys()) {
    std::string name(k.name);
    for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  for (const auto& [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, fixture.Expand(v)));
  config::SetForTesting(fixture.Yaml(c.changes, c.extra));
  std::vector<std::string> want;
  for (const std::string& line : c.want) want.push_back(fixture.Expand(line));
  EXPECT_EQ(c.needs_permissions ? ProblemsWithoutPrivileges() : ConfigProblems("config.yaml"),
            want);
}

const std::string kLogin = "; login answers INTERNAL_SERVER_ERROR";
const std::string kExpire =
    " is not a positive number of minutes: access tokens expire as "
    "soon as they are issued";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProblemTest,
    testing::Values(
        ProblemCase{"Correct", {}, "", {}, {}},
        // Unknown keys, named as written, in file order.
        ProblemCase{"UnknownKeys",
                    {},
                    "tokenExpiraton: 5\nPrivateKy: x\ncolour: red\nport: 80\nMETRICS_PORT: 9\n"
                    "SecretKey: also-known\nDBPORT: 1\n",
                    {},
                    {"config.yaml: unknown key \"tokenExpiraton\" (did you mean "
                     "\"tokenExpiration\"?)",
                     "config.yaml: unknown key \"PrivateKy\" (did you mean \"privatekey\"?)",
                     "config.yaml: unknown key \"colour\"",
                     "config.yaml: unknown key \"port\" (the HTTP port is set by the "
                     "environment variable PORT)",
                     "config.yaml: unknown key \"METRICS_PORT\" (the metrics port is set by "
                     "the environment variable METRICS_PORT)"}},
        ProblemCase{"KeysOfOtherModules",
                    {},
                    "playgroundAssets: /x\naccessLog: true\nclockWorkers: 4\n"
                    "shutdownTimeout: 3\n",
                    {},
                    {}},
        ProblemCase{"SecretKeyMissing",
                    {{"secretkey", std::nullopt}},
                    "",
                    {},
                    {"secretkey is empty or not set: access tokens are signed with an empty "
                     "key"}},
        ProblemCase{"SecretKeyEmpty",
                    {{"secretkey", "\"\""}},
                    "",
                    {},
                    {"secretkey is empty or not set: access tokens are signed with an empty "
                     "key"}},
        ProblemCase{"SecretKeyEmptyButSetByTheEnvironment",
                    {{"secretkey", "\"\""}},
                    "",
                    {{"SECRETKEY", "from-env"}},
                    {}},
        ProblemCase{"SecretKeyEnvironmentEmptyCountsAsUnset",
                    {{"secretkey", std::nullopt}},
                    "",
                    {{"SECRETKEY", ""}},
                    {"secretkey is empty or not set: access tokens are signed with an empty "
                     "key"}},
        ProblemCase{"TokenExpirationMissing",
                    {{"tokenExpiration", std::nullopt}},
                    "",
                    {},
                    {"tokenExpiration is not set: access tokens expire as soon as they are "
                     "issued"}},
        ProblemCase{"TokenExpirationZero",
                    {{"tokenExpiration", "0"}},
                    "",
                    {},
                    {"tokenExpiration \"0\"" + kExpire}},
        ProblemCase{"TokenExpirationNegative",
                    {{"tokenExpiration", "-5"}},
                    "",
                    {},
                    {"tokenExpiration \"-5\"" + kExpire}},
        ProblemCase{"TokenExpirationText",
                    {{"tokenExpiration", "an hour"}},
                    "",
                    {},
                    {"tokenExpiration \"an hour\"" + kExpire}},
        ProblemCase{"TokenExpirationFloatCutToZero",
                    {{"tokenExpiration", "0.5"}},
                    "",
                    {},
                    {"tokenExpiration \"0.5\"" + kExpire}},
        ProblemCase{"TokenExpirationOverriddenByTheEnvironment",
                    {},
                    "",
                    {{"TOKENEXPIRATION", "0"}},
                    {"tokenExpiration (from TOKENEXPIRATION) \"0\"" + kExpire}},
        ProblemCase{"TokenExpirationFixedByTheEnvironment",
                    {{"tokenExpiration", "0"}},
                    "",
                    {{"TOKENEXPIRATION", "15"}},
                    {}},
        ProblemCase{"PrivateKeyMissing",
                    {{"privatekey", std::nullopt}},
                    "",
                    {},
                    {"privatekey is not set" + kLogin}},
        ProblemCase{
            "PrivateKeyFileMissing",
            {{"privatekey", "@/nowhere.pem"}},
            "",
            {},
            {"privatekey \"@/nowhere.pem\" cannot be read: No such file or directory" + kLogin}},
        ProblemCase{"PrivateKeyIsADirectory",
                    {{"privatekey", "@/doc"}},
                    "",
                    {},
                    {"privatekey \"@/doc\" is not a file" + kLogin}},
        ProblemCase{"PrivateKeyNotPem",
                    {{"privatekey", "@/garbage.pem"}},
                    "",
                    {},
                    {"privatekey \"@/garbage.pem\" holds no PEM block (\"-----BEGIN RSA "
                     "PRIVATE KEY-----\")" +
                     kLogin}},
        // Login reads the first block only, so a key after another block does not count.
        ProblemCase{"PrivateKeyFirstBlockOfAnotherType",
                    {{"privatekey", "@/public.pem"}},
                    "",
                    {},
                    {"privatekey \"@/public.pem\" holds a \"PUBLIC KEY\" block first where "
                     "\"RSA PRIVATE KEY\" is needed" +
                     kLogin}},
        ProblemCase{"PrivateKeyTooLarge",
                    {{"privatekey", "@/big.pem"}},
                    "",
                    {},
                    {"privatekey \"@/big.pem\" is larger than 1048576 bytes, too large for a "
                     "key file"}},
        ProblemCase{"PrivateKeyOverriddenByTheEnvironment",
                    {},
                    "",
                    {{"PRIVATEKEY", "@/garbage.pem"}},
                    {"privatekey (from PRIVATEKEY) \"@/garbage.pem\" holds no PEM block "
                     "(\"-----BEGIN RSA PRIVATE KEY-----\")" +
                     kLogin}},
        ProblemCase{"DocumentMissing",
                    {{"document", std::nullopt}},
                    "",
                    {},
                    {"document is not set: selfies are stored under the working directory and "
                     "not served"}},
        ProblemCase{"DocumentWithoutSlash",
                    {{"document", "@/doc"}},
                    "",
                    {},
                    {"document \"@/doc\" does not end in \"/\": selfies are stored in "
                     "\"@/docselfie_attachment/\""}},
        ProblemCase{"DocumentDoesNotExist",
                    {{"document", "@/gone/"}},
                    "",
                    {},
                    {"document \"@/gone/\" does not exist"}},
        ProblemCase{"DocumentIsAFile",
                    {{"document", "@/plain/"}},
                    "",
                    {},
                    {"document \"@/plain/\": Not a directory"}},
        // Without selfie_attachment/ yet, the folder itself must take the new one.
        ProblemCase{"DocumentWithoutSubfolderIsFine", {{"document", "@/empty_doc/"}}, "", {}, {}},
        ProblemCase{"DocumentNotWritable",
                    {{"document", "@/locked_doc/"}},
                    "",
                    {},
                    {"document \"@/locked_doc/\": selfies cannot be stored in "
                     "\"@/locked_doc/\" (Permission denied)"},
                    true},
        ProblemCase{"DocumentSubfolderNotWritable",
                    {{"document", "@/locked_below/"}},
                    "",
                    {},
                    {"document \"@/locked_below/\": selfies cannot be stored in "
                     "\"@/locked_below/selfie_attachment/\" (Permission denied)"},
                    true},
        ProblemCase{
            "DocumentLockedButItsSubfolderOpen", {{"document", "@/open_below/"}}, "", {}, {}, true},
        ProblemCase{"DocumentOverriddenByTheEnvironment",
                    {},
                    "",
                    {{"DOCUMENT", "@/gone/"}},
                    {"document (from DOCUMENT) \"@/gone/\" does not exist"}},
        ProblemCase{
            "PhotoFolders",
            {{"clockInFolder", std::nullopt},
             {"clockOutFolder", "@/doc/selfie_attachment"},
             {"cutiFolder", "@/none/"},
             {"ijinFolder", "@/plain/"}},
            "",
            {},
            {"clockInFolder is not set: /img/clockin/ serves only notFoundImage",
             "clockOutFolder \"@/doc/selfie_attachment\" does not end in \"/\": "
             "/img/clockout/ serves only notFoundImage",
             "cutiFolder \"@/none/\" does not exist", "ijinFolder \"@/plain/\": Not a directory"}},
        // The server only reads these folders; other systems fill cuti and ijin.
        ProblemCase{"PhotoFolderReadOnlyIsFine", {{"cutiFolder", "@/locked_doc/"}}, "", {}, {}},
        ProblemCase{"PhotoFolderNotReadable",
                    {{"ijinFolder", "@/locked_photos/"}},
                    "",
                    {},
                    {"ijinFolder \"@/locked_photos/\": photos cannot be read from "
                     "\"@/locked_photos/\" (Permission denied)"},
                    true},
        ProblemCase{"PhotoFolderOverriddenByTheEnvironment",
                    {},
                    "",
                    {{"CLOCKINFOLDER", "@/nothing/"}},
                    {"clockInFolder (from CLOCKINFOLDER) \"@/nothing/\" does not exist"}},
        ProblemCase{"EmptyFileReportsEverythingInOrder",
                    {{"DBuser", std::nullopt},
                     {"DBpass", std::nullopt},
                     {"DBhost", std::nullopt},
                     {"DBport", std::nullopt},
                     {"DBname", std::nullopt},
                     {"tokenExpiration", std::nullopt},
                     {"secretkey", std::nullopt},
                     {"privatekey", std::nullopt},
                     {"document", std::nullopt},
                     {"notFoundImage", std::nullopt},
                     {"clockInFolder", std::nullopt},
                     {"clockOutFolder", std::nullopt},
                     {"cutiFolder", std::nullopt},
                     {"ijinFolder", std::nullopt}},
                    "",
                    {},
                    {"secretkey is empty or not set: access tokens are signed with an empty "
                     "key",
                     "tokenExpiration is not set: access tokens expire as soon as they are "
                     "issued",
                     "privatekey is not set" + kLogin,
                     "document is not set: selfies are stored under the working directory and "
                     "not served",
                     "clockInFolder is not set: /img/clockin/ serves only notFoundImage",
                     "clockOutFolder is not set: /img/clockout/ serves only notFoundImage",
                     "cutiFolder is not set: /img/cuti/ serves only notFoundImage",
                     "ijinFolder is not set: /img/ijin/ serves only notFoundImage"}}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return info.param.name; });

TEST(NearestKnownKeyTest, SuggestsOnlyNearKeys) {
  struct Case {
    const char* key;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"tokenexpiraton", "tokenExpiration"},  // a letter missing
      {"secertkey", "secretkey"},             // two letters swapped
      {"DBPASSS", "DBpass"},                  // one too many, other case
      {"clockinfoldr", "clockInFolder"},
      {"docment", "document"},
      {"playgroundAsset", "playgroundAssets"},
      {"cutifolders", "cutiFolder"},
      {"dbprt", "DBport"},         // short keys allow one edit
      {"dbpost", "DBhost"},        // a tie goes to the earlier key (DBport next)
      {"tokenExp", std::nullopt},  // 7 edits away
      {"dbhosts2", "DBhost"},      // two edits, 8 characters
      {"dbpo", std::nullopt},      // two edits from DBport, but 4 characters
      {"notfoundimg", "notFoundImage"},
      {"DBHOST", std::nullopt},  // known: lookups ignore case
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestKnownKey(c.key), c.want) << c.key;
}

TEST(KnownKeysTest, EveryKeyHasAMeaningAndIsListedOnce) {
  std::vector<std::string> seen;
  for (const KnownKey& k : KnownKeys()) {
    EXPECT_FALSE(k.meaning.empty()) << k.name;
    std::string lower(k.name);
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(seen, testing::Not(testing::Contains(lower)));
    seen.push_back(lower);
  }
}

// The loaded file's own name heads the unknown-key lines, and a change made while the
// server runs is checked again once it is applied (never for one that is not).
TEST(LogConfigProblemsTest, NamesTheLoadedFileAndRunsAgainAfterAChange) {
  Fixture fixture;
  const std::string file = fixture.dir() + "/config.yml";
  WriteFileText(file, fixture.Yaml({}, "DBusr: x\n"));
  ASSERT_EQ(config::LoadFrom(fixture.dir()), std::nullopt);
  log::Capture capture;
  // The checks the watch runs, counted once each has finished; removed again however
  // the test ends.
  std::atomic<int> rechecked{0};
  config::OnReload([&] {
    LogConfigProblems();
    ++rechecked;
  });
  struct RemoveHook {
    ~RemoveHook() { config::OnReload(nullptr); }
  } remove_hook;
  LogConfigProblems();
  EXPECT_THAT(capture.Lines(),
              ElementsAre("config.yml: unknown key \"DBusr\" (did you mean \"DBuser\"?)"));
  capture.Clear();

  WriteFileText(file, fixture.Yaml({}, "clockInFoldr: x\n"));
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture.Lines().size() >= 2; }, kWait));
  EXPECT_THAT(capture.Lines(), ElementsAre("config file changed " + file,
                                           "config.yml: unknown key \"clockInFoldr\" (did you mean "
                                           "\"clockInFolder\"?)"));
  capture.Clear();

  WriteFileText(file, "DBuser: 1\nDBpass: 2\n  c: 3\n");
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture.Lines().size() >= 2; }, kWait));
  WriteFileText(file, "   \n# cleared\n");
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture.Lines().size() >= 4; }, kWait));
  WriteFileText(file, fixture.Yaml({}));  // correct again: checked, nothing to say
  ASSERT_TRUE(testwait::WaitUntil([&] { return capture.Lines().size() >= 5; }, kWait));
  // Only the two applied changes were checked, and the second check has finished: any
  // line it had to say is in by now.
  ASSERT_TRUE(testwait::WaitUntil([&] { return rechecked.load() >= 2; }, kWait));
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "config file changed " + file);
  EXPECT_EQ(lines[1], "parse " + file +
                          ": yaml: line 3, column 4: illegal map value; keeping the previous "
                          "settings");
  EXPECT_EQ(lines[2], "config file changed " + file);
  EXPECT_EQ(lines[3], "config.yml is empty; keeping the previous settings");
  EXPECT_EQ(lines[4], "config file changed " + file);
  EXPECT_EQ(rechecked.load(), 2);
}

}  // namespace
}  // namespace att::server
