/*
 * Turns a GraphQL request into an OperationRequest, from a parsed JSON value, a JSON body or a URL
 * query string. The JSON forms all end in ReadRequest, which checks every field before it moves
 * any into the record, so a failed read leaves the record as it was. The query-string form first
 * splits and unescapes the text, then decodes the JSON held in two of its parameters. Errors are
 * returned as text, as a Failure kind, or both.
 */
#include "graph/endpoint/request.h"

#include <fmt/format.h>

namespace att::endpoint {
namespace {

namespace json = graphql::json;

bool EqualFold(std::string_view a, std::string_view b) { return http::EqualsIgnoreCase(a, b); }

// The member that a field named `name` takes: the last exact match, else the last
// case-insensitive one.
json::Value* Member(json::Object& object, std::string_view name) {
  // For "query", the members "Query", "query", "QUERY" in this order give the second; without it,
  // the last one wins. The pointer leads into `object`.
  json::Value* exact = nullptr;
  json::Value* folded = nullptr;
  for (auto& m : object) {
    if (m.name == name) {
      exact = &m.value;
    } else if (EqualFold(m.name, name)) {
      folded = &m.value;
    }
  }
  return exact != nullptr ? exact : folded;
}

// The member a field named `name` takes when it holds a value of `kind` (its contents are
// moved out by the caller), null when the member is absent or null; the decoder's text
// (naming the field's `type`) when it holds another kind.
std::expected<json::Value*, std::string> Field(json::Object& obj, std::string_view name,
                                               json::Kind kind, std::string_view type) {
  json::Value* v = Member(obj, name);
  // An exact member that is null hides a differently cased one: {"Query": "x", "query": null}
  // counts as no query.
  if (v == nullptr || v->is_null()) return nullptr;
  if (v->kind() != kind) {
    return std::unexpected(fmt::format("json: cannot unmarshal {} into field {} of type {}",
                                       json::KindName(v->kind()), name, type));
  }
  return v;
}

// The digit's value, 0 to 15, or -1 for any other character: 'B' gives 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` with "+" read as a blank and %XX escapes decoded; the first bad escape's text.
std::expected<std::string, std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // The bounds are tested before each read, so an escape cut off by the end of the text, such
      // as "%4", counts as bad.
      int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // Quotes at most three characters and fewer at the end: "a%4" reports "%4".
        return std::unexpected(fmt::format("invalid URL escape \"{}\"",
                                           s.substr(i, std::min<size_t>(3, s.size() - i))));
      }
      // "%C3" gives 12 * 16 + 3 = 195, stored as one raw byte. The result is not scanned again, so
      // "%2B" stays a plus sign.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The request members of `value`, read into `op` in place: the record that the
// classification keeps is filled where it stays. The error is the decoder's text.
std::expected<void, std::string> ReadRequest(json::Value&& value, OperationRequest& op) {
  // A JSON null is a request with nothing set, not an error.
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return std::unexpected(fmt::format("json: cannot unmarshal {} into a request object",
                                       json::KindName(value.kind())));
  }
  json::Object& obj = value.as_object();
  // The order of these four checks decides which error is reported when several fields are of the
  // wrong kind.
  auto query = Field(obj, "query", json::Kind::kString, "string");
  if (!query) return std::unexpected(std::move(query.error()));
  auto name = Field(obj, "operationName", json::Kind::kString, "string");
  if (!name) return std::unexpected(std::move(name.error()));
  auto variables = Field(obj, "variables", json::Kind::kObject, "object");
  if (!variables) return std::unexpected(std::move(variables.error()));
  auto extensions = Field(obj, "extensions", json::Kind::kObject, "object");
  if (!extensions) return std::unexpected(std::move(extensions.error()));
  // Moving starts only now that no check can fail. A field that is absent or null leaves its
  // default in `op`.
  if (*query) op.query = std::move((*query)->as_string());
  if (*name) op.operation_name = std::move((*name)->as_string());
  if (*variables) op.variables = std::move((*variables)->as_object());
  if (*extensions) op.extensions = std::move((*extensions)->as_object());
  return {};
}

// ReadRequest of the first JSON value of `body`.
std::expected<void, std::string> ReadRequestBody(std::string_view body, OperationRequest& op) {
  json::ReadResult r = json::Read(body, json::ReadMode::kStream);
  if (!r.ok()) return std::unexpected(std::move(r.error));
  return ReadRequest(std::move(r.value), op);
}

}  // namespace

