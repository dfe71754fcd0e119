/*
 * Turns base64url text into bytes and JSON text into a JsonValue tree, with error texts that name
 * a byte offset. ParseJson makes one JsonReader and gives its first token to Build, which pulls
 * further tokens from the same reader and calls itself for nested values. Syntax errors are
 * recorded in the reader and worded by Describe once Build stops; Build itself words the faults of
 * number conversion. After a successful Build, ParseJson must still ask the reader whether the
 * document ends there.
 */
#include "pkg/jwt/codec.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "lib/graphql/text/base64.h"
#include "lib/graphql/text/json.h"

namespace att::jwt::internal {
namespace {

// Deeper documents are refused rather than risking the stack; tokens are flat.
constexpr size_t kMaxDepth = 512;

// An error text: "json: unexpected <what is at the offset> <context> at offset N".
std::string Unexpected(std::string_view s, size_t offset, std::string_view context) {
  // An offset at or past the end has no byte to show, so it is tested first. Printable ASCII is
  // shown in quotes and other bytes as hex: a newline gives "byte 0x0a".
  std::string what;
  if (offset >= s.size()) {
    what = "end of input";
  } else if (auto c = static_cast<unsigned char>(s[offset]); c >= 0x20 && c < 0x7F) {
    what = fmt::format("'{}'", static_cast<char>(c));
  } else {
    what = fmt::format("byte 0x{:02x}", c);
  }
  return fmt::format("json: unexpected {} {} at offset {}", what, context, offset);
}

// Turns the reader's error into text by choosing a context phrase for the place it stopped. kDepth
// leaves the switch for the nesting text below, which names the limit instead of a byte.
std::string Describe(std::string_view s, const text::JsonError& e) {
  switch (e.where) {
    case text::JsonWhere::kValue:
      return Unexpected(s, e.offset, "looking for a value");
    case text::JsonWhere::kKey:
      return Unexpected(s, e.offset, "looking for a member name");
    case text::JsonWhere::kAfterKey:
      return Unexpected(s, e.offset, "after a member name");
    case text::JsonWhere::kAfterMember:
      return Unexpected(s, e.offset, "after an object member");
    case text::JsonWhere::kAfterElement:
      return Unexpected(s, e.offset, "after an array element");
    case text::JsonWhere::kLiteral:
      // Named by where the literal starts.
      return Unexpected(s, e.start, "in literal");
    case text::JsonWhere::kNumber:
      return Unexpected(s, e.offset, "in number");
    case text::JsonWhere::kFraction:
      return Unexpected(s, e.offset, "after decimal point in number");
    case text::JsonWhere::kExponent:
      return Unexpected(s, e.offset, "in exponent of number");
    case text::JsonWhere::kString:
      return Unexpected(s, e.offset, "in string");
    case text::JsonWhere::kEscape:
      return Unexpected(s, e.offset, "in string escape");
    case text::JsonWhere::kUnicodeEscape:
      // Fewer than four bytes left is the end of the input, whatever they are.
      return Unexpected(s, s.size() - e.start < 4 ? s.size() : e.offset, "in \\u escape");
    case text::JsonWhere::kAfterValue:
      return Unexpected(s, e.offset, "after top-level value");
    case text::JsonWhere::kDepth:
      break;
  }
  return fmt::format("json: nesting deeper than {} at offset {}", kMaxDepth, e.offset);
}

// Builds the value whose first token is `token`; false with *error set on failure.
bool Build(text::JsonReader& reader, std::string_view s, text::JsonToken token, JsonValue& v,
           std::string* error) {
  switch (token) {
    case text::JsonToken::kNull:
      v.kind = JsonValue::Kind::kNull;
      return true;
    case text::JsonToken::kTrue:
    case text::JsonToken::kFalse:
      v.kind = JsonValue::Kind::kBool;
      v.boolean = token == text::JsonToken::kTrue;
      return true;
    case text::JsonToken::kString:
      v.kind = JsonValue::Kind::kString;
      v.string = std::move(reader.string());
      return true;
    case text::JsonToken::kNumber: {
      const std::string_view number = reader.number();
      // The reader stands just past the number here, so going back by its length gives the first
      // byte: for "1e999", 5 - 5 = 0.
      const size_t start = reader.position() - number.size();
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v.number);
      // from_chars reports overflow and underflow with the same code and leaves the output unset.
      // strtod tells them apart: 1e999 gives infinity and is refused, 1e-400 gives 0 and is kept.
      if (ec == std::errc::result_out_of_range) {
        // Underflow reads as (nearly) zero; overflow is no usable number.
        v.number = std::strtod(std::string(number).c_str(), nullptr);
        if (std::isinf(v.number)) {
          *error = fmt::format("json: number {} out of range at offset {}", number, start);
          return false;
        }
      } else if (ec != std::errc() || end != number.data() + number.size()) {
        *error = fmt::format("json: invalid number {} at offset {}", number, start);
        return false;
      }
      v.kind = JsonValue::Kind::kNumber;
      return true;
    }
    case text::JsonToken::kBeginArray:
      v.kind = JsonValue::Kind::kArray;
      for (;;) {
        token = reader.Next();
        if (token == text::JsonToken::kEndArray) return true;
        if (token == text::JsonToken::kError) break;
        v.array.emplace_back();
        // A failed inner call has already set *error, so this returns at once; a break would
        // replace that text with the reader's error.
        if (!Build(reader, s, token, v.array.back(), error)) return false;
      }
      break;
    case text::JsonToken::kBeginObject:
      v.kind = JsonValue::Kind::kObject;
      for (;;) {
        token = reader.Next();
        if (token == text::JsonToken::kEndObject) return true;
        // Here the reader must give a member name or the end of the object. Anything else leaves
        // the loop and is worded from the reader's error.
        if (token != text::JsonToken::kKey) break;
        // The name is taken out before the next token is read, because reader.string() also
        // delivers string values.
        std::string name = std::move(reader.string());
        JsonValue member;
        token = reader.Next();
        if (token == text::JsonToken::kError) break;
        if (!Build(reader, s, token, member, error)) return false;
        v.object.emplace_back(std::move(name), std::move(member));
      }
      break;
    // Tokens that cannot begin a value, kError among them, join the breaks above at the shared
    // error text below.
    default:
      break;
  }
  *error = Describe(s, reader.error());
  return false;
}

}  // namespace

std::expected<std::string, std::string> Base64UrlDecode(std::string_view text) {
  text::Base64Decoded decoded = text::DecodeUrl(text);
  if (decoded.error) {
    return std::unexpected(fmt::format("invalid base64url data at input byte {}", *decoded.error));
  }
  return std::move(decoded.bytes);
}

// Searches from the back, so the last of several equal names wins. A value that is not an object
// has an empty list and gives nullptr.
const JsonValue* JsonValue::Member(std::string_view name) const {
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::expected<JsonValue, std::string> ParseJson(std::string_view s) {
  text::JsonReader reader(s, {.max_value_depth = kMaxDepth});
  JsonValue v;
  std::string error;
  if (!Build(reader, s, reader.Next(), v, &error)) return std::unexpected(std::move(error));
  // Build stops after one complete value, so trailing text is caught only here: "01" reads as 0
  // and is then refused at offset 1.
  if (!reader.AtDocumentEnd()) return std::unexpected(Describe(s, reader.error()));
  return v;
}

}  // namespace att::jwt::internal
