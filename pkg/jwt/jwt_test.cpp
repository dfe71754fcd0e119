/*
 * Tests GenerateToken and ParseToken against exact token bytes, exact log lines and a clock the
 * tests set. The JwtTest fixture gives each test a known secret, a lifetime of 60 minutes and the
 * time 10:00:00.700, and captures the log. Tokens that GenerateToken would not make are put
 * together by Sign, which computes its MAC with OpenSSL's one-shot HMAC rather than the code under
 * test. Two tables then run many such tokens through ParseToken, one for refusals and one for
 * acceptances.
 */
#include "pkg/jwt/jwt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "lib/graphql/text/base64.h"
#include "pkg/config/config.h"
#include "pkg/jwt/codec.h"
#include "pkg/log/log.h"

namespace att::jwt {
namespace {

using internal::Base64UrlDecode;

// Encodes as the tokens themselves do: URL alphabet, no "=".
std::string Base64UrlEncode(std::string_view bytes) {
  return text::Base64Encode(bytes, text::Base64Alphabet::kUrl, /*pad=*/false);
}
using testing::ElementsAre;
using testing::IsEmpty;

// 2024-03-05 10:00:00 UTC.
constexpr int64_t kTen = 1709632800;
// The header segment GenerateToken puts first, written out here on its own so that it does not
// depend on the code under test.
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// The time FakeNow reports, in milliseconds so that tests can place the clock inside a second. It
// outlives each test, so SetUp sets it again.
std::atomic<int64_t> fake_now_ms{kTen * 1000};

// Has the plain function type SetNowForTesting takes. It cannot capture anything, which is why the
// time sits in a global.
std::chrono::system_clock::time_point FakeNow() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(fake_now_ms.load()));
}

void SetNow(int64_t seconds, int64_t millis = 0) { fake_now_ms = seconds * 1000 + millis; }

// Returns the raw MAC bytes. The digest is a parameter so that a token can be signed correctly
// with SHA-512 and still be refused for its "alg".
std::string Mac(std::string_view input, std::string_view key, const EVP_MD* md = EVP_sha256()) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

// Signs any header and claims, which GenerateToken never would.
std::string Sign(std::string_view header_json, std::string_view claims_json,
                 std::string_view key = "s3cret", const EVP_MD* md = EVP_sha256()) {
  // The MAC is taken over the encoded segments and the dot between them, the same text that
  // ParseToken checks.
  std::string input = Base64UrlEncode(header_json) + "." + Base64UrlEncode(claims_json);
  return input + "." + Base64UrlEncode(Mac(input, key, md));
}

// Fills up to a multiple of four: 43 characters, the length of an encoded SHA-256 MAC, get one
// "=", while 36 get none because the outer % 4 turns 4 into 0.
std::string Padded(std::string s) { return s + std::string((4 - s.size() % 4) % 4, '='); }

// The text passed in is placed before the closing brace, so it must bring its own leading comma,
// or be empty. The default expiry is an hour after kTen.
std::string Claims(std::string_view extra = ",\"exp\":1709636400") {
  return std::string(R"({"M_StaffEmail":"budi@example.co.id","M_StaffIDGoogleSignIn":"g-42")") +
         std::string(extra) + "}";
}

constexpr std::string_view kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// Fixture for tests that need settings, clock and log under control. GenerateToken and ParseToken
// read configuration and time at every call, so a test may change either between two calls.
class JwtTest : public testing::Test {
 protected:
  void SetUp() override {
    // The environment variables take precedence over the configuration text, so values from the
    // surrounding shell would otherwise change the results.
    unsetenv("TOKENEXPIRATION");
    unsetenv("SECRETKEY");
    config::SetForTesting("secretkey: s3cret\ntokenExpiration: 60\n");
    // The 700 milliseconds let the tests notice if the fraction were rounded up instead of
    // dropped.
    SetNow(kTen, 700);
    SetNowForTesting(&FakeNow);
  }
  // The clock function is global to the process, so the system clock is put back for whatever runs
  // next.
  void TearDown() override { SetNowForTesting(nullptr); }

