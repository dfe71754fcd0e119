/*
 * Tests the CORS filter and the capitalisation of header names. Each filter case runs one request
 * through a freshly built middleware around a stub handler, then looks at the response and at
 * whether the stub was reached. The cases cover the defaults, each optional setting, and an Origin
 * header that is present but empty.
 */
#include "pkg/http/cors.h"

#include <gtest/gtest.h>

namespace att::http {
namespace {

TEST(CanonicalHeaderNameTest, UpperAfterHyphenLowerElsewhere) {
  // A hyphen raises the next character only if it is a letter, so "x-1a" keeps its small "a"; an
  // underscore does not count as a hyphen.
  const std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"},
      {"AUTHORIZATION", "Authorization"},
      {"x-CUSTOM-hEader", "X-Custom-Header"},
      {"x--a", "X--A"},
      {"-a", "-A"},
      {"a_b", "A_b"},
      {"", ""},
      {"x-1a", "X-1a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

struct Outcome {
  bool next_called = false;
  Response res;
};

// The stub writes to `out` by reference, which holds because the handler is called before this
// function returns. Its body "next" tells a passed-on request from one the filter answered.
Outcome Filter(const CorsOptions& options, std::string method, Headers headers) {
  Outcome out;
  Handler h = CorsFilter(options)([&](Request&, Response& res) {
    out.next_called = true;
    res.body = "next";
  });
  Request req;
  req.method = std::move(method);
  req.headers = std::move(headers);
  h(req, out.res);
  return out;
}

// The smallest request headers that count as a cross-origin preflight when sent with OPTIONS.
Headers Preflight(std::string_view method) {
  Headers h;
  h.Set("Origin", "http://o");
  h.Set("Access-Control-Request-Method", method);
  return h;
}

TEST(CorsFilterTest, DefaultsAreTheConventionalOnes) {
  // HEAD is used because it is on the default list, though no method was configured.
  Outcome pre = Filter({}, "OPTIONS", Preflight("HEAD"));
  EXPECT_FALSE(pre.next_called);
  EXPECT_EQ(pre.res.status, 204);
  EXPECT_EQ(pre.res.body, "");
  EXPECT_EQ(pre.res.headers.Get("Access-Control-Allow-Methods"), "HEAD");
  EXPECT_FALSE(pre.res.headers.Has("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(pre.res.headers.Has("Access-Control-Max-Age"));

  Headers origin;
  origin.Set("Origin", "http://o");
  Outcome get = Filter({}, "POST", origin);
  EXPECT_TRUE(get.next_called);
  EXPECT_EQ(get.res.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(get.res.headers.Has("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(get.res.headers.Has("Access-Control-Expose-Headers"));
}

TEST(CorsFilterTest, OptionalSettings) {
  CorsOptions o;
  o.allowed_methods = {"PUT"};
  o.allow_credentials = true;
  o.exposed_headers = {"x-trace-id", "etag"};
  o.max_age = 600;
  o.options_success_status = 200;

  Outcome put = Filter(o, "OPTIONS", Preflight("PUT"));
  EXPECT_EQ(put.res.status, 200);
  EXPECT_EQ(put.res.headers.Get("Access-Control-Allow-Methods"), "PUT");
  EXPECT_EQ(put.res.headers.Get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(put.res.headers.Get("Access-Control-Allow-Credentials"), "true");
  // The configured list replaces the default one.
  EXPECT_FALSE(
      Filter(o, "OPTIONS", Preflight("GET")).res.headers.Has("Access-Control-Allow-Origin"));

  Headers origin;
  origin.Set("Origin", "http://o");
  Outcome actual = Filter(o, "PUT", origin);
  // Configured as "x-trace-id" and "etag", so this checks both the capitalisation and the joining.
  EXPECT_EQ(actual.res.headers.Get("Access-Control-Expose-Headers"), "X-Trace-Id, Etag");
  EXPECT_EQ(actual.res.headers.Get("Access-Control-Allow-Origin"), "*");
  // GET lost its permission when the list became PUT alone.
  EXPECT_FALSE(Filter(o, "GET", origin).res.headers.Has("Access-Control-Allow-Origin"));

  o.options_passthrough = true;
  Outcome passed = Filter(o, "OPTIONS", Preflight("PUT"));
  EXPECT_TRUE(passed.next_called);
  EXPECT_EQ(passed.res.body, "next");
  // Passing the preflight on must not cost it the headers already set.
  EXPECT_EQ(passed.res.headers.Get("Access-Control-Allow-Methods"), "PUT");
}

TEST(CorsFilterTest, EmptyOriginCountsAsAbsent) {
  Headers h;
  h.Set("Origin", "");
  Outcome out = Filter({}, "GET", h);
  EXPECT_FALSE(out.res.headers.Has("Access-Control-Allow-Origin"));
  // Vary is still sent, since the answer would differ if an origin were given.
  EXPECT_EQ(out.res.headers.Get("Vary"), "Origin");
}

}  // namespace
}  // namespace att::http
