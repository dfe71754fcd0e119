// Encodings and digests for building a test's input and checking the server's output,
// computed with OpenSSL, never with the server's own code: base64 (standard and URL
// alphabets), an HS256-signed JWT of any header and claims, and SHA-256 / SHA-384
// digests as the tests compare them.
//
//   std::string token = SignJwt(R"({"alg":"HS256","typ":"JWT"})", claims, "s3cret");
//   EXPECT_EQ(Sri384(served.body), integrity);
#ifndef ATT_TESTS_SUPPORT_CODEC_H_
#define ATT_TESTS_SUPPORT_CODEC_H_

#include <string>
#include <string_view>

namespace att::e2e {

// Standard alphabet with "=" padding, on one line.
std::string Base64(std::string_view bytes);
// URL alphabet ("-" and "_"), no padding.
std::string Base64Url(std::string_view bytes);
// Decodes the URL alphabet with or without padding; "" when the text is not base64.
std::string Base64UrlDecode(std::string_view text);

// A compact JWT: the two JSON texts as given, base64url-encoded, signed with HMAC-SHA256
// under `key`.
std::string SignJwt(std::string_view header_json, std::string_view claims_json,
                    std::string_view key);

// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);
// "sha384-" and the base64 of the SHA-384 of `bytes`: an integrity attribute's value.
std::string Sri384(std::string_view bytes);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_CODEC_H_