// The record is filled inside the result that every path returns.
std::expected<OperationRequest, std::string> DecodeOperationRequest(json::Value&& value) {
  // A default-made expected holds a value, so *out can be filled at once; on failure the error
  // takes its place.
  std::expected<OperationRequest, std::string> out;
  if (auto read = ReadRequest(std::move(value), *out); !read) {
    out = std::unexpected(std::move(read.error()));
  }
  return out;
}

std::expected<OperationRequest, std::string> DecodeOperationRequestBody(std::string_view body) {
  std::expected<OperationRequest, std::string> out;
  if (auto read = ReadRequestBody(body, *out); !read) {
    out = std::unexpected(std::move(read.error()));
  }
  return out;
}

DecodedRequest DecodeBodyRequest(std::string_view body) {
  DecodedRequest out;
  // On failure `op` keeps its defaults, since ReadRequest fills it only after all its checks.
  if (auto read = ReadRequestBody(body, out.op); !read) {
    out.failure = DecodedRequest::Failure::kBody;
    out.error = std::move(read.error());
  }
  return out;
}

DecodedRequest DecodeQueryRequest(std::string_view raw_query) {
  DecodedRequest out;
  auto parsed = ParseQueryString(raw_query);
  if (!parsed) {
    out.failure = DecodedRequest::Failure::kQueryString;
    out.error = std::move(parsed.error());
    return out;
  }
  QueryPairs& query = *parsed;
  // These point into the pairs held by `parsed`, which must therefore stay alive and unchanged
  // until both are decoded below.
  std::string* variables = nullptr;
  std::string* extensions = nullptr;
  // Flags are needed because the first occurrence wins even when empty: "query=&query=x" gives an
  // empty query. Names must match exactly here, unlike the members of a JSON body.
  bool has_query = false, has_name = false;
  for (auto& [k, v] : query) {
    if (k == "query") {
      if (!has_query) out.op.query = std::move(v);
      has_query = true;
    } else if (k == "operationName") {
      if (!has_name) out.op.operation_name = std::move(v);
      has_name = true;
    } else if (k == "variables") {
      if (variables == nullptr) variables = &v;
    } else if (k == "extensions") {
      if (extensions == nullptr) extensions = &v;
      // Looks at every occurrence, although only the first is decoded: "extensions=&extensions={}"
      // sets the flag and leaves op.extensions unset.
      out.extensions_given = out.extensions_given || !v.empty();
    }
  }
  // Absent, empty and null texts succeed and leave the target unset; malformed JSON or a value
  // other than an object fails.
  auto decode_object = [](const std::string* text, std::optional<json::Object>* out) {
    if (text == nullptr || text->empty()) return true;
    json::ReadResult r = json::Read(*text, json::ReadMode::kStream);
    if (!r.ok()) return false;
    if (r.value.is_null()) return true;
    if (!r.value.is_object()) return false;
    *out = std::move(r.value.as_object());
    return true;
  };
  // Bad variables end the decoding, so extensions are then not looked at. The query and name
  // already stored stay in the result, and no error text is set.
  if (!decode_object(variables, &out.op.variables)) {
    out.failure = DecodedRequest::Failure::kVariables;
  } else if (!decode_object(extensions, &out.op.extensions)) {
    out.failure = DecodedRequest::Failure::kExtensions;
  }
  return out;
}

// A bad pair does not stop the scan, but one is enough to make the whole result an error, with the
// text of the first.
std::expected<QueryPairs, std::string> ParseQueryString(std::string_view raw) {
  QueryPairs out;
  std::optional<std::string> first_error;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Tested on the raw text, so an escaped semicolon, "%3B", is accepted.
    if (pair.find(';') != std::string_view::npos) {
      if (!first_error) first_error = "invalid semicolon separator in query";
      continue;
    }
    if (pair.empty()) continue;
    // Splits at the first "=": "a=b=c" gives "a" and "b=c", while "a" alone gives "a" with an
    // empty value.
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::expected<std::string, std::string>()
                                              : Unescape(pair.substr(eq + 1));
    if (!key || !value) {
      if (!first_error) first_error = std::move(!key ? key.error() : value.error());
      continue;
    }
    out.emplace_back(std::move(*key), std::move(*value));
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return out;
}

}  // namespace att::endpoint
