/*
 * Tests the router at two levels. The RoutedServer tests send raw requests over a socket to one
 * running server, whose handler is the CORS filter around the router, and compare status, body and
 * headers with tables. The RouterTest and ChainTest cases call Router, MethodBit and Chain
 * directly, for rules those routes do not reach. Handlers answer with their own name and
 * parameters, so a response body shows which route ran and what it captured.
 */
#include "pkg/http/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "pkg/http/cors.h"
#include "pkg/http/server.h"
#include "tests/support/raw_connection.h"

namespace att::http {
namespace {

using att::e2e::HttpResponse;
using att::e2e::RoundTrip;
using ::testing::ElementsAre;

// The routes and middleware of the service, each handler naming itself and its params.
class RoutedServer : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one server and must not depend on state left
  // by each other.
  static void SetUpTestSuite() {
    pool_ = new WorkPool(4);
    router_ = new Router();
    // A body reads as the name followed by " key=value" for each parameter in path order, as in
    // "img typeAbsensi=a subfolder=b imgname=c".
    auto echo = [](std::string name) {
      return [name](Request& req, Response& res) {
        res.body = name;
        for (const auto& [k, v] : req.params) res.body += " " + k + "=" + v;
      };
    };
    // Registered for GET alone, so that other methods on this path give the 405 cases; the two
    // routes below take every method.
    router_->Handle(method::kGet, "/img/{typeAbsensi}/{subfolder}/{imgname}", echo("img"));
    router_->Handle(method::kAll, "/", echo("playground"));
    router_->Handle(method::kAll, "/query", echo("query"));
    CorsOptions cors;
    cors.allow_credentials = true;
    server_ = new Server(Chain({CorsFilter(cors)}, router_->AsHandler()), *pool_,
                         ServerOptions{.io_threads = 2});
    // Port "0" lets the system pick a free one, which Send reads back through port().
    ASSERT_EQ(server_->Listen("0"), std::nullopt);
  }
  static void TearDownTestSuite() {
    // The server goes first: its handler holds a pointer to the router, and it runs handlers on
    // the pool.
    delete server_;
    delete router_;
    delete pool_;
  }

  static std::optional<HttpResponse> Send(std::string_view method, std::string_view target,
                                          std::string_view headers = "") {
    // Each line in `headers` must bring its own "\r\n"; the last one added here is the blank line
    // that ends the head.
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
                      std::string(headers) + "\r\n";
    // An answer to HEAD has no body even if its Content-Length is not zero, so the reader is told
    // which kind to expect.
    return RoundTrip(server_->port(), req, method == "HEAD");
  }

