#include "graph/endpoint/websocket_codec.h"

#include <span>
#include <utility>

namespace att::endpoint::ws {
namespace {

namespace json = graphql::json;

// The type string a kind is sent as; empty for kinds the subprotocol never sends.
std::string_view OutgoingType(Protocol p, Kind k) {
  if (p == Protocol::kGraphqlWs) {
    switch (k) {
      case Kind::kAck:
        return "connection_ack";
      case Kind::kKeepAlive:
        return "ka";
      case Kind::kConnectionError:
        return "connection_error";
      case Kind::kData:
        return "data";
      case Kind::kComplete:
        return "complete";
      case Kind::kError:
        return "error";
      default:
        return {};
    }
  }
  switch (k) {
    case Kind::kAck:
      return "connection_ack";
    case Kind::kData:
      return "next";
    case Kind::kComplete:
      return "complete";
    case Kind::kError:
      return "error";
    case Kind::kPing:
      return "ping";
    case Kind::kPong:
      return "pong";
    default:
      return {};
  }
}

// How an incoming type reads: a kind, or a reason the message is refused.
enum class TypeResult { kOk, kUnknownType, kNotFromClient };

using KindTable = std::span<const std::pair<std::string_view, Kind>>;

// The kind `type` names in `table`.
bool Lookup(KindTable table, std::string_view type, Kind* kind) {
  for (const auto& [t, k] : table) {
    if (t == type) {
      *kind = k;
      return true;
    }
  }
  return false;
}

TypeResult IncomingKind(Protocol p, std::string_view type, Kind* kind) {
  if (p == Protocol::kGraphqlWs) {
    static const std::pair<std::string_view, Kind> kTable[] = {
        {"connection_init", Kind::kInit},
        {"connection_terminate", Kind::kTerminate},
        {"start", Kind::kStart},
        {"stop", Kind::kStop},
        {"connection_ack", Kind::kAck},
        {"connection_error", Kind::kConnectionError},
        {"data", Kind::kData},
        {"error", Kind::kError},
        {"complete", Kind::kComplete},
        {"ka", Kind::kKeepAlive},
    };
    return Lookup(kTable, type, kind) ? TypeResult::kOk : TypeResult::kUnknownType;
  }
  static const std::pair<std::string_view, Kind> kTable[] = {
      {"connection_init", Kind::kInit},
      {"subscribe", Kind::kStart},
      {"complete", Kind::kStop},
      {"ping", Kind::kPing},
      {"pong", Kind::kPong},
  };
  if (Lookup(kTable, type, kind)) return TypeResult::kOk;
  if (type == "connection_ack" || type == "next" || type == "error") {
    return TypeResult::kNotFromClient;
  }
  return TypeResult::kUnknownType;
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
  switch (IncomingKind(p, type, &out->kind)) {
    case TypeResult::kOk:
      return DecodeResult::kOk;
    case TypeResult::kUnknownType:
      return DecodeResult::kInvalidJson;
    case TypeResult::kNotFromClient:
      return DecodeResult::kReadFailure;
  }
  return DecodeResult::kReadFailure;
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
