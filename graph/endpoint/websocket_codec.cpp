#include "graph/endpoint/websocket_codec.h"

#include <expected>
#include <span>
#include <utility>

namespace att::endpoint::ws {
namespace {

namespace json = graphql::json;

// Who sends a message type. A client's message of a type only the server sends is
// refused; graphql-ws reads every one of its types from a client (the session then
// refuses the server's by their kind).
enum class Sender { kClient, kServer, kBoth };

// One message type of a subprotocol: the kind it means and who sends it. A subprotocol's
// table is everything it reads and writes.
struct TypeEntry {
  std::string_view type;
  Kind kind;
  Sender sender;
  bool FromClient() const { return sender != Sender::kServer; }
  bool FromServer() const { return sender != Sender::kClient; }
};

using TypeTable = std::span<const TypeEntry>;

constexpr TypeEntry kGraphqlWsTypes[] = {
    {"connection_init", Kind::kInit, Sender::kClient},
    {"connection_terminate", Kind::kTerminate, Sender::kClient},
    {"start", Kind::kStart, Sender::kClient},
    {"stop", Kind::kStop, Sender::kClient},
    {"connection_ack", Kind::kAck, Sender::kBoth},
    {"connection_error", Kind::kConnectionError, Sender::kBoth},
    {"data", Kind::kData, Sender::kBoth},
    {"error", Kind::kError, Sender::kBoth},
    {"complete", Kind::kComplete, Sender::kBoth},
    {"ka", Kind::kKeepAlive, Sender::kBoth},
};

// "complete" is a client's stop and the server's end of an operation.
constexpr TypeEntry kGraphqlTransportWsTypes[] = {
    {"connection_init", Kind::kInit, Sender::kClient},
    {"subscribe", Kind::kStart, Sender::kClient},
    {"complete", Kind::kStop, Sender::kClient},
    {"ping", Kind::kPing, Sender::kBoth},
    {"pong", Kind::kPong, Sender::kBoth},
    {"connection_ack", Kind::kAck, Sender::kServer},
    {"next", Kind::kData, Sender::kServer},
    {"error", Kind::kError, Sender::kServer},
    {"complete", Kind::kComplete, Sender::kServer},
};

TypeTable Types(Protocol p) {
  if (p == Protocol::kGraphqlWs) return kGraphqlWsTypes;
  return kGraphqlTransportWsTypes;
}

// The type string a kind is sent as; empty for kinds the subprotocol never sends.
std::string_view OutgoingType(Protocol p, Kind k) {
  for (const TypeEntry& e : Types(p)) {
    if (e.kind == k && e.FromServer()) return e.type;
  }
  return {};
}

// The kind a client's message type means, or how the message is refused: kInvalidJson
// for a type the subprotocol lacks, kReadFailure for one only the server sends.
std::expected<Kind, DecodeResult> IncomingKind(Protocol p, std::string_view type) {
  DecodeResult refusal = DecodeResult::kInvalidJson;
  for (const TypeEntry& e : Types(p)) {
    if (e.type != type) continue;
    if (e.FromClient()) return e.kind;
    refusal = DecodeResult::kReadFailure;
  }
  return std::unexpected(refusal);
}

std::string EncodeMessage(std::string_view type, std::string_view id, std::string_view payload) {
  std::string out = "{";
  if (!payload.empty()) {
    out += "\"payload\":";
    out += payload;
    out += ',';
  }
  if (!id.empty()) {
    out += "\"id\":";
    json::WriteString(out, id);
    out += ',';
  }
  out += "\"type\":";
  json::WriteString(out, type);
  out += '}';
  return out;
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kInit:
      return "init";
    case Kind::kAck:
      return "connection ack";
    case Kind::kKeepAlive:
      return "keep alive";
    case Kind::kConnectionError:
      return "connection error";
    case Kind::kTerminate:
      return "connection close";
    case Kind::kStart:
      return "start";
    case Kind::kStop:
      return "stop subscription";
    case Kind::kData:
      return "data";
    case Kind::kComplete:
      return "complete";
    case Kind::kError:
      return "error";
    case Kind::kPing:
      return "ping";
    case Kind::kPong:
      return "pong";
    case Kind::kUnknown:
      break;
  }
  return "unknown";
}

DecodeResult Decode(Protocol p, std::string_view text, Message* out) {
  json::ReadResult r = json::Read(text, json::ReadMode::kDocument);
  if (!r.ok() || !r.value.is_object()) return DecodeResult::kInvalidJson;
  std::string type;
  for (auto& m : r.value.as_object()) {
    if (m.name == "type") {
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return DecodeResult::kInvalidJson;
      type = m.value.as_string();
    } else if (m.name == "id") {
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return DecodeResult::kInvalidJson;
      out->id = m.value.as_string();
    } else if (m.name == "payload") {
      if (m.value.is_null()) continue;
      out->payload = std::move(m.value);
    }
  }
  if (type.empty()) return DecodeResult::kReadFailure;
  auto kind = IncomingKind(p, type);
  if (!kind) return kind.error();
  out->kind = *kind;
  return DecodeResult::kOk;
}

std::string Encode(Protocol protocol, Kind kind, std::string_view id, std::string_view payload) {
  std::string_view type = OutgoingType(protocol, kind);
  if (type.empty()) return {};
  return EncodeMessage(type, id, payload);
}

std::string MessagePayload(std::string_view message) {
  std::string out = "{\"message\":";
  json::WriteString(out, message);
  out += '}';
  return out;
}

}  // namespace att::endpoint::ws
