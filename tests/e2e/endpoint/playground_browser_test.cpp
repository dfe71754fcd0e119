// The playground page in a real browser (headless Chromium, driven over the DevTools
// protocol by playground_cdp.js): it parses, references its four resources with integrity
// checks, computes the server's own /query as its endpoints, and, with the resources
// answered from the tree's copies of the network's files (assets/playground/), renders the
// IDE, which then fetches the schema from /query. With `playgroundAssets: local` and no
// route off the machine, the IDE renders from this server's files alone and answers a
// query typed into it. Chromium and node are required (scripts/install-deps installs
// them): without either, the tests fail and say which is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/endpoint/endpoint_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/texts.h"

namespace att::e2e {
namespace {

namespace json = graphql::json;
namespace fs = std::filesystem;

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> RunShell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {"", -1};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PlaygroundBrowserTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

 protected:
  void SetUp() override {
    SharedServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    chromium_ = FindOnPath("chromium");
    ASSERT_FALSE(chromium_.empty()) << "chromium is not installed: the browser tests need it "
                                       "(scripts/install-deps installs it)";
    node_ = FindOnPath("node");
    ASSERT_FALSE(node_.empty())
        << "node is not installed: the browser tests need it (scripts/install-deps installs it)";
    profile_dir_ = std::make_unique<TempDir>("att-e2e-chromium");
    profile_ = profile_dir_->path();
  }
  void TearDown() override { profile_dir_.reset(); }

  // What the page showed; a failed assertion when the browser run failed.
  json::Value Open(const std::string& extra_args = "") {
    std::string cmd = ShellQuote(node_) + " " +
                      ShellQuote(std::string(ATT_ENDPOINT_TEST_DIR) + "/playground_cdp.js") + " " +
                      ShellQuote(chromium_) + " " +
                      ShellQuote("http://127.0.0.1:" + std::to_string(port()) + "/") + " " +
                      ShellQuote(profile_) + " " + extra_args;
    if (::geteuid() == 0) cmd += " --no-sandbox";
    auto [out, status] = RunShell("timeout 90 " + cmd + " 2>&1");
    EXPECT_EQ(status, 0) << out;
    json::ReadResult r = json::Read(out, json::ReadMode::kStream);
    EXPECT_TRUE(r.ok() && r.value.is_object()) << out;
    return r.ok() ? std::move(r.value) : json::Value();
  }

  std::string Origin() const { return "127.0.0.1:" + std::to_string(port()); }

