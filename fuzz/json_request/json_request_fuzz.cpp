// libFuzzer target: any bytes as a JSON POST body. Reads them as a stream and as a whole
// document, decodes them as an operation request, and parses them as a query string (the
// GET form of the same request). Beyond "no crash, no sanitizer report" it checks what
// the reader promises: offsets inside the input, valid UTF-8 in every string, number
// texts that read back as themselves, a written value that reads back equal and writes
// back identical, a body decoder that agrees with Read + DecodeOperationRequest, and a
// query-string decoder that agrees with ParseQueryString.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/endpoint/request.h"
#include "lib/graphql/json/json.h"

namespace {

namespace json = graphql::json;
using att::endpoint::OperationRequest;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Well-formed UTF-8 without surrogates or overlong forms.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void CheckValue(const json::Value& v, int depth) {
  Check(depth <= 1001);
  switch (v.kind()) {
    case json::Kind::kString:
      Check(ValidUtf8(v.as_string()));
      break;
    case json::Kind::kNumber: {
      json::ReadResult again = json::Read(v.number_text(), json::ReadMode::kDocument);
      Check(again.ok() && again.value.is_number() && again.value.number_text() == v.number_text());
      break;
    }
    case json::Kind::kArray:
      for (const json::Value& e : v.as_array()) CheckValue(e, depth + 1);
      break;
    case json::Kind::kObject:
      for (const json::Member& m : v.as_object()) {
        Check(ValidUtf8(m.name));
        CheckValue(m.value, depth + 1);
      }
      break;
    default:
      break;
  }
}

void CheckRoundTrip(const json::Value& v) {
  std::string written = json::ToString(v);
  json::ReadResult again = json::Read(written, json::ReadMode::kDocument);
  Check(again.ok());
  Check(again.end == written.size());
  Check(again.value == v);
  Check(json::ToString(again.value) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::ReadResult stream = json::Read(text, json::ReadMode::kStream);
  Check(stream.end <= size);
  Check(stream.ok() || !stream.error.empty());
  json::ReadResult doc = json::Read(text, json::ReadMode::kDocument);
  Check(doc.end <= size);
  if (doc.ok()) {
    // A whole document is also a valid stream start, and the same value.
    Check(stream.ok() && stream.value == doc.value);
  }
  if (stream.ok()) {
    Check(stream.end > 0);
    CheckValue(stream.value, 0);
    CheckRoundTrip(stream.value);
  }

  auto from_body = att::endpoint::DecodeOperationRequestBody(text);
  if (!stream.ok()) {
    Check(!from_body.has_value() && from_body.error() == stream.error);
  } else {
    auto from_value = att::endpoint::DecodeOperationRequest(std::move(stream.value));
    Check(from_body.has_value() == from_value.has_value());
    if (!from_body) {
      Check(from_body.error() == from_value.error());
    } else {
      Check(from_body->query == from_value->query);
      Check(from_body->operation_name == from_value->operation_name);
      Check(from_body->variables == from_value->variables);
      Check(from_body->extensions == from_value->extensions);
    }
  }

  // The GET form: its decoder fails on the query string exactly when the parser does, and
  // otherwise takes the first "query" value.
  auto pairs = att::endpoint::ParseQueryString(text);
  att::endpoint::DecodedRequest from_query = att::endpoint::DecodeQueryRequest(text);
  using Failure = att::endpoint::DecodedRequest::Failure;
  Check((from_query.failure == Failure::kQueryString) == !pairs.has_value());
  if (!pairs) {
    Check(from_query.error == pairs.error());
  } else {
    std::string first_query;
    for (auto& [k, v] : *pairs) {
      if (k == "query") {
        first_query = v;
        break;
      }
    }
    Check(from_query.op.query == first_query);
  }
  return 0;
}
