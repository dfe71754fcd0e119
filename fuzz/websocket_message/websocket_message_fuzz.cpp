// libFuzzer target: any bytes as one WebSocket text message of either GraphQL
// subprotocol. The transport's own message decoder is internal to
// graph/endpoint/websocket.cpp, so this drives the two public steps it is made of: the
// message read as exactly one JSON document, and the "payload" of a start/subscribe
// message decoded as an operation request. Checks offsets, that a document read ends at
// the input's end or fails, and that decoding a payload either fills the request or
// gives an error text, and that the last exact "query" member is the query taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/endpoint/request.h"
#include "lib/graphql/json/json.h"

namespace {

namespace json = graphql::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ReadResult r = json::Read(text, json::ReadMode::kDocument);
  Check(r.end <= size);
  if (!r.ok()) {
    Check(!r.error.empty());
    return 0;
  }
  // Only white space may follow a whole document.
  for (size_t i = r.end; i < size; ++i) Check(IsSpace(text[i]));
  if (!r.value.is_object()) return 0;

  for (json::Member& m : r.value.as_object()) {
    if (m.name != "payload" || m.value.is_null()) continue;
    json::Value copy = m.value;
    att::endpoint::OperationRequest request;
    std::optional<std::string> error =
        att::endpoint::DecodeOperationRequest(std::move(m.value), &request);
    if (error) {
      Check(!error->empty());
      continue;
    }
    // Success means the payload was an object; the last exact "query" member wins.
    Check(copy.is_object());
    const json::Value* last = nullptr;
    for (const json::Member& pm : copy.as_object()) {
      if (pm.name == "query") last = &pm.value;
    }
    if (last != nullptr && last->is_string()) Check(request.query == last->as_string());
  }
  return 0;
}
