// The command-line modes of the real server binary: --help, --version, --print-schema
// (against what the running server's introspection reports), --check-config (each
// outcome, the database ones against the test database or a port that refuses or never
// answers), and what any other argument gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/graphql/execution/executor.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/schema/schema.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/server_process.h"
#include "tests/support/texts.h"

namespace att::e2e {
namespace {

using testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The modes need no configuration and no database: none is given.
const EnvList kNoDatabase = {{"DBHOST", kUnset}, {"DBPORT", kUnset}};

TEST(CommandLineTest, HelpNamesTheModesAndTheEnvironment) {
  TempDir empty;  // no config.yaml: help must not read one
  CommandResult r = RunServer({"--help"}, empty.path(), kNoDatabase);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* needle : {"--help", "--version", "--check-config", "--print-schema", "PORT",
                             "METRICS_PORT", "config.yaml in the working directory"}) {
    EXPECT_THAT(r.out, HasSubstr(needle));
  }
  EXPECT_THAT(Lines(r.out).at(0), testing::StartsWith("Usage: server "));
}

TEST(CommandLineTest, VersionIsOneLineWithTheBuildId) {
  TempDir empty;
  CommandResult r = RunServer({"--version"}, empty.path(), kNoDatabase);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex(
          R"(attendance-server [0-9]+\.[0-9]+\.[0-9]+[^ ]* \(build ([0-9a-f]{4,}|unknown)\)\n)")))
      << r.out;
}

TEST(CommandLineTest, AnyOtherArgumentGetsOneUsageLineAndStatusTwo) {
  TempDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the argument the line names
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-h"}, "-h"},
      {{"help"}, "help"},
      {{""}, ""},
      {{"--version=1"}, "--version=1"},
      {{"--help", "--version"}, "--version"},  // modes take no argument
      {{"--check-config", "x"}, "x"},
      {{"--print-schema", "--print-schema"}, "--print-schema"},
      {{"--bogus", "--help"}, "--bogus"},  // the first one that is wrong
  };
  for (const Case& c : cases) {
    CommandResult r = RunServer(c.args, empty.path(), kNoDatabase);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << what << ": " << r.err;
    EXPECT_EQ(lines[0], "server: unexpected argument \"" + c.named +
                            "\"; usage: server [--help | --version | --check-config | "
                            "--print-schema]")
        << what;
  }
}

// Everything introspection tells, deprecated members included.
constexpr std::string_view kIntrospection =
    "query { __schema { description queryType { name } mutationType { name } "
    "subscriptionType { name } types { ...T } directives { name description isRepeatable "
    "locations args { ...V } } } } "
    "fragment T on __Type { kind name description specifiedByURL "
    "fields(includeDeprecated: true) { name description args { ...V } type { ...R } "
    "isDeprecated deprecationReason } inputFields { ...V } interfaces { ...R } "
    "enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason } "
    "possibleTypes { ...R } } "
    "fragment V on __InputValue { name description type { ...R } defaultValue } "
    "fragment R on __Type { kind name ofType { kind name ofType { kind name ofType { kind "
    "name ofType { kind name } } } } }";

std::string LocalIntrospection(const graphql::schema::SchemaPtr& schema) {
  auto executor = graphql::execution::Executor::Create(schema, {});
  if (!executor) return "executor: " + executor.error();
  auto doc = graphql::Parse(std::string(kIntrospection));
  if (!doc) return "parse: " + doc.error().message;
  graphql::execution::OperationContext op;
  op.document = *doc;
  op.operation = (*doc)->operations()[0];
  op.introspection = true;
  graphql::execution::ResponseContext rc(nullptr, nullptr);
  graphql::execution::Response r;
  r.data = (*executor)->Execute({&op, &rc, nullptr, nullptr, nullptr});
  r.errors = rc.Errors();
  return graphql::execution::ResponseJson(r);
}

TEST(CommandLineTest, PrintSchemaIsWhatTheServerIntrospects) {
  TempDir empty;
  CommandResult printed = RunServer({"--print-schema"}, empty.path(), kNoDatabase);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  EXPECT_THAT(printed.out, HasSubstr("type Query {\n"));
  graphql::schema::SchemaSource source{"printed.graphql", printed.out};
  auto loaded = graphql::schema::LoadSchema(std::span(&source, 1));
  ASSERT_TRUE(loaded.has_value()) << graphql::schema::LoadErrorText(loaded.error()[0]) << "\n"
                                  << printed.out;

  DbSettings db = TestDb();
  if (!db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  ServerProcess server(DbConfigYaml(db));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  HttpResponse served = PostQuery(server.port(), QueryBody(kIntrospection));
  ASSERT_EQ(served.status, 200) << served.body;
  graphql::json::ReadResult want = graphql::json::Read(served.body);
  graphql::json::ReadResult got = graphql::json::Read(LocalIntrospection(*loaded));
  ASSERT_TRUE(want.ok()) << served.body;
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value == want.value) << "served:\n"
                                       << served.body << "\nprinted:\n"
                                       << printed.out;
}

constexpr char kKeyPem[] =
    "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n";

