#include "pkg/http/request_target.h"

#include <gtest/gtest.h>

#include <string_view>

namespace att::http::server_internal {
namespace {

// Each form of request-target, and the targets the server refuses with 400.
TEST(RequestTargetTest, SplitsAndDecodesEachForm) {
  struct Case {
    std::string_view method, target;
    bool ok;
    std::string_view raw_path, raw_query, path;
  };
  const Case cases[] = {
      {"GET", "/a%20b/c?x=1&y=%20", true, "/a%20b/c", "x=1&y=%20", "/a b/c"},
      {"GET", "/q?", true, "/q", "", "/q"},
      {"GET", "/?a?b", true, "/", "a?b", "/"},
      {"GET", "/p+q", true, "/p+q", "", "/p+q"},
      {"GET", "/a%2Fb/%41", true, "/a%2Fb/%41", "", "/a/b/A"},
      {"OPTIONS", "*", true, "*", "", "*"},
      {"CONNECT", "example.com:443", true, "", "", ""},
      {"GET", "http://example.com/a%2Fb?z", true, "/a%2Fb", "z", "/a/b"},
      {"GET", "http://example.com", true, "/", "", "/"},
      {"GET", "/a?x=%zz", true, "/a", "x=%zz", "/a"},
      // No usable path, or a bad escape in it (a bad one in the query is the handler's).
      {"CONNECT", "example.com/x", false, "", "", ""},
      {"GET", "a/b", false, "", "", ""},
      {"GET", "", false, "", "", ""},
      {"GET", "/a%zz", false, "", "", ""},
      {"GET", "/a%2", false, "", "", ""},
      {"GET", "http://example.com/%g0", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    Request req;
    req.method = c.method;
    req.target = c.target;
    ASSERT_EQ(ReadTarget(req), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(req.raw_path, c.raw_path);
    EXPECT_EQ(req.raw_query, c.raw_query);
    EXPECT_EQ(req.path, c.path);
  }
}

}  // namespace
}  // namespace att::http::server_internal
