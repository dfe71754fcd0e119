/*
 * Drives Middleware with hand-built requests and checks what the next handler finds through
 * ForContext. The fixture puts a signing key into the process-wide settings, so that tokens from
 * jwt::GenerateToken and from Signed are checked against the same key. Run sends the headers
 * through and hands back the record, while log::Capture shows what was logged: nothing for a good
 * or absent header, fixed lines for a bad one. The last test builds its request itself to look at
 * the context chain: inheritance, key identity and cancellation.
 */
#include "pkg/auth/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "pkg/config/config.h"
#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"
#include "tests/support/codec.h"

namespace att::auth {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A correctly signed HS256 token with the given claims.
std::string Signed(std::string_view claims) {
  // The key must equal the secretkey of SetUp; otherwise the missing-claim case would fail on its
  // signature instead of on its claims.
  return e2e::SignJwt(R"({"alg":"HS256","typ":"JWT"})", claims, "s3cret");
}

class MiddlewareTest : public ::testing::Test {
 protected:
  void SetUp() override { config::SetForTesting("secretkey: s3cret\ntokenExpiration: 60\n"); }
  // The settings are shared by the whole process, so an empty mapping clears them for the tests
  // that follow.
  void TearDown() override { config::SetForTesting("{}"); }

  // Runs one request with the given Authorization headers through the middleware and
  // returns what the next handler saw.
  const AuthRequest* Run(const std::vector<std::string>& authorization) {
    http::Request req;
    for (const auto& value : authorization) req.headers.Add("Authorization", value);
    http::Response res;
    bool called = false;
    Middleware([&](http::Request& r, http::Response& out) {
      called = true;
      // Run returns a bare pointer into this context. Keeping the context in the fixture keeps the
      // record alive after req is gone; the next Run replaces it.
      seen_ = r.context;
      // An unusual status, so that finding it in res proves the handler got the same response
      // object and nothing overwrote it afterwards.
      out.status = 299;
    })(req, res);
    EXPECT_TRUE(called);
    EXPECT_EQ(res.status, 299);  // never answers itself
    return ForContext(seen_);
  }

  ContextPtr seen_;
};

TEST_F(MiddlewareTest, VerifiedTokenFillsTheRecordSilently) {
  const std::string token = jwt::GenerateToken("ani@example.com", "g-1").token;
  log::Capture cap;
  const AuthRequest* auth = Run({"Bearer " + token});
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->isAuthenticated);
  EXPECT_EQ(auth->email, "ani@example.com");
  EXPECT_EQ(auth->id_google_sign_in, "g-1");
  EXPECT_THAT(cap.Lines(), IsEmpty());
}

TEST_F(MiddlewareTest, NoHeaderGivesAnEmptyRecordAndNoLog) {
  log::Capture cap;
  const AuthRequest* auth = Run({});
  // Without a header there is still a record, so a null result would mean the middleware was not
  // passed at all.
  ASSERT_NE(auth, nullptr);
  EXPECT_FALSE(auth->isAuthenticated);
  EXPECT_EQ(auth->email, "");
  EXPECT_THAT(cap.Lines(), IsEmpty());
}

// `token` with one signature character changed. A middle one: the last character of the
// signature carries unused bits, which a change there may leave the same.
std::string Forged(std::string token) {
  char& c = token[token.size() - 10];
  // Picks a letter that differs from the present one, and both are valid in base64url, so the
  // signature still decodes but no longer matches.
  c = c == 'A' ? 'B' : 'A';
  return token;
}

TEST_F(MiddlewareTest, BadHeadersAreLoggedAndLeaveTheRecordEmpty) {
  const std::string token = jwt::GenerateToken("ani@example.com", "g-1").token;
  // With the clock at one hour past the epoch, the token's lifetime ended decades ago. The clock
  // must be reset before the cases run, or the token would still count as valid.
  jwt::SetNowForTesting(
      [] { return std::chrono::system_clock::time_point(std::chrono::hours(1)); });
  const std::string expired = jwt::GenerateToken("ani@example.com", "g-1").token;
  jwt::SetNowForTesting(nullptr);
  // Logged for the empty token, which is what a header not of the exact form "Bearer <token>" is
  // reduced to.
  const std::string kSegments = "parse token 2: token contains an invalid number of segments";
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lower-case scheme", {"bearer " + token}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"two blanks", {"Bearer  " + token}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"third word", {"Bearer " + token + " extra"}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"other scheme", {"Basic YTpi"}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"scheme only", {"Bearer"}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"empty token", {"Bearer "}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"tab instead of blank", {"Bearer\t" + token}, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"expired",
       {"Bearer " + expired},
       {"parse token 1: Token is expired", "ParseToken: TOKEN_EXPIRED"}},
      {"forged",
       {"Bearer " + Forged(token)},
       {"parse token 2: signature is invalid", "ParseToken: TOKEN_INVALID"}},
      {"missing claim",
       {"Bearer " + Signed(R"({"M_StaffEmail":"a@b"})")},
       {"ParseToken: TOKEN_INVALID"}},
      // Only the first header counts.
      {"second header ignored",
       {"Basic x", "Bearer " + token},
       {kSegments, "ParseToken: TOKEN_INVALID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the lines compared are those of this request alone.
    log::Capture cap;
    const AuthRequest* auth = Run(c.headers);
    ASSERT_NE(auth, nullptr);
    EXPECT_FALSE(auth->isAuthenticated);
    EXPECT_EQ(auth->email, "");
    EXPECT_EQ(auth->id_google_sign_in, "");
    EXPECT_EQ(cap.Lines(), c.lines);
  }
}

TEST_F(MiddlewareTest, RecordHangsOffAChildOfTheRequestContext) {
  static const ContextKey other{"other"};
  // Has the same name as userCtxKey but is another object, so a lookup by name would wrongly find
  // the record.
  static const ContextKey same_name{"user"};
  http::Request req;
  std::function<void()> cancel;
  req.context = Context::WithCancel(
      Context::WithValue(Context::Background(), &other, std::make_shared<int>(7)), &cancel);
  // Middleware overwrites req.context with the child, so the parent has to be kept here for the
  // comparisons.
  const ContextPtr parent = req.context;
  http::Response res;
  ContextPtr seen;
  Middleware([&](http::Request& r, http::Response&) { seen = r.context; })(req, res);
  ASSERT_NE(seen, parent);
  EXPECT_EQ(*seen->ValueAs<int>(&other), 7);    // inherited
  EXPECT_EQ(seen->Value(&same_name), nullptr);  // keys compare by identity
  EXPECT_NE(ForContext(seen), nullptr);
  EXPECT_EQ(ForContext(parent), nullptr);  // the parent is unchanged
  cancel();
  EXPECT_TRUE(seen->Done());  // still tied to the connection
}

}  // namespace
}  // namespace att::auth
