/*
 * Makes and checks HS256 tokens. GenerateToken writes the claims, appends them to a fixed header
 * and signs the joined text; ParseToken splits a token, decodes header and claims, checks the
 * algorithm, then the signature, then the times, and only then reads the two staff claims. Both
 * sign through HmacSha256, which keeps a keyed context per thread, and both take the time from
 * NowSeconds. The order of checks in ParseToken decides which fault is reported when a token has
 * several.
 */
#include "pkg/jwt/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "lib/graphql/text/base64.h"
#include "lib/graphql/text/escape.h"
#include "pkg/config/config.h"
#include "pkg/jwt/codec.h"
#include "pkg/log/log.h"

namespace att::jwt {
namespace {

using internal::JsonValue;

// The "alg" text as it goes into a log reason: unchanged when it is printable ASCII,
// otherwise double-quoted with escapes, so that a token cannot break its log line or
// forge another one.
std::string AlgForLog(std::string_view alg) {
  bool plain = true;
  // Quotes and backslashes also force the quoted form, so a plain text in the log cannot be
  // mistaken for an escaped one.
  for (unsigned char c : alg) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (plain) return std::string(alg);
  std::string out = "\"";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : alg) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // The high four bits come first, then the low four: a newline, 0x0a, is written as \x0a.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out + "\"";
}

constexpr std::string_view kGenerateFailed = "GENERATE_TOKEN_FAILED";
constexpr std::string_view kExpired = "TOKEN_EXPIRED";
constexpr std::string_view kInvalid = "TOKEN_INVALID";

// Base64url of {"alg":"HS256","typ":"JWT"}; every token we make starts with it.
constexpr std::string_view kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

std::atomic<NowFunction> now_function{nullptr};

// Drops the fraction by rounding down, so 10:00:00.999 still counts as 10:00:00. The acquire load
// pairs with the release store in SetNowForTesting.
int64_t NowSeconds() {
  NowFunction f = now_function.load(std::memory_order_acquire);
  auto now = f != nullptr ? f() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Clamps at the int64 limits instead of wrapping. A sum can overflow only when both operands have
// the same sign, so the sign of b tells which limit was passed.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// An overflowing product has no zero operand, so equal signs mean it was too large and different
// signs mean it was too small.
int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a > 0) == (b > 0) ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
}

// HMAC-SHA256 keyed once per thread and key. The one-shot HMAC() looks the algorithm up
// and keys a fresh context on every call, which cost more than hashing a token; a context
// keyed with the current secret is only rewound for each message (a key of the same
// value needs no new context, a changed key makes one).
class KeyedHmac {
 public:
  ~KeyedHmac() { Reset(); }

  // Gives the raw MAC bytes, or nullopt when OpenSSL fails. Every failure goes through Reset, so
  // the next call starts with a new context rather than one left half used.
  std::optional<std::string> Sign(std::string_view key, std::string_view data) {
    if (ctx_ == nullptr || key != key_) {
      Reset();
      if (!Key(key)) {
        Reset();
        return std::nullopt;
      }
    } else if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) {  // same key: rewind
      Reset();
      return std::nullopt;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1 ||
        EVP_MAC_final(ctx_, out, &len, sizeof out) != 1) {
      Reset();
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  bool Key(std::string_view key) {
    // Fetched once for the whole process, on first use, and shared by the contexts of all threads.
    // If the fetch fails, the null result stays and each later call fails too.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    ctx_ = EVP_MAC_CTX_new(mac);
    if (ctx_ == nullptr) return false;
    char digest[] = "SHA256";
    // A length of 0 makes OpenSSL measure the digest name as a C string.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // EVP_MAC_init takes a null key pointer to mean that the previous key stays. An empty key
    // therefore needs a real address with length 0, or the new context would have no key.
    static const unsigned char kNoKey = 0;
    const unsigned char* key_data =
        key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx_, key_data, key.size(), params) != 1) return false;
    // Recorded only once the context holds this key, since Sign compares against key_ to decide
    // whether rewinding is enough.
    key_.assign(key);
    return true;
  }

  // Drops the context and wipes the key copy before clearing it, because clear() alone would leave
  // the bytes in memory. It also works when no context was ever made, as freeing null does
  // nothing.
  void Reset() {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
  }

  EVP_MAC_CTX* ctx_ = nullptr;
  std::string key_;  // what ctx_ is keyed with
};

std::optional<std::string> HmacSha256(std::string_view key, std::string_view data) {
  // One instance per thread, so the context needs no lock. Its destructor wipes the key when the
  // thread ends.
  thread_local KeyedHmac hmac;
  return hmac.Sign(key, data);
}

// A time claim as whole seconds: nullopt when absent, not a number, or 0 once its
// fraction is cut.
std::optional<int64_t> TimeClaim(const JsonValue& claims, std::string_view name) {
  const JsonValue* v = claims.Member(name);
  if (v == nullptr || v->kind != JsonValue::Kind::kNumber) return std::nullopt;
  double t = std::trunc(v->number);
  int64_t seconds;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Converting a double outside the int64 range is undefined behaviour, so such values are clamped
  // first: an "exp" of 1e300 becomes the largest int64.
  if (t >= kLimit) {
    seconds = std::numeric_limits<int64_t>::max();
  } else if (t <= -kLimit) {
    seconds = std::numeric_limits<int64_t>::min();
  } else {
    seconds = static_cast<int64_t>(t);
  }
  // A claim of 0.9 is cut to 0 and so counts as absent, just like a plain 0.
  if (seconds == 0) return std::nullopt;
  return seconds;
}

