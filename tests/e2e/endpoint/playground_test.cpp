// The playground's own files over HTTP, from the real server binary: with
// `playgroundAssets: local` the page names them under /playground-assets/ and the server
// serves exactly the bytes the page's integrity attributes describe (what a browser
// checks), cacheable and conditional; nothing else under that prefix is served, however
// the path is spelled. Without the setting (or with an unknown value, which is warned about
// at start) the page is the network's and the file routes answer as unknown paths. The
// setting is read per request: a change of config.yaml switches a running server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/endpoint/endpoint_support.h"
#include "tests/support/codec.h"

namespace att::e2e {
namespace {

constexpr std::string_view kCdnBase = "https://cdn.jsdelivr.net/npm/";
constexpr std::string_view kLocalBase = "/playground-assets/";
constexpr std::string_view kIdeScript = "/playground-assets/graphiql@3.0.6/graphiql.min.js";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// The address and integrity attribute of every script and style sheet of a page.
std::vector<std::pair<std::string, std::string>> PageFiles(const std::string& page) {
  static const std::regex file(
      R"re(<(?:script|link)\b[^>]*\b(?:src|href)="([^"]*)" integrity="([^"]*)")re");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::sregex_iterator it(page.begin(), page.end(), file), end; it != end; ++it) {
    out.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  return out;
}

// What the router answers for a path that no route serves.
void ExpectUnknownPath(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.status, 404) << what;
  EXPECT_EQ(r.body, "404 page not found\n") << what;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_FALSE(r.HasHeader("Cache-Control")) << what;
  EXPECT_FALSE(r.HasHeader("ETag")) << what;
}

class PlaygroundLocalTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() { StartServer({}, "playgroundAssets: local\n"); }
  static void TearDownTestSuite() { StopServer(); }
};

class PlaygroundCdnTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }
};

// ---- playgroundAssets: local ---------------------------------------------------------

// What a browser does: load the page, fetch each file it names from this server and check
// it against the integrity attribute.
TEST_F(PlaygroundLocalTest, PageNamesItsFilesHereAndEachMatchesItsIntegrity) {
  HttpResponse page = Request(port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(kCdnBase), std::string::npos) << page.body;
  auto files = PageFiles(page.body);
  ASSERT_EQ(files.size(), 4u) << page.body;
  for (const auto& [url, integrity] : files) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(url.starts_with(kLocalBase));
    HttpResponse r = Request(port(), "GET", url);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(Sri384(r.body), integrity);
    EXPECT_EQ(r.Header("Content-Type"),
              url.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8");
    EXPECT_EQ(r.Header("Cache-Control"), kImmutable);
    EXPECT_EQ(r.Header("ETag"), "\"" + integrity + "\"");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

    HttpResponse head = HeadRequest(port(), url);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(head.Header("ETag"), r.Header("ETag"));

    HttpResponse again = Request(port(), "GET", url, {{"If-None-Match", r.Header("ETag")}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("ETag"), r.Header("ETag"));
    EXPECT_EQ(again.Header("Cache-Control"), kImmutable);
  }
}

// Only the four exact paths are files: neighbours, other files of the packages (their
// licences, source maps), directories, other spellings and every way out of the folder
// are unknown paths.
TEST_F(PlaygroundLocalTest, NothingElseUnderThePrefixIsServed) {
  const std::vector<std::string> unknown = {
      "/playground-assets",
      "/playground-assets/",
      "/playground-assets/react@18.2.0",
      "/playground-assets/react@18.2.0/",
      "/playground-assets/react@18.2.0/umd/",
      "/playground-assets/react@18.2.0/umd/react.development.js",
      "/playground-assets/react@18.1.0/umd/react.production.min.js",
      "/playground-assets/react@18.2.0/LICENSE",
      "/playground-assets/graphiql@3.0.6/LICENSE",
      "/playground-assets/graphiql@3.0.6/graphiql.min.js.map",
      "/playground-assets/graphiql@3.0.6/graphiql.min.js/",
      "/playground-assets/graphiql@3.0.6//graphiql.min.js",
      "/playground-assets/graphiql@3.0.6/GRAPHIQL.MIN.JS",
      "/Playground-Assets/graphiql@3.0.6/graphiql.min.js",
      "/playground-assets/README.md",
      "/playground-assets/.gitattributes",
      "/playground-assets/../README.md",
      "/playground-assets/graphiql@3.0.6/../react@18.2.0/LICENSE",
      "/playground-assets/%2e%2e/%2e%2e/etc/passwd",
      "/playground-assets/..%2f..%2fCMakeLists.txt",
      "/playground-assets/graphiql@3.0.6%2fgraphiql.min.js",
      "/playground-assets/graphiql@3.0.6/graphiql.min.js%00",
      "/playground-assets/graphiql@3.0.6/graphiql.min.js%20",
      "/playground-assets//etc/passwd",
      "/playground-assets/graphiql@3.0.6/graphiql.min.js/../../../README.md",
  };
  for (const std::string& target : unknown)
    ExpectUnknownPath(Request(port(), "GET", target), target);
  // The query string is not part of the path: the file is still the file.
  EXPECT_EQ(Request(port(), "GET", std::string(kIdeScript) + "?v=1").status, 200);
}

TEST_F(PlaygroundLocalTest, OtherMethodsGet405WithAllow) {
  for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    HttpResponse r = Request(port(), method, kIdeScript);
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method;
    EXPECT_EQ(r.body, "") << method;
  }
}

