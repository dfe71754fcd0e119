/*
 * Sends requests through a middleware, router and route wrappers wired as a server would wire
 * them, then checks the exposition text for the expected counts. The fixture's routes cover a
 * plain answer, a handler that throws and a WebSocket upgrade, while unrouted requests come from
 * the router's own answers. A separate test runs the listener's handler alone and compares whole
 * bodies.
 */
#include "pkg/metrics/http.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "pkg/http/router.h"
#include "pkg/http/upgrade.h"

namespace att::metrics {
namespace {

class HttpMetricsTest : public ::testing::Test {
 protected:
  HttpMetricsTest() : metrics_(reg_) {
    router_.Handle(
        http::method::kGet, "/img/{a}",
        metrics_.Route("/img/{a}", [](http::Request&, http::Response& res) { res.status = 200; }));
    router_.Handle(http::method::kAll, "/boom",
                   metrics_.Route("/boom", [](http::Request&, http::Response&) {
                     throw std::runtime_error("boom");
                   }));
    // Leaves the status alone and only sets upgrade to a non-empty function, which is what makes
    // the middleware record 101.
    router_.Handle(http::method::kAll, "/ws",
                   metrics_.Route("/ws", [](http::Request&, http::Response& res) {
                     res.upgrade = [](std::unique_ptr<http::UpgradedConnection>) {};
                   }));
    chain_ = http::Chain({metrics_.Middleware()}, router_.AsHandler());
  }

  int Serve(std::string method, std::string path) {
    http::Request req;
    req.method = std::move(method);
    req.path = req.raw_path = req.target = std::move(path);
    http::Response res;
    chain_(req, res);
    return res.status;
  }

  std::string Text() { return reg_.Expose(); }
  // The added line feed pins the end of the value, so an expected count of 2 does not match 20.
  bool Has(const std::string& line) { return Text().find(line + "\n") != std::string::npos; }

  // The order of these members matters: metrics_ is built from reg_, and the handlers in router_
  // and chain_ point into metrics_, so they must be destroyed before it.
  Registry reg_;
  HttpMetrics metrics_;
  http::Router router_;
  http::Handler chain_;
};

TEST_F(HttpMetricsTest, CountsByRoutePatternAndStatus) {
  Serve("GET", "/img/x");
  Serve("GET", "/img/y");
  Serve("GET", "/unknown/path/from/client");
  Serve("POST", "/img/x");  // 405 from the router
  Serve("GET", "/ws");
  // The middleware records 500 and throws the same exception on, so it arrives here although the
  // request was counted.
  EXPECT_THROW(Serve("GET", "/boom"), std::runtime_error);
  EXPECT_TRUE(Has("att_http_requests_total{route=\"/img/{a}\",code=\"200\"} 2")) << Text();
  EXPECT_TRUE(Has("att_http_requests_total{route=\"none\",code=\"404\"} 1")) << Text();
  EXPECT_TRUE(Has("att_http_requests_total{route=\"none\",code=\"405\"} 1")) << Text();
  EXPECT_TRUE(Has("att_http_requests_total{route=\"/ws\",code=\"101\"} 1")) << Text();
  EXPECT_TRUE(Has("att_http_requests_total{route=\"/boom\",code=\"500\"} 1")) << Text();
  EXPECT_TRUE(Has("att_http_request_duration_seconds_count{route=\"/img/{a}\"} 2")) << Text();
  // Durations carry no code label, so the 404 and the 405 add up to 2 under "none".
  EXPECT_TRUE(Has("att_http_request_duration_seconds_count{route=\"none\"} 2")) << Text();
  // The client's path never becomes a label.
  EXPECT_EQ(Text().find("unknown"), std::string::npos);
}

TEST(MetricsHandlerTest, ServesOnlyMetrics) {
  Registry reg;
  // Asking for the child with no label values creates it; without that the exposition would hold
  // only the two header lines.
  reg.AddGauge("g", "G.").With({}).Set(1);
  http::Handler h = MetricsHandler(reg);
  struct Case {
    std::string method, path;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"GET", "/metrics", 200},
                                         {"HEAD", "/metrics", 200},
                                         {"POST", "/metrics", 404},
                                         {"GET", "/", 404},
                                         {"GET", "/metrics/", 404}}) {
    http::Request req;
    req.method = c.method;
    req.path = c.path;
    http::Response res;
    h(req, res);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res.headers.Get("Content-Type"), kContentType);
      EXPECT_EQ(res.body, "# HELP g G.\n# TYPE g gauge\ng 1\n");
    } else {
      EXPECT_EQ(res.body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace att::metrics