  std::unique_ptr<TempDir> profile_dir_;
  std::string chromium_, node_, profile_;
};

std::string Str(const json::Value& v, std::string_view name) {
  const json::Value* m = v.Find(name);
  return m != nullptr && m->is_string() ? m->as_string() : "<missing " + std::string(name) + ">";
}

// The four resources with their integrity checks, each at an address that starts with
// `origin` ("https://" for the network).
void ExpectPageResources(const json::Value& page, const std::string& origin = "https://") {
  const json::Value* res = page.Find("resources");
  ASSERT_TRUE(res != nullptr && res->is_array());
  struct Want {
    std::string tag, suffix;
  };
  std::vector<Want> want = {{"script", "/react@18.2.0/umd/react.production.min.js"},
                            {"script", "/react-dom@18.2.0/umd/react-dom.production.min.js"},
                            {"script", "/graphiql@3.0.6/graphiql.min.js"},
                            {"link", "/graphiql@3.0.6/graphiql.min.css"}};
  ASSERT_EQ(res->as_array().size(), want.size());
  for (const auto& w : want) {
    bool found = false;
    for (const auto& r : res->as_array()) {
      if (Str(r, "tag") != w.tag || !Str(r, "url").ends_with(w.suffix)) continue;
      found = true;
      EXPECT_TRUE(Str(r, "url").starts_with(origin)) << Str(r, "url");
      EXPECT_TRUE(Str(r, "integrity").starts_with("sha384-")) << w.suffix;
      EXPECT_EQ(Str(r, "crossorigin"), "anonymous") << w.suffix;
    }
    EXPECT_TRUE(found) << w.suffix;
  }
}

TEST_F(PlaygroundBrowserTest, PageParsesAndTargetsItsOwnOriginForHttpAndWebSocket) {
  json::Value page = Open();
  EXPECT_EQ(Str(page, "title"), "GraphQL playground");
  EXPECT_EQ(Str(page, "host"), Origin());
  // The IDE cannot load here, so its placeholder stays.
  EXPECT_EQ(Str(page, "placeholder"), "Loading...");
  ExpectPageResources(page);
  const json::Value* computed = page.Find("computed");
  ASSERT_NE(computed, nullptr);
  EXPECT_EQ(Str(*computed, "url"), "http://" + Origin() + "/query");
  EXPECT_EQ(Str(*computed, "subscriptionUrl"), "ws://" + Origin() + "/query");
  // The page's script ran up to the IDE, which is missing.
  const json::Value* exceptions = page.Find("exceptions");
  ASSERT_TRUE(exceptions != nullptr && exceptions->as_array().size() == 1) << json::ToString(page);
  EXPECT_NE(exceptions->as_array()[0].as_string().find("GraphiQL is not defined"),
            std::string::npos);
}

TEST_F(PlaygroundBrowserTest, IdeRendersWithCheckedResourcesAndFetchesTheSchemaFromQuery) {
  json::Value page = Open("--cdn=" + ShellQuote(ATT_PLAYGROUND_ASSET_DIR));
  ExpectPageResources(page);
  // All four were fetched and accepted by their integrity checks: the IDE rendered.
  ASSERT_NE(page.Find("served"), nullptr) << json::ToString(page);
  EXPECT_EQ(page.Find("served")->as_array().size(), 4u);
  EXPECT_TRUE(page.Find("exceptions")->as_array().empty())
      << json::ToString(*page.Find("exceptions"));
  EXPECT_NE(Str(page, "ideText").find("GraphiQL"), std::string::npos);
  const json::Array& queries = page.Find("queries")->as_array();
  ASSERT_FALSE(queries.empty());
  const json::Value& q = queries[0];
  EXPECT_EQ(Str(q, "method"), "POST");
  EXPECT_NE(Str(q, "postData").find("IntrospectionQuery"), std::string::npos);
  ASSERT_NE(q.Find("status"), nullptr);
  EXPECT_EQ(q.Find("status")->number_text(), "200");
}

// ---- playgroundAssets: local, off the network ----------------------------------------

class PlaygroundOfflineBrowserTest : public PlaygroundBrowserTest {
 public:
  static void SetUpTestSuite() { StartServer({}, "playgroundAssets: local\n"); }
  static void TearDownTestSuite() { StopServer(); }
};

// The page's files come from this server, pass their integrity checks, and nothing is
// asked of any other host; the IDE renders, fetches the schema and answers a query typed
// into its editor and run with its run button.
TEST_F(PlaygroundOfflineBrowserTest, IdeRendersFromThisServerAndAnswersAQueryTypedIntoIt) {
  json::Value page = Open("--offline " + ShellQuote("--query={ __typename }"));
  const std::string origin = "http://" + Origin();
  ExpectPageResources(page, origin + "/playground-assets/");
  ASSERT_NE(page.Find("requests"), nullptr) << json::ToString(page);
  size_t files = 0;
  for (const json::Value& r : page.Find("requests")->as_array()) {
    const std::string url = Str(r, "url");
    EXPECT_TRUE(url.starts_with(origin + "/")) << "a request off this server: " << url;
    if (url.starts_with(origin + "/playground-assets/")) {
      ++files;
      ASSERT_NE(r.Find("status"), nullptr) << url << ": " << json::ToString(r);
      EXPECT_EQ(r.Find("status")->number_text(), "200") << url;
    }
  }
  EXPECT_EQ(files, 4u);
  EXPECT_TRUE(page.Find("exceptions")->as_array().empty())
      << json::ToString(*page.Find("exceptions"));
  EXPECT_NE(Str(page, "ideText").find("GraphiQL"), std::string::npos);

  const json::Array& queries = page.Find("queries")->as_array();
  ASSERT_FALSE(queries.empty());
  EXPECT_NE(Str(queries[0], "postData").find("IntrospectionQuery"), std::string::npos);
  ASSERT_NE(queries[0].Find("status"), nullptr);
  EXPECT_EQ(queries[0].Find("status")->number_text(), "200");

  // The query went to /query and its answer is what the IDE shows.
  ASSERT_NE(page.Find("answerRequests"), nullptr) << json::ToString(page);
  const json::Array& sent = page.Find("answerRequests")->as_array();
  ASSERT_EQ(sent.size(), 1u) << json::ToString(page);
  EXPECT_EQ(Str(sent[0], "method"), "POST");
  EXPECT_EQ(Str(sent[0], "postData"), R"({"query":"{ __typename }"})");
  ASSERT_NE(sent[0].Find("status"), nullptr);
  EXPECT_EQ(sent[0].Find("status")->number_text(), "200");
  std::string shown;
  for (char c : Str(page, "answer")) {
    if (c != ' ' && c != '\n' && c != '\xc2' && c != '\xa0') shown += c;  // blanks, NBSP
  }
  EXPECT_EQ(shown, R"({"data":{"__typename":"Query"}})") << Str(page, "answer");
}

}  // namespace
}  // namespace att::e2e