  static WorkPool* pool_;
  static Router* router_;
  static Server* server_;
};
WorkPool* RoutedServer::pool_;
Router* RoutedServer::router_;
Server* RoutedServer::server_;

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

TEST_F(RoutedServer, RoutesAndRouterAnswers) {
  const std::string k404 = "404 page not found\n";
  // In "/img//x/" the empty middle segment is accepted, but the empty last one cannot fill
  // {imgname}, hence 404. "/img/a%2Fb/c/d" is routed raw, because the canonical encoding leaves
  // "/" bare, so "a%2Fb" stays one segment. "/qu%65ry" is routed raw as well and then differs from
  // the literal "query". "FOO" gets 405 even on "/nothing", since the method is checked before the
  // path.
  const RouteCase cases[] = {
      {"GET", "/img/clockin/202401/a.jpg", 200,
       "img typeAbsensi=clockin subfolder=202401 imgname=a.jpg"},
      {"GET", "/img//202401/a.jpg", 200, "img typeAbsensi= subfolder=202401 imgname=a.jpg"},
      {"GET", "/img/clockin//a.jpg", 200, "img typeAbsensi=clockin subfolder= imgname=a.jpg"},
      {"GET", "/img/a/b/", 404, k404},
      {"GET", "/img//x/", 404, k404},
      {"GET", "/img/a/b/c/d", 404, k404},
      {"GET", "/img/a/b", 404, k404},
      {"GET", "/nothing", 404, k404},
      {"GET", "/query/", 404, k404},
      {"GET", "/index.html", 404, k404},
      {"GET", "//query", 404, k404},
      {"GET", "/query?x=/nothing", 200, "query"},
      {"POST", "/img/clockin/202401/a.jpg", 405, ""},
      {"PUT", "/img/clockin/202401/a.jpg", 405, ""},
      {"HEAD", "/img/clockin/202401/a.jpg", 405, ""},
      {"FOO", "/query", 405, ""},
      {"get", "/query", 405, ""},
      {"FOO", "/nothing", 405, ""},
      {"DELETE", "/", 200, "playground"},
      {"PATCH", "/query", 200, "query"},
      {"TRACE", "/query", 200, "query"},
      {"CONNECT", "/query", 200, "query"},
      // The still-encoded path is routed when its escapes are not the canonical encoding
      // of the decoded path; parameters then stay encoded.
      {"GET", "/img/a%2Fb/c/d", 200, "img typeAbsensi=a%2Fb subfolder=c imgname=d"},
      {"GET", "/img/a%2fb/c/d", 200, "img typeAbsensi=a%2fb subfolder=c imgname=d"},
      {"GET", "/img/clock%20in/x/y.jpg", 200, "img typeAbsensi=clock in subfolder=x imgname=y.jpg"},
      {"GET", "/img/%C3%A9/x/y", 200, "img typeAbsensi=\xC3\xA9 subfolder=x imgname=y"},
      {"GET", "/img/%c3%a9/x/y", 200, "img typeAbsensi=%c3%a9 subfolder=x imgname=y"},
      {"GET", "/qu%65ry", 404, k404},
      {"GET", "/img/a/b/c%2F", 200, "img typeAbsensi=a subfolder=b imgname=c%2F"},
      {"GET", "/img/a/b/%2E%2E", 200, "img typeAbsensi=a subfolder=b imgname=%2E%2E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = Send(c.method, c.target);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    // The table gives no meaningful body for HEAD, only a status.
    if (c.method != "HEAD") {
      EXPECT_EQ(reply->body, c.body);
    }
    EXPECT_EQ(reply->Find("Allow"), std::nullopt);
    if (c.status == 404) {
      EXPECT_EQ(reply->Find("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->Find("X-Content-Type-Options"), "nosniff");
    }
    // Send405 sets no type and leaves the body empty, so the server announces a length of 0.
    if (c.status == 405) {
      EXPECT_EQ(reply->Find("Content-Length"), "0");
      EXPECT_EQ(reply->Find("Content-Type"), std::nullopt);
    }
    // The filter wraps the router, so its header is expected on the router's own 404 and 405
    // answers too, and exactly once.
    EXPECT_THAT(reply->Values("Vary"), ElementsAre("Origin"));
  }
}

struct CorsCase {
  std::string name;
  std::string method;
  std::string target;
  std::string headers;
  int status;
  std::string body;
  // One entry per Vary header line, not per name listed in it.
  std::vector<std::string> vary;
  // Every CORS response header expected; any other Access-Control-* header is a fault.
  std::vector<std::pair<std::string, std::string>> cors;
};

TEST_F(RoutedServer, CorsAnswers) {
  // A single string, because a preflight answer is expected to carry the three names in one header
  // line.
  const std::string kPreflightVary =
      "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
  // The order counts, as the lists are compared element by element.
  const std::vector<std::pair<std::string, std::string>> kAllowed = {
      {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Credentials", "true"}};
  // A preflight is answered by the filter without reaching the router: "/nothing" gives 204, not
  // 404. A refused one is still 204 and only lacks the Access-Control headers. OPTIONS without a
  // requested method passes through and gets the route's 200. DELETE with an origin also runs its
  // handler, but its answer carries no Access-Control headers.
  const CorsCase cases[] = {
      {"preflight",
       "OPTIONS",
       "/query",
       "Origin: http://app.example\r\nAccess-Control-Request-Method: POST\r\n"
       "Access-Control-Request-Headers: content-type,authorization\r\n",
       204,
       "",
       {kPreflightVary},
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight to a path without route",
       "OPTIONS",
       "/nothing",
       "Origin: http://app.example\r\nAccess-Control-Request-Method: GET\r\n",
       204,
       "",
       {kPreflightVary},
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight header names are trimmed and canonical",
       "OPTIONS",
       "/query",
       "Origin: o\r\nAccess-Control-Request-Method: OPTIONS\r\n"
       "Access-Control-Request-Headers:  X-REQUESTED-with , ,apollo-require-preflight\r\n",
       204,
       "",
       {kPreflightVary},
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS"},
        {"Access-Control-Allow-Headers", "X-Requested-With, Apollo-Require-Preflight"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight for a method outside the list",
       "OPTIONS",
       "/query",
       "Origin: o\r\nAccess-Control-Request-Method: PUT\r\n",
       204,
       "",
       {kPreflightVary},
       {}},
      {"preflight method compares case-sensitively",
       "OPTIONS",
       "/query",
       "Origin: o\r\nAccess-Control-Request-Method: post\r\n",
       204,
       "",
       {kPreflightVary},
       {}},
      {"preflight without origin",
       "OPTIONS",
       "/query",
       "Access-Control-Request-Method: POST\r\n",
       204,
       "",
       {kPreflightVary},
       {}},
      {"OPTIONS without a requested method is no preflight",
       "OPTIONS",
       "/query",
       "Origin: o\r\n",
       200,
       "query",
       {"Origin"},
       kAllowed},
      {"GET with origin", "GET", "/query", "Origin: o\r\n", 200, "query", {"Origin"}, kAllowed},
      {"HEAD with origin", "HEAD", "/", "Origin: o\r\n", 200, "", {"Origin"}, kAllowed},
      {"POST with origin to a missing route",
       "POST",
       "/nothing",
       "Origin: o\r\n",
       404,
       "404 page not found\n",
       {"Origin"},
       kAllowed},
      {"DELETE with origin", "DELETE", "/", "Origin: o\r\n", 200, "playground", {"Origin"}, {}},
      {"GET without origin", "GET", "/query", "", 200, "query", {"Origin"}, {}},
      {"unknown method with origin", "FOO", "/query", "Origin: o\r\n", 405, "", {"Origin"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = Send(c.method, c.target, c.headers);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->Values("Vary"), c.vary);
    // Collects every Access-Control header in the order received, so an unexpected one fails the
    // comparison just as a missing one does.
    std::vector<std::pair<std::string, std::string>> cors;
    for (const auto& [name, value] : reply->headers) {
      if (name.starts_with("Access-Control-")) cors.emplace_back(name, value);
    }
    EXPECT_EQ(cors, c.cors);
  }
}

// Direct router tests for the matching rules that the service's routes do not exercise.
Handler Named(std::string name) {
  return [name](Request& req, Response& res) {
    res.body = name;
    for (const auto& [k, v] : req.params) res.body += " " + k + "=" + v;
  };
}

// Calls Serve without a server. Both paths are set to the same text, and without a "%" in it
// RoutingPath returns `path`; a test of escapes would have to set them separately.
Response Route(const Router& r, std::string method, std::string path) {
  Request req;
  req.method = std::move(method);
  req.raw_path = path;
  req.path = path;
  Response res;
  r.Serve(req, res);
  return res;
}

TEST(RouterTest, LiteralBeatsParameterAndMethodSearchBacktracks) {
  Router r;
  r.Handle(method::kGet, "/a/{x}", Named("param"));
  r.Handle(method::kPost, "/a/b", Named("literal"));
  r.Handle(method::kGet, "/a/b/c", Named("deep"));
  r.Handle(method::kGet, "/{x}/b/{y}", Named("other"));
  EXPECT_EQ(Route(r, "POST", "/a/b").body, "literal");
  // The literal "b" fits but serves only POST, so the search goes on to {x}.
  EXPECT_EQ(Route(r, "GET", "/a/b").body, "param x=b");
  // Both "/a/b" and "/a/{x}" fit the path and neither serves DELETE, which makes it 405 rather
  // than 404.
  EXPECT_EQ(Route(r, "DELETE", "/a/b").status, 405);
  EXPECT_EQ(Route(r, "GET", "/a/b/c").body, "deep");
  // Both branches below the literal "a" fail, the second after storing "b" as value 0. Back at the
  // root, {x} overwrites that slot with "a", then "b" matches and {y} takes "d" as value 1.
  EXPECT_EQ(Route(r, "GET", "/a/b/d").body, "other x=a y=d");
  // An empty last segment is no parameter value, and the node for "/a" ends no route, so neither
  // path counts as matched.
  EXPECT_EQ(Route(r, "GET", "/a/").status, 404);
  EXPECT_EQ(Route(r, "GET", "/a").status, 404);
}

TEST(RouterTest, TrailingSlashAndRootAreOwnRoutes) {
  Router r;
  r.Handle(method::kGet, "/", Named("root"));
  r.Handle(method::kGet, "/x/", Named("x slash"));
  EXPECT_EQ(Route(r, "GET", "/").body, "root");
  EXPECT_EQ(Route(r, "GET", "/x/").body, "x slash");
  // The node "x" exists as a step towards "/x/" but has no methods of its own.
  EXPECT_EQ(Route(r, "GET", "/x").status, 404);
  EXPECT_EQ(Route(r, "GET", "").status, 404);
  // OPTIONS is a known method, so this gets past the method check and fails on the missing leading
  // "/".
  EXPECT_EQ(Route(r, "OPTIONS", "*").status, 404);
}

TEST(RouterTest, LaterRegistrationReplacesOnlyItsMethods) {
  Router r;
  r.Handle(method::kGet | method::kPost, "/q", Named("first"));
  // Only the POST slot is overwritten; the GET slot keeps its copy of the first handler.
  r.Handle(method::kPost, "/q", Named("second"));
  EXPECT_EQ(Route(r, "GET", "/q").body, "first");
  EXPECT_EQ(Route(r, "POST", "/q").body, "second");
}

TEST(RouterTest, RejectsBadPatterns) {
  Router r;
  r.Handle(method::kGet, "/a/{x}", Named("a"));
  // "/a/{x}{y}" starts and ends with braces, so it is taken for a parameter named "x}{y" and
  // refused for the braces inside the name.
  for (std::string_view p : {"", "a", "/a/{}", "/a/x{y}", "/a/{x}{y}", "/a/{x}/{x}"}) {
    EXPECT_THROW(r.Handle(method::kGet, p, Named("bad")), std::invalid_argument) << p;
  }
  // The methods differ, but one node keeps one list of names, so {y} clashes with the earlier {x}.
  EXPECT_THROW(r.Handle(method::kPost, "/a/{y}", Named("renamed")), std::invalid_argument);
  EXPECT_THROW(r.Handle(0, "/b", Named("none")), std::invalid_argument);
}

TEST(RouterTest, MethodBits) {
  EXPECT_EQ(MethodBit("GET"), method::kGet);
  EXPECT_EQ(MethodBit("TRACE"), method::kTrace);
  EXPECT_EQ(MethodBit("get"), 0);
  // Shows that the whole name is compared, not a prefix.
  EXPECT_EQ(MethodBit("GETX"), 0);
  EXPECT_EQ(MethodBit(""), 0);
}

TEST(ChainTest, FirstMiddlewareIsOutermost) {
  // Each middleware writes before and after the inner call, so the body records the order on the
  // way in and on the way out.
  auto tag = [](std::string t) -> Middleware {
    return [t](Handler next) -> Handler {
      return [t, next](Request& req, Response& res) {
        res.body += t + ">";
        next(req, res);
        res.body += "<" + t;
      };
    };
  };
  Handler h = Chain({tag("a"), tag("b")}, [](Request&, Response& res) { res.body += "h"; });
  Request req;
  Response res;
  h(req, res);
  EXPECT_EQ(res.body, "a>b>h<b<a");
  // With no middleware the handler comes back unwrapped. It assigns the body instead of appending,
  // which replaces the text left in `res` by the first call.
  Handler bare = Chain({}, [](Request&, Response& res) { res.body = "h"; });
  bare(req, res);
  EXPECT_EQ(res.body, "h");
}

}  // namespace
}  // namespace att::http
