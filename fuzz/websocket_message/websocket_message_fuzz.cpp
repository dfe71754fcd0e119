// libFuzzer target: any bytes as one WebSocket text message of either GraphQL
// subprotocol, through the transport's message decoder (graph/endpoint/websocket_codec.h)
// and the steps behind it: the message read as exactly one JSON document, and the
// "payload" of a start/subscribe message decoded as an operation request. Checks offsets,
// that a document read ends at the input's end or fails, that the decoder refuses what is
// not one JSON object and names a kind for what it takes, with the last string "id"
// member as the id, that decoding a payload either fills the request or gives an error
// text, and that the last exact "query" member is the query taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/endpoint/request.h"
#include "graph/endpoint/websocket_codec.h"
#include "lib/graphql/json/json.h"

namespace {

namespace json = graphql::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ws = att::endpoint::ws;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ReadResult r = json::Read(text, json::ReadMode::kDocument);
  Check(r.end <= size);
  ws::Message msgs[2];
  const ws::DecodeResult decoded[2] = {
      ws::Decode(ws::Protocol::kGraphqlWs, text, &msgs[0]),
      ws::Decode(ws::Protocol::kGraphqlTransportWs, text, &msgs[1])};
  for (int p = 0; p < 2; ++p) {
    if (!r.ok() || !r.value.is_object()) Check(decoded[p] == ws::DecodeResult::kInvalidJson);
    if (decoded[p] == ws::DecodeResult::kOk) Check(msgs[p].kind != ws::Kind::kUnknown);
  }
  if (!r.ok()) {
    Check(!r.error.empty());
    return 0;
  }
  // Only white space may follow a whole document.
  for (size_t i = r.end; i < size; ++i) Check(IsSpace(text[i]));
  if (!r.value.is_object()) return 0;
  const json::Value* last_id = nullptr;
  for (const json::Member& m : r.value.as_object()) {
    if (m.name == "id" && !m.value.is_null()) last_id = &m.value;
  }
  for (int p = 0; p < 2; ++p) {
    if (decoded[p] != ws::DecodeResult::kOk || last_id == nullptr) continue;
    Check(last_id->is_string() && msgs[p].id == last_id->as_string());
  }

  for (json::Member& m : r.value.as_object()) {
    if (m.name != "payload" || m.value.is_null()) continue;
    json::Value copy = m.value;
    auto decoded = att::endpoint::DecodeOperationRequest(std::move(m.value));
    if (!decoded) {
      Check(!decoded.error().empty());
      continue;
    }
    const att::endpoint::OperationRequest& request = *decoded;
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
