// Request authentication through real HTTP requests: the log entries each kind of
// "Authorization" header produces, and that the request is served all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/services/svc_support.h"
#include "tests/support/wall_clock.h"

namespace att::e2e::svc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The algorithm named here is the one the correctly signed tokens use, so the cases below differ
// in claims, key or header form and not in the JWT header.
constexpr char kHeader[] = R"({"alg":"HS256","typ":"JWT"})";
// __typename is answered from the schema alone, so the reply is the same whatever the header holds
// and needs no rows in the database.
constexpr char kTypename[] = R"({"query":"{ __typename }"})";
constexpr char kTypenameAnswer[] = R"({"data":{"__typename":"Query"}})";
// A JWT has three parts separated by dots. Text without that shape, such as "abc", is reported
// with this entry.
constexpr char kSegments[] = "parse token 2: token contains an invalid number of segments";

// Carries both claims and an expiry an hour ahead of the wall clock. It is built on call, so the
// expiry is relative to the running test and not a fixed date that would pass.
std::string ValidToken() {
  return SignJwt(kHeader,
                 R"({"M_StaffEmail":"ani@example.com","M_StaffIDGoogleSignIn":"g-ani","exp":)" +
                     std::to_string(testclock::WallSeconds() + 3600) + "}",
                 kSecret);
}

class AuthTest : public ServiceTest {};

