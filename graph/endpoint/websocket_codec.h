// The messages of GraphQL over WebSocket, in the two subprotocols "graphql-ws" and
// "graphql-transport-ws": what each message type means (Kind), how a client's text
// message decodes, and how the server's messages are written. Only the text of messages;
// the session (websocket.cpp) owns the connection, its operations and its lifetime.
//
// A client message is one JSON object; "type" (a string) says what it is, "id" (a
// string) names the operation, "payload" is any JSON value (null counts as absent).
// Other members are ignored. A type the subprotocol does not know, or one only the
// server sends, is refused; which refusal it is decides how the session answers.
//
//   ws::Message msg;
//   if (ws::Decode(protocol, text, &msg) == ws::DecodeResult::kOk) ... msg.kind ...
//   std::string out = ws::Encode(protocol, ws::Kind::kData, id, payload_json);
#ifndef ATT_GRAPH_ENDPOINT_WEBSOCKET_CODEC_H_
#define ATT_GRAPH_ENDPOINT_WEBSOCKET_CODEC_H_

#include <optional>
#include <string>
#include <string_view>

#include "lib/graphql/json/json.h"

namespace att::endpoint::ws {

enum class Protocol { kGraphqlWs, kGraphqlTransportWs };

// What a message is, whichever subprotocol spells it.
enum class Kind {
  kUnknown,
  kInit,
  kAck,
  kKeepAlive,
  kConnectionError,
  kTerminate,
  kStart,
  kStop,
  kData,
  kComplete,
  kError,
  kPing,
  kPong,
};

// A kind as the "unexpected message ..." error texts name it ("init", "start", ...).
std::string_view KindName(Kind kind);

// A client message.
struct Message {
  Kind kind = Kind::kUnknown;
  std::string id;
  std::optional<graphql::json::Value> payload;  // absent or null: no payload
};

// kInvalidJson: not one JSON object, "type" or "id" not a string, or a type the
// subprotocol does not have. kReadFailure: no "type", or a type only the server sends.
enum class DecodeResult { kOk, kInvalidJson, kReadFailure };

// Reads `text` as a message of `protocol` into *out.
DecodeResult Decode(Protocol protocol, std::string_view text, Message* out);

// The text of a server message of `kind` with `id` and `payload` (JSON text; either
// empty: left out), or an empty string for a kind `protocol` never sends.
std::string Encode(Protocol protocol, Kind kind, std::string_view id, std::string_view payload);

// The payload {"message": <message>}.
std::string MessagePayload(std::string_view message);

}  // namespace att::endpoint::ws

#endif  // ATT_GRAPH_ENDPOINT_WEBSOCKET_CODEC_H_
