// The playground page and its files: the page for "cdn" is the one the server has always
// sent; the page for "local" names the same files, with the same integrity hashes, under
// this server; the files in assets/playground/ and the copies built into the binary are
// exactly what those hashes describe; and the file routes answer as playground.h says.
#include "graph/endpoint/playground.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pkg/config/config.h"
#include "pkg/http/fileserver.h"
#include "pkg/http/router.h"
#include "pkg/log/log.h"
#include "tests/support/codec.h"

namespace att::endpoint {
namespace {

namespace fs = std::filesystem;
using e2e::Sri384;

// The page as it has always been sent for the server's title and endpoint.
constexpr std::string_view kCdnPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>GraphQL playground</title>
  <style>
    html, body { height: 100%; margin: 0; width: 100%; overflow: hidden; }
    #graphiql { height: 100vh; }
  </style>
  <script src="https://cdn.jsdelivr.net/npm/react@18.2.0/umd/react.production.min.js" integrity="sha384-tMH8h3BGESGckSAVGZ82T9n90ztNXxvdwvdM6UoR56cYcf+0iGXBliJ29D+wZ/x8" crossorigin="anonymous"></script>
  <script src="https://cdn.jsdelivr.net/npm/react-dom@18.2.0/umd/react-dom.production.min.js" integrity="sha384-bm7MnzvK++ykSwVJ2tynSE5TRdN+xL418osEVF2DE/L/gfWHj91J2Sphe582B1Bh" crossorigin="anonymous"></script>
  <link rel="stylesheet" href="https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.css" integrity="sha384-yz3/sqpuplkA7msMo0FE4ekg0xdwdvZ8JX9MVZREsxipqjU4h8IRfmAMRcb1QpUy" crossorigin="anonymous">
</head>
<body>
  <div id="graphiql">Loading...</div>
  <script src="https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.js" integrity="sha384-Sntd+AoO/Fp2wXBOr+uLca2KhF+tmz4821GENMGBejijmj12LZ8YQ01Lr7lNQC5z" crossorigin="anonymous"></script>
  <script>
    const endpoint = "/query";
    const url = location.protocol + "//" + location.host + endpoint;
    const wsProtocol = location.protocol === "https:" ? "wss:" : "ws:";
    const subscriptionUrl = wsProtocol + "//" + location.host + endpoint;
    const fetcher = GraphiQL.createFetcher({ url, subscriptionUrl });
    ReactDOM.createRoot(document.getElementById("graphiql")).render(
      React.createElement(GraphiQL, {
        fetcher,
        isHeadersEditorEnabled: true,
        shouldPersistHeaders: true,
      })
    );
  </script>
</body>
</html>
)page";

// Both bases end in a slash, so cutting `kLocalBase.size()` characters off a local address leaves
// the bare package path, and putting kCdnBase before that path gives the address on the network.
constexpr std::string_view kCdnBase = "https://cdn.jsdelivr.net/npm/";
constexpr std::string_view kLocalBase = "/playground-assets/";

// The url stands first because Resources() fills the struct by position and adds the other two
// only when the tag has them.
struct PageResource {
  std::string url, integrity, crossorigin;
};

// Every <script src> and <link href> of a page with its integrity and crossorigin
// attributes (empty when absent).
std::vector<PageResource> Resources(const std::string& page) {
  std::vector<PageResource> out;
  // The pattern takes an opening tag up to its first ">", so it relies on no attribute value
  // holding that character. A closing tag does not match, since "/" follows its "<".
  static const std::regex tag(R"re(<(script|link)\b[^>]*>)re");
  static const std::regex url(R"re(\b(?:src|href)="([^"]*)")re");
  static const std::regex integrity(R"re(\bintegrity="([^"]*)")re");
  static const std::regex crossorigin(R"re(\bcrossorigin="([^"]*)")re");
  for (std::sregex_iterator it(page.begin(), page.end(), tag), end; it != end; ++it) {
    // The tag needs a named copy: the match results keep iterators into the searched string, which
    // must live as long as `m` is read.
    std::string t = it->str();
    std::smatch m;
    // The page has five such tags, and the inline script that starts the IDE has no src. Skipping
    // it leaves the four files.
    if (!std::regex_search(t, m, url)) continue;
    PageResource r{m[1].str(), "", ""};
    if (std::regex_search(t, m, integrity)) r.integrity = m[1].str();
    if (std::regex_search(t, m, crossorigin)) r.crossorigin = m[1].str();
    out.push_back(r);
  }
  return out;
}

// Replaces each `from` in `s`, left to right, and stores the number of replacements in `count`.
// `from` must not be empty: an empty text is found again at every position and the loop would not
// end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to, int* count) {
  *count = 0;
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced a
  // second time.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
    ++*count;
  }
  return s;
}

// Finds the built-in file whose whole route equals `route`, or null. The pointer leads into the
// table behind PlaygroundAssets(), not into a copy, so it can be handed to ServePlaygroundAsset,
// which needs the asset to outlive the handler.
const PlaygroundAsset* AssetAt(std::string_view route) {
  for (const PlaygroundAsset& a : PlaygroundAssets()) {
    if (a.route == route) return &a;
  }
  return nullptr;
}

// ---- the pages -----------------------------------------------------------------------

TEST(PlaygroundPage, CdnPageIsTheOneAlwaysSent) {
  // This call leaves the source out, so it also pins the default argument to kCdn; the next one
  // names it.
  EXPECT_EQ(RenderPlaygroundPage("GraphQL playground", "/query"), kCdnPage);
  EXPECT_EQ(RenderPlaygroundPage("GraphQL playground", "/query", AssetSource::kCdn), kCdnPage);
}

// Only the four file addresses change: same files, same integrity and crossorigin
// attributes (a same-origin request in CORS mode still has its integrity checked), same
// script, whatever the title and endpoint.
TEST(PlaygroundPage, LocalPageDiffersOnlyWhereTheFilesComeFrom) {
  // The second row carries HTML's special characters in the title, and in the endpoint a quote, a
  // closing script tag, a line break and a two-byte UTF-8 character. However these are escaped,
  // both pages must escape them alike. The third row has both values empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GraphQL playground", "/query"},
      {"<T&\"'>", "/q\"</script><x>'&\n\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [title, endpoint] : cases) {
    std::string cdn = RenderPlaygroundPage(title, endpoint, AssetSource::kCdn);
    std::string local = RenderPlaygroundPage(title, endpoint, AssetSource::kLocal);
    int replaced = 0;
    // The quote in front ties the search to the start of an attribute value. The replaced text is
    // compared whole, so a difference anywhere else in the page fails too.
    EXPECT_EQ(ReplaceAll(cdn, std::string("\"") + std::string(kCdnBase),
                         std::string("\"") + std::string(kLocalBase), &replaced),
              local)
        << title;
    // Without the count, two identical pages with nothing replaced would pass the comparison
    // above.
    EXPECT_EQ(replaced, 4) << title;
    // The page's script does compare the protocol with "https:", but no slashes follow there, so
    // this search finds only full addresses.
    EXPECT_EQ(local.find("https://"), std::string::npos) << "the local page reaches out: " << local;
  }
}

// ---- the files -----------------------------------------------------------------------

// The page, the committed files and the copies in the binary agree: every file the local
// page names is served at exactly that address, is byte for byte the file under
// assets/playground/, and hashes to the integrity the page (either one) names for it.
TEST(PlaygroundFiles, EveryFileThePageNamesIsCommittedAndBuiltInWithItsHash) {
  // Both pages list their files in the same order, which lets the loop pair local[i] with cdn[i].
  std::vector<PageResource> local =
      Resources(RenderPlaygroundPage("t", "/query", AssetSource::kLocal));
  std::vector<PageResource> cdn = Resources(RenderPlaygroundPage("t", "/query"));
  // These two are ASSERTs because the loop indexes `cdn` by positions of `local`; with unequal
  // sizes it could read past the end.
  ASSERT_EQ(local.size(), 4u);
  ASSERT_EQ(cdn.size(), local.size());
  // Holds routes of table entries, each once. If the page named one file twice, the set would stay
  // smaller than the table and the size check after the loop would fail. The views point into the
  // table, so they outlive the loop's own strings.
  std::set<std::string_view> named;
  for (size_t i = 0; i < local.size(); ++i) {
    const PageResource& r = local[i];
    SCOPED_TRACE(r.url);
    ASSERT_TRUE(r.url.starts_with(kLocalBase));
    const std::string path = r.url.substr(kLocalBase.size());
    EXPECT_EQ(cdn[i].url, std::string(kCdnBase) + path);
    EXPECT_EQ(cdn[i].integrity, r.integrity);
    EXPECT_EQ(r.crossorigin, "anonymous");

    http::File committed;
    // ReadFile's result is true on failure, hence ASSERT_FALSE; the content is used only after
    // this has passed.
    ASSERT_FALSE(http::ReadFile(std::string(ATT_PLAYGROUND_ASSET_DIR) + "/" + path, &committed));
    // The hash is computed afresh from the file's bytes, so replacing a file without changing the
    // page's hash fails here.
    EXPECT_EQ(Sri384(committed.content), r.integrity);

    const PlaygroundAsset* asset = AssetAt(r.url);
    ASSERT_NE(asset, nullptr);
    named.insert(asset->route);
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->integrity, r.integrity);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both files in full; the
    // message gives just their sizes.
    EXPECT_TRUE(asset->content == committed.content)
        << "the binary holds " << asset->content.size() << " bytes, the file "
        << committed.content.size();
  }
  // No file is served that the page does not name.
  EXPECT_EQ(named.size(), PlaygroundAssets().size());
}

// The last branch fails on purpose: a file with another ending needs its own expected media type
// here before it can be added.
TEST(PlaygroundFiles, MediaTypesFollowTheFileKind) {
  for (const PlaygroundAsset& a : PlaygroundAssets()) {
    if (a.path.ends_with(".js")) {
      EXPECT_EQ(a.content_type, "text/javascript; charset=utf-8") << a.path;
    } else if (a.path.ends_with(".css")) {
      EXPECT_EQ(a.content_type, "text/css; charset=utf-8") << a.path;
    } else {
      ADD_FAILURE() << "a file of an unexpected kind: " << a.path;
    }
  }
}

// Each package's folder keeps the package's licence beside its files.
TEST(PlaygroundFiles, EachPackageFolderHoldsItsLicence) {
  for (const PlaygroundAsset& a : PlaygroundAssets()) {
    std::string package(a.path.substr(0, a.path.find('/')));
    http::File licence;
    EXPECT_FALSE(http::ReadFile(std::string(ATT_PLAYGROUND_ASSET_DIR) + "/" + package + "/LICENSE",
                                &licence))
        << package;
    EXPECT_NE(licence.content.find("Permission is hereby granted"), std::string::npos) << package;
  }
}

// ---- the setting ---------------------------------------------------------------------

class PlaygroundSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the variable set, the YAML given to SetForTesting would not decide the value and the
    // expectations could not hold. A variable that is set but empty skips the test as well, since
    // only null counts as unset.
    if (std::getenv("PLAYGROUNDASSETS") != nullptr) {
      GTEST_SKIP() << "PLAYGROUNDASSETS is set in the environment and overrides the file";
    }
  }
  // The settings are shared by the whole process, so a "local" left behind would reach the tests
  // that run later. This runs even when SetUp has skipped the test.
  void TearDown() override { config::SetForTesting("{}"); }
};

// Calls the parser directly, without the settings, so the value arrives exactly as written: a
// different case, a blank on either side or a trailing newline makes it unknown.
TEST_F(PlaygroundSettingTest, OnlyExactCdnOrLocalAreKnown) {
  struct Case {
    std::string_view value;
    std::optional<AssetSource> want;
  };
  const Case cases[] = {
      {"", AssetSource::kCdn},   {"cdn", AssetSource::kCdn}, {"local", AssetSource::kLocal},
      {"Local", std::nullopt},   {"CDN", std::nullopt},      {" local", std::nullopt},
      {"local ", std::nullopt},  {"xyz", std::nullopt},      {"true", std::nullopt},
      {"local\n", std::nullopt},
  };
  // The optionals are compared, so an unknown value is told apart from "cdn", a difference
  // CurrentAssetSource() no longer shows.
  for (const Case& c : cases) EXPECT_EQ(ParseAssetSource(c.value), c.want) << c.value;
}

// Read from the settings at each call; what is not "local" is the network.
TEST_F(PlaygroundSettingTest, CurrentSourceFollowsTheSettings) {
  // The key is found in capitals too, although the value must match in case. The unquoted `true`
  // is a YAML boolean rather than a string, and it still has to end as kCdn.
  const std::pair<std::string_view, AssetSource> cases[] = {
      {"{}", AssetSource::kCdn},
      {"playgroundAssets: local", AssetSource::kLocal},
      {"PLAYGROUNDASSETS: local", AssetSource::kLocal},
      {"playgroundAssets: cdn", AssetSource::kCdn},
      {"playgroundAssets: \"\"", AssetSource::kCdn},
      {"playgroundAssets: xyz", AssetSource::kCdn},
      {"playgroundAssets: true", AssetSource::kCdn},
  };
  for (const auto& [yaml, want] : cases) {
    config::SetForTesting(yaml);
    EXPECT_EQ(CurrentAssetSource(), want) << yaml;
  }
}

TEST_F(PlaygroundSettingTest, UnknownValueIsWarnedAboutInOneQuotedLine) {
  // In the second row the YAML value is "lo", a line break, "cal" and a quote; the log must show
  // both as escapes and stay one line. In the third, 100 letters are cut to 64 and the dots stand
  // after the closing quote.
  const std::pair<std::string, std::string> cases[] = {
      {"playgroundAssets: xyz", R"(playgroundAssets "xyz" is not "cdn" or "local"; using "cdn")"},
      {"playgroundAssets: \"lo\\ncal\\\"\"",
       R"(playgroundAssets "lo\ncal\"" is not "cdn" or "local"; using "cdn")"},
      {"playgroundAssets: " + std::string(100, 'a'),
       "playgroundAssets \"" + std::string(64, 'a') +
           "\"... is not \"cdn\" or \"local\"; using \"cdn\""},
  };
  for (const auto& [yaml, line] : cases) {
    config::SetForTesting(yaml);
    // Made anew for each row and after the settings are replaced, so that the warning is the one
    // line expected in it.
    log::Capture capture;
    WarnOnUnknownAssetSource();
    // Comparing the whole list checks the number of lines as well as the text: no line, or a
    // second one, fails.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{line}) << yaml;
  }
  for (std::string_view yaml : {"{}", "playgroundAssets: cdn", "playgroundAssets: local"}) {
    config::SetForTesting(yaml);
    log::Capture capture;
    WarnOnUnknownAssetSource();
    EXPECT_TRUE(capture.Lines().empty()) << yaml;
  }
}

// ---- the handlers --------------------------------------------------------------------

class PlaygroundHandlerTest : public PlaygroundSettingTest {
 protected:
  // Runs a handler directly, without a router or a connection. The request has only a method and
  // headers; its path stays unset, because a file's handler is bound to its asset when it is made.
  static http::Response Call(const http::Handler& handler, std::string_view method,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = method;
    // Add keeps repeated names as separate fields, which the row with two If-None-Match fields
    // depends on.
    for (const auto& [name, value] : headers) req.headers.Add(name, value);
    http::Response resp;
    handler(req, resp);
    return resp;
  }

  // ASSERT_NE cannot be used in a function that returns a value, so a missing script is recorded
  // as a failure and the first file stands in, keeping the reference valid.
  static const PlaygroundAsset& IdeScript() {
    const PlaygroundAsset* a = AssetAt("/playground-assets/graphiql@3.0.6/graphiql.min.js");
    EXPECT_NE(a, nullptr);
    return a != nullptr ? *a : PlaygroundAssets()[0];
  }

  // The entity tag as the header carries it, quotes included. The conditional cases cut pieces off
  // this text to build broken tags.
  static std::string Etag() { return "\"" + std::string(IdeScript().integrity) + "\""; }
};

TEST_F(PlaygroundHandlerTest, PageFollowsTheSettingAtEachRequest) {
  // One handler serves all the rows and is made before any of them sets the source, so a handler
  // that fixed its choice when created would fail.
  http::Handler page = PlaygroundPage("GraphQL playground", "/query");
  const std::string local =
      RenderPlaygroundPage("GraphQL playground", "/query", AssetSource::kLocal);
  // The rows hold views, so the local page needs the named string above; a temporary would be gone
  // before the loop reads it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", kCdnPage},
      {"playgroundAssets: local", local},
      {"playgroundAssets: xyz", kCdnPage},
      {"playgroundAssets: cdn", kCdnPage},
  };
  for (const auto& [yaml, want] : cases) {
    config::SetForTesting(yaml);
    http::Response r = Call(page, "GET");
    EXPECT_EQ(r.status, 200) << yaml;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=UTF-8") << yaml;
    EXPECT_EQ(r.body, want) << yaml;
  }
}

// Unless the setting is "local", a file route is indistinguishable from a path no route
// serves: the router's own 404, for every method.
TEST_F(PlaygroundHandlerTest, FileRoutesAnswerAsAnUnknownPathUnlessLocal) {
  // A router without routes supplies the expected answer, so the test follows the router's own 404
  // instead of repeating its text and headers here.
  http::Router empty;
  http::Request unknown;
  unknown.method = "GET";
  unknown.path = unknown.raw_path = std::string(IdeScript().route);
  http::Response want;
  empty.Serve(unknown, want);
  ASSERT_EQ(want.status, 404);

  http::Handler serve = ServePlaygroundAsset(IdeScript());
  for (std::string_view yaml : {"{}", "playgroundAssets: cdn", "playgroundAssets: xyz"}) {
    config::SetForTesting(yaml);
    for (std::string_view method : {"GET", "HEAD", "POST", "OPTIONS", "DELETE"}) {
      // With "local" this header would give 304. Sending it shows that the setting is checked
      // before the conditions, and before the method.
      http::Response r = Call(serve, method, {{"If-None-Match", "*"}});
      EXPECT_EQ(r.status, want.status) << yaml << " " << method;
      // All header fields are compared, so a stray ETag, Allow or Cache-Control that gave the
      // route away would fail.
      EXPECT_EQ(r.headers.fields(), want.headers.fields()) << yaml << " " << method;
      // The expected body comes from a GET, and HEAD must match it too: this handler leaves the
      // 404 body in place for every method.
      EXPECT_EQ(r.body, want.body) << yaml << " " << method;
    }
  }
}

TEST_F(PlaygroundHandlerTest, LocalFilesAreServedWithTypeCachingAndEtag) {
  config::SetForTesting("playgroundAssets: local");
  for (const PlaygroundAsset& a : PlaygroundAssets()) {
    SCOPED_TRACE(a.path);
    http::Handler serve = ServePlaygroundAsset(a);
    http::Response get = Call(serve, "GET");
    EXPECT_EQ(get.status, 200);
    EXPECT_TRUE(get.body == a.content);
    EXPECT_EQ(get.headers.Get("Content-Type"), a.content_type);
    EXPECT_EQ(get.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(get.headers.Get("ETag"), "\"" + std::string(a.integrity) + "\"");
    EXPECT_EQ(get.headers.Get("X-Content-Type-Options"), "nosniff");

    http::Response head = Call(serve, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD has no body from which a length could be taken, so the handler itself must state the
    // size that GET would send.
    EXPECT_EQ(head.headers.Get("Content-Length"), std::to_string(a.content.size()));
    EXPECT_EQ(head.headers.Get("Content-Type"), a.content_type);
    EXPECT_EQ(head.headers.Get("ETag"), get.headers.Get("ETag"));
  }
}

TEST_F(PlaygroundHandlerTest, LocalFilesRefuseOtherMethodsWithAllow) {
  config::SetForTesting("playgroundAssets: local");
  http::Handler serve = ServePlaygroundAsset(IdeScript());
  // OPTIONS and TRACE are in the list because they get no special answer: they are refused like
  // the rest.
  for (std::string_view method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
    http::Response r = Call(serve, method);
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.headers.Get("Allow"), "GET, HEAD") << method;
    EXPECT_EQ(r.body, "") << method;
  }
}

// If-Match compares strongly (a weak tag never matches) and fails with 412; If-None-Match
// compares weakly and answers 304 for GET and HEAD. A list that breaks off matches only
// what came before the break.
TEST_F(PlaygroundHandlerTest, ConditionalRequests) {
  config::SetForTesting("playgroundAssets: local");
  const std::string tag = Etag();
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The broken tags are cut from the real one: "unquoted" drops both quotes, "unterminated" the
  // last, and "prefix" closes a well-formed tag after 20 characters, so just the whole tag may
  // match. An If-Match that is present but empty is not the same as none: it matches nothing and
  // gives 412. When both headers are sent, If-Match is decided first.
  const std::vector<Case> cases = {
      {"none", {}, 200},
      {"if-none-match same", {{"If-None-Match", tag}}, 304},
      {"if-none-match weak same", {{"If-None-Match", "W/" + tag}}, 304},
      {"if-none-match in a list", {{"If-None-Match", "\"a\", W/\"b\",\t" + tag}}, 304},
      {"if-none-match in a second field",
       {{"If-None-Match", "\"a\""}, {"If-None-Match", tag}},
       304},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304},
      {"if-none-match other", {{"If-None-Match", "\"a\", W/\"b\""}}, 200},
      {"if-none-match unquoted", {{"If-None-Match", tag.substr(1, tag.size() - 2)}}, 200},
      {"if-none-match unterminated", {{"If-None-Match", tag.substr(0, tag.size() - 1)}}, 200},
      {"if-none-match after garbage", {{"If-None-Match", "junk, " + tag}}, 200},
      {"if-none-match prefix of the tag", {{"If-None-Match", tag.substr(0, 20) + "\""}}, 200},
      {"if-match same", {{"If-Match", tag}}, 200},
      {"if-match star", {{"If-Match", "*"}}, 200},
      {"if-match in a list", {{"If-Match", "\"a\", " + tag}}, 200},
      {"if-match weak same", {{"If-Match", "W/" + tag}}, 412},
      {"if-match other", {{"If-Match", "\"a\""}}, 412},
      {"if-match empty", {{"If-Match", ""}}, 412},
      {"if-match fails before if-none-match", {{"If-Match", "\"a\""}, {"If-None-Match", tag}}, 412},
      {"if-match passes, if-none-match matches", {{"If-Match", tag}, {"If-None-Match", tag}}, 304},
      {"if-modified-since alone is ignored",
       {{"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}},
       200},
      {"range is ignored", {{"Range", "bytes=0-9"}}, 200},
  };
  http::Handler serve = ServePlaygroundAsset(IdeScript());
  for (const Case& c : cases) {
    // Each row expects the same status for both methods, as HEAD must answer like GET without the
    // body.
    for (std::string_view method : {"GET", "HEAD"}) {
      http::Response r = Call(serve, method, c.headers);
      EXPECT_EQ(r.status, c.status) << c.name << " " << method;
      if (r.status == 304) {
        // What a 200 would carry for caches, and no body.
        EXPECT_EQ(r.headers.Get("ETag"), tag) << c.name;
        EXPECT_EQ(r.headers.Get("Cache-Control"), "public, max-age=31536000, immutable") << c.name;
        EXPECT_EQ(r.body, "") << c.name;
      }
      // HEAD is left out because its body is empty even with 200. The size check matters most for
      // the Range row, where honouring "bytes=0-9" would give 10 bytes.
      if (r.status == 200 && method == "GET") {
        EXPECT_EQ(r.body.size(), IdeScript().content.size()) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace att::endpoint