  // Collects the log lines from the fixture's construction on; each test gets a fresh fixture and
  // so starts with none.
  log::Capture capture_;
};

// Pins the whole token: member order, lack of blanks, encoding and signature. Any change to the
// claims text changes the signature too, so the segments are also decoded one by one to show where
// a difference lies.
TEST_F(JwtTest, TokenBytesAreExact) {
  auto [token, exp, err] = GenerateToken("budi@example.co.id", "109876543210");
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(exp, kTen + 3600);  // 10:00:00.700 plus an hour, fraction dropped
  // Made independently with another HMAC/base64 implementation.
  EXPECT_EQ(token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJNX1N0YWZmRW1haWwiOiJidWRpQGV4YW1wbGUuY28uaWQiLCJNX1N0YWZmSURHb29nbGVTaWduSW4iOiIx"
            "MDk4NzY1NDMyMTAiLCJleHAiOjE3MDk2MzY0MDB9."
            "b-7NUPB08Svnr4MxCpw1oO3Vtxl98uXxJFW2Qr2qVEo");
  std::vector<std::string> segments;
  for (size_t start = 0;;) {
    size_t dot = token.find('.', start);
    // After the last dot, find gives npos and the count becomes huge; substr cuts it to the rest
    // of the string, which is the last segment.
    segments.push_back(token.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(*Base64UrlDecode(segments[0]), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(*Base64UrlDecode(segments[1]),
            R"({"M_StaffEmail":"budi@example.co.id","M_StaffIDGoogleSignIn":"109876543210",)"
            R"("exp":1709636400})");
  // An HMAC-SHA256 result is always 32 bytes long.
  EXPECT_EQ(Base64UrlDecode(segments[2])->size(), 32u);
  EXPECT_EQ(token.find('='), std::string::npos);
  EXPECT_THAT(capture_.Lines(), IsEmpty());
}

TEST_F(JwtTest, AmpersandIsEscapedAndSignedSo) {
  auto [token, exp, err] = GenerateToken("a&b@example.com", "g-1");
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJNX1N0YWZmRW1haWwiOiJhXHUwMDI2YkBleGFtcGxlLmNvbSIsIk1fU3RhZmZJREdvb2dsZVNpZ25JbiI6Im"
            "ctMSIsImV4cCI6MTcwOTYzNjQwMH0."
            "hSslWMVb02MWrId5tBdqXeEKMEBefGidbObxraiXyZw");
  auto parsed = ParseToken(token);
  EXPECT_EQ(parsed.err, std::nullopt);
  EXPECT_EQ(parsed.email, "a&b@example.com");
}

// The claims hold no random part and only whole seconds, so 1 ms and 999 ms into the same second
// give equal tokens, and the next second gives a different one.
TEST_F(JwtTest, SameSecondGivesTheSameToken) {
  SetNow(kTen, 1);
  std::string first = GenerateToken("budi@example.co.id", "g-42").token;
  SetNow(kTen, 999);
  EXPECT_EQ(GenerateToken("budi@example.co.id", "g-42").token, first);
  SetNow(kTen + 1, 0);
  EXPECT_NE(GenerateToken("budi@example.co.id", "g-42").token, first);
}

// GenerateToken takes the e-mail first, while ParsedToken lists the id first. Different values in
// the first two pairs would expose a swap.
TEST_F(JwtTest, RoundTripGivesIdFirstThenEmail) {
  for (auto [email, id] : std::vector<std::pair<std::string, std::string>>{
           {"budi@example.co.id", "109876543210"},
           {"\"quoted\" <x>&\\ \xe2\x80\xa8 \xc3\xa9", "id\nwith\tcontrol\x01"},
           {"", ""}}) {
    auto [token, exp, err] = GenerateToken(email, id);
    ASSERT_EQ(err, std::nullopt);
    auto parsed = ParseToken(token);
    ASSERT_EQ(parsed.err, std::nullopt) << token;
    EXPECT_EQ(parsed.id_google_sign_in, id);
    EXPECT_EQ(parsed.email, email);
  }
  EXPECT_THAT(capture_.Lines(), IsEmpty());
}

// The byte 0xFF cannot occur in UTF-8. The token is still made and verifies, but the e-mail comes
// back with U+FFFD, three bytes, in its place, so such a text does not round-trip unchanged.
TEST_F(JwtTest, InvalidUtf8ComesBackAsReplacementCharacters) {
  auto parsed = ParseToken(GenerateToken("a\xff@x", "g").token);
  ASSERT_EQ(parsed.err, std::nullopt);
  EXPECT_EQ(parsed.email, "a\xef\xbf\xbd@x");
}

// Changes the configuration between calls and expects the next token to follow it: -2 minutes
// gives kTen - 120, and a text that is no number counts as 0 minutes.
TEST_F(JwtTest, LifetimeIsReadAtEachCall) {
  EXPECT_EQ(GenerateToken("e", "i").exp, kTen + 3600);
  config::SetForTesting("secretkey: s3cret\n");  // no tokenExpiration: 0 minutes
  EXPECT_EQ(GenerateToken("e", "i").exp, kTen);
  config::SetForTesting("secretkey: s3cret\ntokenExpiration: -2\n");
  EXPECT_EQ(GenerateToken("e", "i").exp, kTen - 120);
  config::SetForTesting("secretkey: s3cret\ntokenExpiration: soon\n");
  EXPECT_EQ(GenerateToken("e", "i").exp, kTen);
  // The variable wins over the configuration, whose value is still "soon": 5 minutes make 300
  // seconds.
  setenv("TOKENEXPIRATION", "5", 1);
  EXPECT_EQ(GenerateToken("e", "i").exp, kTen + 300);
  unsetenv("TOKENEXPIRATION");
  // The largest int64 times 60 overflows and is clamped, and adding the current time is clamped
  // again.
  config::SetForTesting("tokenExpiration: 9223372036854775807\n");
  EXPECT_EQ(GenerateToken("e", "i").exp, INT64_MAX);  // saturates instead of wrapping
}

TEST_F(JwtTest, ExpiryBoundaryHasNoLeeway) {
  std::string token = GenerateToken("budi@example.co.id", "g-42").token;
  // 999 ms into the expiry second rounds down to exactly "exp", which is not yet past.
  SetNow(kTen + 3600, 999);  // the expiry second itself
  EXPECT_EQ(ParseToken(token).err, std::nullopt);
  EXPECT_THAT(capture_.Lines(), IsEmpty());
  // The first second after "exp". The refusal must also return empty names, although the token was
  // signed correctly.
  SetNow(kTen + 3601);
  auto parsed = ParseToken(token);
  EXPECT_EQ(parsed.err, Error("TOKEN_EXPIRED"));
  EXPECT_EQ(parsed.email, "");
  EXPECT_EQ(parsed.id_google_sign_in, "");
  EXPECT_THAT(capture_.Lines(), ElementsAre("parse token 1: Token is expired"));
}

TEST_F(JwtTest, NegativeLifetimeMakesAnExpiredToken) {
  // One minute back gives an expiry of kTen - 60, so the token is already past when it is parsed
  // in the same second.
  config::SetForTesting("secretkey: s3cret\ntokenExpiration: -1\n");
  EXPECT_EQ(ParseToken(GenerateToken("e", "i").token).err, Error("TOKEN_EXPIRED"));
}

// Both calls run on one thread, so this also shows that the cached HMAC context is keyed anew when
// the secret changes.
TEST_F(JwtTest, SecretKeyIsReadAtEachCall) {
  std::string old_token = GenerateToken("budi@example.co.id", "g-42").token;
  config::SetForTesting("secretkey: rotated\ntokenExpiration: 60\n");
  std::string new_token = GenerateToken("budi@example.co.id", "g-42").token;
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(ParseToken(new_token).err, std::nullopt);
  EXPECT_EQ(ParseToken(old_token).err, Error("TOKEN_INVALID"));
  EXPECT_THAT(capture_.Lines(), ElementsAre("parse token 2: signature is invalid"));
  // Now the environment supplies the secret, and the token signed under "rotated" no longer
  // verifies although the configuration text is unchanged.
  setenv("SECRETKEY", "from-env", 1);
  EXPECT_EQ(ParseToken(new_token).err, Error("TOKEN_INVALID"));
  unsetenv("SECRETKEY");
}

// One token ParseToken must refuse, with the code and the log it must produce. The name appears in
// failure messages, since many rows share the same code.
struct RefusalCase {
  const char* name;
  std::string token;
  const char* code;
  std::vector<std::string> log;  // exact lines; empty for none
};

// Builds the rows from one good token and its parts, so that each row differs from a valid token
// in a known way. The fixture's clock, second kTen, decides what counts as past or future.
std::vector<RefusalCase> RefusalCases() {
  const std::string good = Sign(kHs256, Claims());
  const std::string h = Base64UrlEncode(kHs256);
  const std::string c = Base64UrlEncode(Claims());
  // The signature of the good token: everything after its last dot.
  const std::string sig = good.substr(good.rfind('.') + 1);
  auto invalid = [](std::string reason) {
    return std::vector<std::string>{"parse token 2: " + reason};
  };
  // One second before kTen is enough to be expired, and ten seconds after it is enough to lie in
  // the future.
  const std::string past = ",\"exp\":" + std::to_string(kTen - 1);
  const std::string future = std::to_string(kTen + 10);
  // Rows with two faults pin the order of checks: a wrong key hides expiry, a future "iat" hides
  // it as well, and a future "nbf" hides both. The signature shortened by four characters is still
  // valid base64url, 39 characters for 29 bytes, so it is refused for its length and not for its
  // encoding. The "none" row ends in an empty signature but is refused earlier, for its algorithm.
  return {
      {"empty", "", "TOKEN_INVALID", invalid("token contains an invalid number of segments")},
      {"two_segments", h + "." + c, "TOKEN_INVALID",
       invalid("token contains an invalid number of segments")},
      {"four_segments", good + ".x", "TOKEN_INVALID",
       invalid("token contains an invalid number of segments")},
      {"header_not_base64", "e$J." + c + "." + sig, "TOKEN_INVALID",
       invalid("invalid base64url data at input byte 1")},
      {"header_not_json", Base64UrlEncode("{\"alg\"") + "." + c + "." + sig, "TOKEN_INVALID",
       invalid("json: unexpected end of input after a member name at offset 6")},
      {"header_not_object", Sign("[\"HS256\"]", Claims()), "TOKEN_INVALID",
       invalid("json: the segment is not an object")},
      {"claims_not_base64", h + ".eyJ*." + sig, "TOKEN_INVALID",
       invalid("invalid base64url data at input byte 3")},
      {"claims_not_json", Sign(kHs256, "{\"exp\":}"), "TOKEN_INVALID",
       invalid("json: unexpected '}' looking for a value at offset 7")},
      {"claims_null", Sign(kHs256, "null"), "TOKEN_INVALID",
       invalid("json: the segment is not an object")},
      {"alg_missing", Sign(R"({"typ":"JWT"})", Claims()), "TOKEN_INVALID",
       invalid("signing method (alg) is unspecified")},
      {"alg_not_text", Sign(R"({"alg":256})", Claims()), "TOKEN_INVALID",
       invalid("signing method (alg) is unspecified")},
      {"alg_hs512", Sign(R"({"alg":"HS512","typ":"JWT"})", Claims(), "s3cret", EVP_sha512()),
       "TOKEN_INVALID", invalid("signing method HS512 is not accepted")},
      {"alg_none", Base64UrlEncode(R"({"alg":"none"})") + "." + c + ".", "TOKEN_INVALID",
       invalid("signing method none is not accepted")},
      // A forged second log line inside "alg" stays inside the one reason line.
      {"alg_with_line_break",
       Sign(R"({"alg":"HS256\n2024/01/01 00:00:00 ParseToken: <nil>\"\u0001"})", Claims()),
       "TOKEN_INVALID",
       invalid(
           R"(signing method "HS256\x0a2024/01/01 00:00:00 ParseToken: <nil>\"\x01" is not accepted)")},
      {"wrong_key", Sign(kHs256, Claims(), "other"), "TOKEN_INVALID",
       invalid("signature is invalid")},
      {"signature_empty", h + "." + c + ".", "TOKEN_INVALID", invalid("signature is invalid")},
      {"signature_truncated", good.substr(0, good.size() - 4), "TOKEN_INVALID",
       invalid("signature is invalid")},
      {"signature_not_base64", h + "." + c + ".abc!", "TOKEN_INVALID",
       invalid("invalid base64url data at input byte 3")},
      {"claims_tampered", h + "." + Base64UrlEncode(Claims(",\"exp\":1809636400")) + "." + sig,
       "TOKEN_INVALID", invalid("signature is invalid")},
      {"expired", Sign(kHs256, Claims(past)), "TOKEN_EXPIRED", {"parse token 1: Token is expired"}},
      {"expired_and_wrong_key", Sign(kHs256, Claims(past), "other"), "TOKEN_INVALID",
       invalid("signature is invalid")},
      {"issued_in_future", Sign(kHs256, Claims(",\"iat\":" + future)), "TOKEN_INVALID",
       invalid("Token used before issued")},
      {"not_yet_valid", Sign(kHs256, Claims(",\"nbf\":" + future)), "TOKEN_INVALID",
       invalid("Token is not valid yet")},
      {"expired_and_issued_in_future", Sign(kHs256, Claims(past + ",\"iat\":" + future)),
       "TOKEN_INVALID", invalid("Token used before issued")},
      {"expired_and_not_yet_valid",
       Sign(kHs256, Claims(past + ",\"iat\":" + future + ",\"nbf\":" + future)), "TOKEN_INVALID",
       invalid("Token is not valid yet")},
      {"not_yet_valid_and_wrong_key", Sign(kHs256, Claims(",\"nbf\":" + future), "x"),
       "TOKEN_INVALID", invalid("signature is invalid")},
      // Correctly signed but not naming a staff member: refused without a log line.
      {"email_missing", Sign(kHs256, R"({"M_StaffIDGoogleSignIn":"g-42"})"), "TOKEN_INVALID", {}},
      {"id_missing", Sign(kHs256, R"({"M_StaffEmail":"budi@example.co.id"})"), "TOKEN_INVALID", {}},
      {"email_null",
       Sign(kHs256, R"({"M_StaffEmail":null,"M_StaffIDGoogleSignIn":"g"})"),
       "TOKEN_INVALID",
       {}},
      {"id_number",
       Sign(kHs256, R"({"M_StaffEmail":"e","M_StaffIDGoogleSignIn":42})"),
       "TOKEN_INVALID",
       {}},
      {"empty_claims", Sign(kHs256, "{}"), "TOKEN_INVALID", {}},
  };
}

TEST_F(JwtTest, RefusalTable) {
  for (const RefusalCase& c : RefusalCases()) {
    // Clears the lines of the previous row, as the log is compared whole, including rows that must
    // log nothing.
    capture_.Clear();
    ParsedToken parsed = ParseToken(c.token);
    EXPECT_EQ(parsed.err, Error(c.code)) << c.name;
    EXPECT_EQ(parsed.email, "") << c.name;
    EXPECT_EQ(parsed.id_google_sign_in, "") << c.name;
    EXPECT_EQ(capture_.Lines(), c.log) << c.name;
  }
}

// Tokens that look unusual but must be accepted, without a log line. They fix how lenient the time
// claims, the header and the encoding are.
TEST_F(JwtTest, AcceptanceTable) {
  const std::string future = std::to_string(kTen + 10);
  struct Case {
    const char* name;
    std::string token;
  };
  // A time claim that is 0, cut to 0, null or a string is ignored rather than refused, which is
  // why the string expiry five seconds in the past passes. An expiry of kTen.9 is cut to kTen and
  // holds through that second, and 1e300 is clamped to the largest int64.
  std::vector<Case> cases = {
      {"no_exp_never_expires", Sign(kHs256, Claims(""))},
      {"exp_zero_is_absent", Sign(kHs256, Claims(",\"exp\":0"))},
      {"exp_fraction_cut_to_zero", Sign(kHs256, Claims(",\"exp\":0.9"))},
      {"exp_not_a_number", Sign(kHs256, Claims(",\"exp\":\"" + std::to_string(kTen - 5) + "\""))},
      {"exp_null", Sign(kHs256, Claims(",\"exp\":null"))},
      {"exp_fraction_this_second", Sign(kHs256, Claims(",\"exp\":" + std::to_string(kTen) + ".9"))},
      {"exp_huge", Sign(kHs256, Claims(",\"exp\":1e300"))},
      {"iat_now_nbf_now", Sign(kHs256, Claims(",\"iat\":" + std::to_string(kTen) +
                                              ",\"nbf\":" + std::to_string(kTen)))},
      {"iat_zero", Sign(kHs256, Claims(",\"iat\":0,\"nbf\":\"" + future + "\""))},
      {"header_with_other_members", Sign(R"({"typ":"JWT","kid":"1","alg":"HS256"})", Claims())},
      {"blanks_in_json", Sign(" { \"alg\" : \"HS256\" } ", " " + Claims() + "\n")},
      // The signature covers the segments as they stand, padding included.
      {"padded_segments",
       [] {
         // The padding is added before signing, so the MAC covers the "=" characters. ParseToken
         // accepts this only because it verifies the segments as received.
         std::string input =
             Padded(Base64UrlEncode(kHs256)) + "." + Padded(Base64UrlEncode(Claims()));
         return input + "." + Padded(Base64UrlEncode(Mac(input, "s3cret")));
       }()},
  };
  SetNow(kTen);
  for (const Case& c : cases) {
    ParsedToken parsed = ParseToken(c.token);
    EXPECT_EQ(parsed.err, std::nullopt) << c.name;
    EXPECT_EQ(parsed.id_google_sign_in, "g-42") << c.name;
    EXPECT_EQ(parsed.email, "budi@example.co.id") << c.name;
  }
  EXPECT_THAT(capture_.Lines(), IsEmpty());
  // Without "exp" a token stays valid however late it is.
  SetNow(kTen + 100LL * 365 * 24 * 3600);
  EXPECT_EQ(ParseToken(cases[0].token).err, std::nullopt);
}

// Without a configured secret, signing uses an empty key, which must work like any other key and
// not fail or reuse an earlier one.
TEST_F(JwtTest, EmptySecretKeyStillSignsAndVerifies) {
  config::SetForTesting("tokenExpiration: 60\n");
  auto [token, exp, err] = GenerateToken("e", "i");
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(ParseToken(token).err, std::nullopt);
  // Once a secret is set, the token made under the empty key is refused. The lifetime is missing
  // from this text, but ParseToken does not read it.
  config::SetForTesting("secretkey: now-set\n");
  EXPECT_EQ(ParseToken(token).err, Error("TOKEN_INVALID"));
}

}  // namespace
}  // namespace att::jwt