// ---- without the setting -------------------------------------------------------------

// The head of a reply without its Date, which changes from one reply to the next.
std::vector<std::pair<std::string, std::string>> HeadWithoutDate(const HttpResponse& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : r.headers) {
    if (field.first != "Date") out.push_back(field);
  }
  return out;
}

// The page is the network's, and each file route answers exactly as a path that no route
// serves, head and body, with and without an Origin (the CORS filter runs in front of both).
TEST_F(PlaygroundCdnTest, PageNamesTheNetworkAndTheFileRoutesAreUnknownPaths) {
  HttpResponse page = Request(port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  auto files = PageFiles(page.body);
  ASSERT_EQ(files.size(), 4u) << page.body;
  const std::vector<std::vector<std::pair<std::string, std::string>>> header_sets = {
      {{"If-None-Match", "*"}},
      {{"Origin", "http://example.test"}},
  };
  for (const auto& [url, integrity] : files) {
    ASSERT_TRUE(url.starts_with(kCdnBase)) << url;
    const std::string local = std::string(kLocalBase) + url.substr(kCdnBase.size());
    for (std::string method : {"GET", "POST", "OPTIONS", "DELETE"}) {
      for (const auto& headers : header_sets) {
        HttpResponse r = Request(port(), method, local, headers);
        HttpResponse unknown = Request(port(), method, "/no-such-path", headers);
        ExpectUnknownPath(r, method + " " + local);
        EXPECT_EQ(r.status, unknown.status) << method << " " << local;
        EXPECT_EQ(HeadWithoutDate(r), HeadWithoutDate(unknown)) << method << " " << local;
        EXPECT_EQ(r.body, unknown.body) << method << " " << local;
      }
    }
    EXPECT_EQ(HeadRequest(port(), local).status, 404) << local;
  }
}

// ---- the setting changes -------------------------------------------------------------

// Polls GET / until `pred` holds for its body (the file watch applies a change shortly
// after it is written).
bool WaitForPage(int port, const std::function<bool(const std::string&)>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred(Request(port, "GET", "/").body)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool IsLocalPage(const std::string& body) {
  return body.find("src=\"/playground-assets/") != std::string::npos &&
         body.find(kCdnBase) == std::string::npos;
}

bool IsCdnPage(const std::string& body) {
  return body.find(std::string("src=\"") + std::string(kCdnBase)) != std::string::npos &&
         body.find(kLocalBase) == std::string::npos;
}

TEST(PlaygroundSetting, UnknownValueIsWarnedAtStartAndAChangeAppliesWithoutRestart) {
  std::optional<testdb::Server> db = testdb::ServerFromEnv();
  if (!db) GTEST_SKIP() << testdb::kSkipMessage;
  testdb::TestDatabase database(*db);
  const std::string base =
      DbConfigYaml(db->user, db->password, db->host, db->port, database.name());
  ServerProcess server(base + "playgroundAssets: Local\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();

  // One warning, before the start line; the value counts as "cdn".
  std::vector<std::string> lines = server.LogLines();
  const std::string warning = R"(playgroundAssets "Local" is not "cdn" or "local"; using "cdn")";
  size_t warned = 0, started = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == warning) warned = i + 1;
    if (lines[i].find("for GraphQL playground") != std::string::npos) started = i + 1;
  }
  EXPECT_TRUE(warned != 0 && warned < started) << server.Stderr();
  EXPECT_TRUE(IsCdnPage(Request(server.port(), "GET", "/").body));
  ExpectUnknownPath(Request(server.port(), "GET", kIdeScript), "with an unknown value");

  const std::string config = server.dir() + "/config.yaml";
  std::ofstream(config, std::ios::trunc) << base << "playgroundAssets: local\n";
  ASSERT_TRUE(WaitForPage(server.port(), IsLocalPage)) << server.Stderr();
  EXPECT_EQ(Request(server.port(), "GET", kIdeScript).status, 200);

  std::ofstream(config, std::ios::trunc) << base;
  ASSERT_TRUE(WaitForPage(server.port(), IsCdnPage)) << server.Stderr();
  ExpectUnknownPath(Request(server.port(), "GET", kIdeScript), "after the setting was removed");
}

// The environment variable named by the key overrides the file, as for every key.
TEST(PlaygroundSetting, EnvironmentOverridesTheFile) {
  std::optional<testdb::Server> db = testdb::ServerFromEnv();
  if (!db) GTEST_SKIP() << testdb::kSkipMessage;
  testdb::TestDatabase database(*db);
  ServerProcess server(DbConfigYaml(db->user, db->password, db->host, db->port, database.name()) +
                       "playgroundAssets: cdn\n");
  ASSERT_TRUE(server.Start({{"PLAYGROUNDASSETS", "local"}})) << server.Stderr();
  EXPECT_TRUE(IsLocalPage(Request(server.port(), "GET", "/").body));
  EXPECT_EQ(Request(server.port(), "GET", kIdeScript).status, 200);
}

}  // namespace
}  // namespace att::e2e