// Every case must get the same 200 answer; the log alone tells them apart. The comparison is
// exact, so an additional entry fails a case just as a missing one does.
TEST_F(AuthTest, HeadersAndTheirLogEntries) {
  struct Case {
    const char* name;
    std::optional<std::string> header;  // nullopt: no Authorization header
    // Expected entries in order; an empty list means the request must log nothing.
    std::vector<std::string> log;
  };
  // Shared by the cases that vary the scheme or the spacing, so a failure there comes from the
  // form of the header and not from the token.
  const std::string valid = ValidToken();
  // Signed correctly and not expired, so the absent e-mail claim is the one thing wrong with it.
  const std::string no_email = SignJwt(kHeader,
                                       R"({"M_StaffIDGoogleSignIn":"g-ani","exp":)" +
                                           std::to_string(testclock::WallSeconds() + 3600) + "}",
                                       kSecret);
  // Has no expiry, which another case shows to be accepted, so the numeric e-mail is what gets it
  // rejected.
  const std::string number_claim =
      SignJwt(kHeader, R"({"M_StaffEmail":7,"M_StaffIDGoogleSignIn":"g-ani"})", kSecret);
  // The claims are complete and of the right type; only the signing key differs from kSecret.
  const std::string wrong_key =
      SignJwt(kHeader, R"({"M_StaffEmail":"a","M_StaffIDGoogleSignIn":"g"})", "another key");
  // Two cases share exp 1000, a moment in 1970, and differ in the key. With the wrong key the
  // signature is reported and the expiry is not; with the right key the token is reported as
  // expired. The tokens with a missing or mistyped claim expect a single entry, because the
  // parsing itself succeeds and the claims are rejected afterwards.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, {}},
      {"empty header", "", {}},
      {"valid bearer token", "Bearer " + valid, {}},
      {"token without expiry",
       "Bearer " + SignJwt(kHeader, R"({"M_StaffEmail":"a","M_StaffIDGoogleSignIn":"g"})", kSecret),
       {}},
      {"lower-case scheme", "bearer " + valid, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"two blanks", "Bearer  " + valid, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"three words", "Bearer " + valid + " extra", {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"another scheme", "Basic " + valid, {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"scheme alone", "Bearer", {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"not a token", "Bearer abc", {kSegments, "ParseToken: TOKEN_INVALID"}},
      {"signed with another key",
       "Bearer " + wrong_key,
       {"parse token 2: signature is invalid", "ParseToken: TOKEN_INVALID"}},
      {"expired and signed with another key",
       "Bearer " + SignJwt(kHeader,
                           R"({"M_StaffEmail":"a","M_StaffIDGoogleSignIn":"g","exp":1000})",
                           "another key"),
       {"parse token 2: signature is invalid", "ParseToken: TOKEN_INVALID"}},
      {"correctly signed, expired",
       "Bearer " + SignJwt(kHeader,
                           R"({"M_StaffEmail":"a","M_StaffIDGoogleSignIn":"g","exp":1000})",
                           kSecret),
       {"parse token 1: Token is expired", "ParseToken: TOKEN_EXPIRED"}},
      {"correctly signed, no e-mail claim", "Bearer " + no_email, {"ParseToken: TOKEN_INVALID"}},
      {"correctly signed, claim not a string",
       "Bearer " + number_claim,
       {"ParseToken: TOKEN_INVALID"}},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    // A null option sends no header at all, while an empty string sends the header with an empty
    // value; the table covers both.
    if (c.header) headers.emplace_back("Authorization", *c.header);
    // Marks the log before each request so that entries of earlier cases are not counted for this
    // one.
    Mark();
    HttpResponse r = Post(kTypename, headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kTypenameAnswer);
    EXPECT_EQ(NewLog(), c.log);
  }
}

// A token that login issued under a negative lifetime has expired when it arrives.
TEST_F(AuthTest, ExpiredTokenFromLoginIsLoggedAsExpiredAndTheRequestIsServed) {
  // One company and one staff member, so the later query for the token without a WHERE clause can
  // find just that member's row.
  db().Exec(
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, "
      "M_CompanyLongitude, M_CompanyMaxDistance) VALUES ('C1', 'PT Satu', '0', '0', 10);"
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, "
      "M_StaffM_CompanyID) VALUES ('S1', 'N1', 'Ani', 'ani@example.com', 'C1')");
  // With a negative lifetime the expiry lies in the past from the moment of issue, so the test
  // needs no sleep.
  StartServer({{"tokenExpiration", "-5"}});
  HttpResponse login =
      Gql("mutation { loginAttendance(email: \"ani@example.com\", id_google_sign_in: \"g\") "
          "{ staff_id } }");
  ASSERT_EQ(login.body, R"({"data":{"loginAttendance":{"staff_id":"S1"}}})");
  // The login query asks for staff_id alone, so the token is read from the row where login stored
  // it.
  std::optional<std::string> token = db().QueryValue("SELECT M_StaffToken FROM m_staff");
  ASSERT_TRUE(token);

  // Set after the login so that the entries checked below belong to the request with the expired
  // token.
  Mark();
  HttpResponse r = Post(kTypename, {{"Authorization", "Bearer " + *token}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kTypenameAnswer);
  EXPECT_THAT(NewLog(),
              ElementsAre("parse token 1: Token is expired", "ParseToken: TOKEN_EXPIRED"));
}

// The bad token makes authentication visible in the log, and the 204 with CORS headers shows that
// the preflight is still answered. Both must hold for the same request.
TEST_F(AuthTest, PreflightWithATokenIsAuthenticatedBeforeCorsAnswersIt) {
  StartServer();
  HttpResponse r = Request(port(), "OPTIONS", "/query",
                           {{"Origin", "http://app.example"},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "content-type,authorization"},
                            {"Authorization", "Bearer not-a-token"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_THAT(NewLog(), ElementsAre(kSegments, "ParseToken: TOKEN_INVALID"));

  // A valid token on a preflight logs nothing.
  Mark();
  // Repeats the preflight with a good token, to show that the entries above came from the token
  // and not from the OPTIONS method.
  r = Request(port(), "OPTIONS", "/query",
              {{"Origin", "http://app.example"},
               {"Access-Control-Request-Method", "POST"},
               {"Authorization", "Bearer " + ValidToken()}});
  EXPECT_EQ(r.status, 204);
  EXPECT_THAT(NewLog(), IsEmpty());
}

// Only the first "Authorization" header counts.
TEST_F(AuthTest, FirstOfTwoHeadersCounts) {
  StartServer();
  HttpResponse r =
      Post(kTypename, {{"Authorization", "Basic x"}, {"Authorization", "Bearer " + ValidToken()}});
  EXPECT_EQ(r.body, kTypenameAnswer);
  EXPECT_THAT(NewLog(), ElementsAre(kSegments, "ParseToken: TOKEN_INVALID"));
  Mark();
  // In this order the valid token comes first, so the malformed second header must leave no trace
  // in the log.
  r = Post(kTypename, {{"Authorization", "Bearer " + ValidToken()}, {"Authorization", "Basic x"}});
  EXPECT_EQ(r.body, kTypenameAnswer);
  EXPECT_THAT(NewLog(), IsEmpty());
}

// Authentication runs before routing, so also requests that end in 404 or 405 log.
TEST_F(AuthTest, UnroutedRequestsAreAuthenticatedToo) {
  StartServer();
  // No route matches this path. The header is malformed on purpose, since a valid one logs nothing
  // and could not show that authentication ran.
  HttpResponse r = Request(port(), "GET", "/nothing", {{"Authorization", "Basic x"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_THAT(NewLog(), ElementsAre(kSegments, "ParseToken: TOKEN_INVALID"));
  Mark();
  // Here the path is known but the method is not allowed, so 405 is expected and not 404; the
  // image does not have to exist for that.
  r = Request(port(), "POST", "/img/clockin/202401/a.jpg", {{"Authorization", "Basic x"}});
  EXPECT_EQ(r.status, 405);
  EXPECT_THAT(NewLog(), ElementsAre(kSegments, "ParseToken: TOKEN_INVALID"));
}

}  // namespace
}  // namespace att::e2e::svc
