// Access tokens of staff members: compact JSON Web Tokens signed with HMAC-SHA256 under
// the configured `secretkey`, naming the staff member by e-mail and Google sign-in id and
// expiring `tokenExpiration` minutes after they were made. Both settings are read at
// every call, so a changed configuration file applies to the next call.
//
//   auto [token, exp, err] = att::jwt::GenerateToken(email, id_google_sign_in);
//   auto [id, email, err] = att::jwt::ParseToken(token);
//
// Both are safe to call from any number of threads.
#ifndef ATT_PKG_JWT_JWT_H_
#define ATT_PKG_JWT_JWT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace att::jwt {

struct GeneratedToken {
  std::string token;  // "" on error
  int64_t exp = 0;    // the token's "exp": seconds since 1970-01-01 UTC; 0 on error
  Err err;            // "GENERATE_TOKEN_FAILED"
};

struct ParsedToken {
  std::string id_google_sign_in;  // "" on error
  std::string email;              // "" on error
  Err err;                        // "TOKEN_EXPIRED" or "TOKEN_INVALID"
};

// Makes the token for a staff member. The texts go into the claims exactly as given.
GeneratedToken GenerateToken(std::string_view email, std::string_view id_google_sign_in);

// Checks a token and returns the staff member it names. A well-formed, correctly signed
// token whose only fault is its expiry gives "TOKEN_EXPIRED" and logs
// "parse token 1: <reason>"; every other refusal gives "TOKEN_INVALID" and logs
// "parse token 2: <reason>", except a valid token that lacks the two string claims, which
// is refused without a log line.
ParsedToken ParseToken(std::string_view token);

// The clock both functions read. nullptr restores the system clock. For tests; set it
// before the calls that should see it.
using NowFunction = std::chrono::system_clock::time_point (*)();
void SetNowForTesting(NowFunction now);

}  // namespace att::jwt

#endif  // ATT_PKG_JWT_JWT_H_