// The refusal carries a code and empty names, so nothing read from the token reaches the caller.
ParsedToken Refuse(std::string_view code) { return ParsedToken{"", "", Error(std::string(code))}; }

ParsedToken Invalid(std::string_view reason) {
  log::Printf("parse token 2: {}", reason);
  return Refuse(kInvalid);
}

// Decodes one segment and insists on a JSON object; "null" or an array is valid JSON but is
// refused here.
std::expected<JsonValue, std::string> DecodeObject(std::string_view segment) {
  auto bytes = internal::Base64UrlDecode(segment);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = internal::ParseJson(*bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->kind != JsonValue::Kind::kObject) {
    return std::unexpected(std::string("json: the segment is not an object"));
  }
  return value;
}

}  // namespace

void SetNowForTesting(NowFunction now) { now_function.store(now, std::memory_order_release); }

GeneratedToken GenerateToken(std::string_view email, std::string_view id_google_sign_in) {
  int64_t minutes = config::Data.GetInt("tokenExpiration");
  // With 60 minutes the expiry is the current second plus 3600. A huge setting stops at the
  // largest int64 in either step.
  int64_t exp = SaturatingAdd(NowSeconds(), SaturatingMul(minutes, 60));

  std::string claims = "{\"M_StaffEmail\":";
  text::AppendJsonString(claims, email, text::JsonStyle::kHtmlSafe);
  claims += ",\"M_StaffIDGoogleSignIn\":";
  text::AppendJsonString(claims, id_google_sign_in, text::JsonStyle::kHtmlSafe);
  claims += ",\"exp\":";
  claims += std::to_string(exp);
  claims += '}';

  std::string token(kHeaderSegment);
  // The signature covers header, dot and claims exactly as they stand here, so it is computed
  // before the second dot is added.
  token += '.';
  token += text::Base64Encode(claims, text::Base64Alphabet::kUrl, /*pad=*/false);
  std::optional<std::string> signature = HmacSha256(config::Data.Get("secretkey"), token);
  if (!signature) return GeneratedToken{"", 0, Error(std::string(kGenerateFailed))};
  token += '.';
  token += text::Base64Encode(*signature, text::Base64Alphabet::kUrl, /*pad=*/false);
  return GeneratedToken{std::move(token), exp, std::nullopt};
}

ParsedToken ParseToken(std::string_view token) {
  size_t first = token.find('.');
  // When there is no first dot, npos is passed on; searching from first + 1 would wrap round to
  // the start.
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Invalid("token contains an invalid number of segments");
  }
  std::string_view header_segment = token.substr(0, first);
  std::string_view claims_segment = token.substr(first + 1, second - first - 1);
  std::string_view signature_segment = token.substr(second + 1);
  // The text as received, not a fresh encoding of the decoded parts, so padding or blanks chosen
  // by another signer still verify.
  std::string_view signing_input = token.substr(0, second);

  auto header = DecodeObject(header_segment);
  if (!header) return Invalid(header.error());
  auto claims = DecodeObject(claims_segment);
  if (!claims) return Invalid(claims.error());

  const JsonValue* alg = header->Member("alg");
  if (alg == nullptr || alg->kind != JsonValue::Kind::kString) {
    return Invalid("signing method (alg) is unspecified");
  }
  // Only this exact, case-sensitive text passes, so "none" and "HS512" end here before any
  // signature is compared.
  if (alg->string != "HS256") {
    return Invalid("signing method " + AlgForLog(alg->string) + " is not accepted");
  }

  // The signature's fault outranks any fault of the time claims.
  auto signature = internal::Base64UrlDecode(signature_segment);
  if (!signature) return Invalid(signature.error());
  std::optional<std::string> expected = HmacSha256(config::Data.Get("secretkey"), signing_input);
  // The lengths must match first, because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ.
  if (!expected || expected->size() != signature->size() ||
      CRYPTO_memcmp(expected->data(), signature->data(), expected->size()) != 0) {
    return Invalid("signature is invalid");
  }

  // Of several time faults the last checked names the reason.
  int64_t now = NowSeconds();
  bool expired = false;
  std::string_view other_fault;
  // The expiry second itself still counts as valid: with exp 100, second 100 passes and 101 does
  // not.
  if (auto exp = TimeClaim(*claims, "exp"); exp && now > *exp) expired = true;
  if (auto iat = TimeClaim(*claims, "iat"); iat && *iat > now)
    other_fault = "Token used before issued";
  if (auto nbf = TimeClaim(*claims, "nbf"); nbf && *nbf > now)
    other_fault = "Token is not valid yet";
  // These faults outrank expiry, so a token that is both expired and not yet valid is reported as
  // invalid.
  if (!other_fault.empty()) return Invalid(other_fault);
  if (expired) {
    log::Print("parse token 1: Token is expired");
    return Refuse(kExpired);
  }

  const JsonValue* id = claims->Member("M_StaffIDGoogleSignIn");
  const JsonValue* email = claims->Member("M_StaffEmail");
  // The kind is checked as well as the presence, so null or a number is refused; an empty string
  // is accepted.
  if (id == nullptr || email == nullptr || id->kind != JsonValue::Kind::kString ||
      email->kind != JsonValue::Kind::kString) {
    return Refuse(kInvalid);
  }
  return ParsedToken{id->string, email->string, std::nullopt};
}

}  // namespace att::jwt