struct CheckCase {
  const char* name;
  // The file (none when empty). "@" stands for the directory, {db} for the test
  // database's keys, {refused} and {silent} for keys of a database that refuses
  // connections or never answers.
  std::string config;
  EnvList env;
  bool needs_db;
  // Standard output line by line; "@" as above; a line ending in "*" matches as a prefix.
  std::vector<std::string> want;
  int status;
};
// Named in test output by its name, not its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckConfigTest : public testing::TestWithParam<CheckCase> {};

const std::string kGood =
    "{db}tokenExpiration: 60\nsecretkey: \"s3cret\"\nprivatekey: @/key.pem\n"
    "document: @/doc/\nnotFoundImage: @/none.png\nclockInFolder: @/doc/selfie_attachment/\n"
    "clockOutFolder: @/doc/selfie_attachment/\ncutiFolder: @/cuti/\nijinFolder: @/ijin/\n";

TEST_P(CheckConfigTest, PrintsEachProblemOrConfigOk) {
  const CheckCase& c = GetParam();
  DbSettings db = TestDb();
  if (c.needs_db && !db.ok()) GTEST_SKIP() << "TEST_DB_* not set";
  TempDir dir;
  dir.Write("key.pem", kKeyPem);
  for (const char* d : {"doc/selfie_attachment/x", "cuti/x", "ijin/x"}) dir.Write(d, "");
  SilentListener silent;
  // A port nothing listens on: reserved for this process, never bound.
  const int refused = FreePort();
  auto expand = [&](std::string text) {
    text = ReplaceAll(text, "{db}", db.ok() ? DbConfigYaml(db) : "");
    text =
        ReplaceAll(text, "{refused}",
                   "DBuser: u\nDBpass: p\nDBhost: 127.0.0.1\nDBport: " + std::to_string(refused) +
                       "\nDBname: x\n");
    text = ReplaceAll(text, "{silent}",
                      "DBuser: u\nDBpass: p\nDBhost: 127.0.0.1\nDBport: " +
                          std::to_string(silent.port()) + "\nDBname: x\n");
    return ReplaceAll(text, "@", dir.path());
  };
  if (!c.config.empty()) dir.Write("config.yaml", expand(c.config));
  EnvList env = kNoDatabase;
  // PORT names a port this test holds: a mode that tried to listen would fail.
  SilentListener held;
  env.emplace_back("PORT", std::to_string(held.port()));
  for (const auto& [k, v] : c.env) env.emplace_back(k, expand(v));

  const auto start = std::chrono::steady_clock::now();
  CommandResult r = RunServer({"--check-config"}, dir.path(), env);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), c.want.size()) << r.out << r.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string want = expand(c.want[i]);
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_THAT(lines[i], testing::StartsWith(want));
    } else {
      EXPECT_EQ(lines[i], want);
    }
  }
  // The database check is bounded (a few seconds); this is a generous survival bound.
  EXPECT_LT(took, std::chrono::seconds(20));
}

const std::string kLogin = "; login answers INTERNAL_SERVER_ERROR";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckConfigTest,
    testing::Values(
        CheckCase{"Correct", kGood, {}, true, {"config OK"}, 0},
        CheckCase{"Typo",
                  kGood + "tokenExpiraton: 5\n",
                  {},
                  true,
                  {"config.yaml: unknown key \"tokenExpiraton\" (did you mean "
                   "\"tokenExpiration\"?)"},
                  1},
        CheckCase{"EnvironmentOverrideIsChecked",
                  kGood,
                  {{"TOKENEXPIRATION", "-1"}, {"CUTIFOLDER", "@/gone/"}},
                  true,
                  {"tokenExpiration (from TOKENEXPIRATION) \"-1\" is not a positive number of "
                   "minutes: access tokens expire as soon as they are issued",
                   "cutiFolder (from CUTIFOLDER) \"@/gone/\" does not exist"},
                  1},
        CheckCase{"EnvironmentOverrideFixesTheFile",
                  ReplaceAll(kGood, "secretkey: \"s3cret\"", "secretkey: \"\""),
                  {{"SECRETKEY", "from-env"}},
                  true,
                  {"config OK"},
                  0},
        CheckCase{"WrongPassword",
                  ReplaceAll(kGood, "{db}", "{db}DBpass: wrong-password\n"),
                  {},
                  true,
                  {"database: Error 1045 (28000): Access denied*"},
                  1},
        CheckCase{
            "SettingsAndDatabaseRefused",
            "{refused}tokenExpiration: 60\nprivatekey: @/nothing.pem\ndocument: @/doc/\n"
            "clockInFolder: @/doc/selfie_attachment/\n"
            "clockOutFolder: @/doc/selfie_attachment/\ncutiFolder: @/cuti/\n"
            "ijinFolder: @/ijin/\n",
            {},
            false,
            {"secretkey is empty or not set: access tokens are signed with an empty key",
             "privatekey \"@/nothing.pem\" cannot be read: No such file or directory" + kLogin,
             "database: *"},
            1},
        CheckCase{"DatabaseNeverAnswers",
                  ReplaceAll(kGood, "{db}", "{silent}"),
                  {},
                  false,
                  {"database: *"},
                  1},
        CheckCase{"NoConfigFile", "", {}, false, {"no config file in @ *"}, 1},
        CheckCase{"BrokenYaml",
                  "DBuser: a\nDBpass: b\n  DBhost: c\n",
                  {},
                  false,
                  {"parse @/config.yaml: yaml: line 3, column 9: illegal map value"},
                  1}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace att::e2e
