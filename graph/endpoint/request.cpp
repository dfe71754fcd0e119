#include "graph/endpoint/request.h"

#include <fmt/format.h>

namespace att::endpoint {
namespace {

namespace json = graphql::json;

bool EqualFold(std::string_view a, std::string_view b) { return http::EqualsIgnoreCase(a, b); }

// The member that a field named `name` takes: the last exact match, else the last
// case-insensitive one.
json::Value* Member(json::Object& object, std::string_view name) {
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

std::string Mismatch(const json::Value& v, std::string_view field, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", json::KindName(v.kind()),
                     field, type);
}

std::optional<std::string> StringField(json::Object& obj, std::string_view name, std::string* out) {
  json::Value* v = Member(obj, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return Mismatch(*v, name, "string");
  *out = std::move(v->as_string());
  return std::nullopt;
}

std::optional<std::string> ObjectField(json::Object& obj, std::string_view name,
                                       std::optional<json::Object>* out) {
  json::Value* v = Member(obj, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_object()) return Mismatch(*v, name, "object");
  *out = std::move(v->as_object());
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return fmt::format("invalid URL escape \"{}\"",
                           s.substr(i, std::min<size_t>(3, s.size() - i)));
      }
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return std::nullopt;
}

// DecodeOperationRequest into `out`; the decoder's text when it fails.
std::optional<std::string> DecodeInto(json::Value&& value, OperationRequest* out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) {
    return fmt::format("json: cannot unmarshal {} into a request object",
                       json::KindName(value.kind()));
  }
  json::Object& obj = value.as_object();
  if (auto e = StringField(obj, "query", &out->query)) return e;
  if (auto e = StringField(obj, "operationName", &out->operation_name)) return e;
  if (auto e = ObjectField(obj, "variables", &out->variables)) return e;
  if (auto e = ObjectField(obj, "extensions", &out->extensions)) return e;
  return std::nullopt;
}

// DecodeOperationRequestBody into `out`: the classification decodes straight into the
// record it keeps.
std::optional<std::string> DecodeBodyInto(std::string_view body, OperationRequest* out) {
  json::ReadResult r = json::Read(body, json::ReadMode::kStream);
  if (!r.ok()) return std::move(r.error);
  return DecodeInto(std::move(r.value), out);
}

}  // namespace

std::expected<OperationRequest, std::string> DecodeOperationRequest(json::Value&& value) {
  std::expected<OperationRequest, std::string> out;
  if (auto e = DecodeInto(std::move(value), &*out)) out = std::unexpected(std::move(*e));
  return out;
}

std::expected<OperationRequest, std::string> DecodeOperationRequestBody(std::string_view body) {
  std::expected<OperationRequest, std::string> out;
  if (auto e = DecodeBodyInto(body, &*out)) out = std::unexpected(std::move(*e));
  return out;
}

DecodedRequest DecodeBodyRequest(std::string_view body) {
  DecodedRequest out;
  if (auto err = DecodeBodyInto(body, &out.op)) {
    out.failure = DecodedRequest::Failure::kBody;
    out.error = std::move(*err);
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
  std::string* variables = nullptr;
  std::string* extensions = nullptr;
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
      out.extensions_given = out.extensions_given || !v.empty();
    }
  }
  auto decode_object = [](const std::string* text, std::optional<json::Object>* out) {
    if (text == nullptr || text->empty()) return true;
    json::ReadResult r = json::Read(*text, json::ReadMode::kStream);
    if (!r.ok()) return false;
    if (r.value.is_null()) return true;
    if (!r.value.is_object()) return false;
    *out = std::move(r.value.as_object());
    return true;
  };
  if (!decode_object(variables, &out.op.variables)) {
    out.failure = DecodedRequest::Failure::kVariables;
  } else if (!decode_object(extensions, &out.op.extensions)) {
    out.failure = DecodedRequest::Failure::kExtensions;
  }
  return out;
}

std::expected<QueryPairs, std::string> ParseQueryString(std::string_view raw) {
  QueryPairs out;
  std::optional<std::string> first_error;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first_error) first_error = "invalid semicolon separator in query";
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (auto e = Unescape(pair.substr(0, eq), &key)) {
      if (!first_error) first_error = e;
      continue;
    }
    if (eq != std::string_view::npos) {
      if (auto e = Unescape(pair.substr(eq + 1), &value)) {
        if (!first_error) first_error = e;
        continue;
      }
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return out;
}

}  // namespace att::endpoint
