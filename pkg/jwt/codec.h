// The encodings inside a token as this module reads them: base64url segments and the
// JSON of the header and claims, with the error texts the token log has always shown.
// Internal to the module; exposed for its tests. (Writing uses lib/graphql/text directly:
// Base64Encode with the URL alphabet and no padding, AppendJsonString kHtmlSafe.)
#ifndef ATT_PKG_JWT_CODEC_H_
#define ATT_PKG_JWT_CODEC_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace att::jwt::internal {

// base64url (RFC 4648 section 5). Accepts the text with or without its "=" padding (but
// padding, when present, must be complete). The error names the first offending input
// byte: "invalid base64url data at input byte N".
std::expected<std::string, std::string> Base64UrlDecode(std::string_view text);

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;  // every JSON number is read as a double
  std::string string;
  std::vector<JsonValue> array;
  std::vector<std::pair<std::string, JsonValue>> object;  // in document order

  // The member named `name` (the last one, when the name repeats), or nullptr.
  const JsonValue* Member(std::string_view name) const;
};

// Reads one JSON value filling the whole text (surrounding blanks allowed). Strings are
// decoded; invalid UTF-8 and lone surrogates become U+FFFD. No value may stand inside more
// than 512 arrays and objects ("json: nesting deeper than 512 at offset N"): tokens are
// flat, and the value is built recursively.
std::expected<JsonValue, std::string> ParseJson(std::string_view text);

}  // namespace att::jwt::internal

#endif  // ATT_PKG_JWT_CODEC_H_
