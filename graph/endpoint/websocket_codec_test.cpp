#include "graph/endpoint/websocket_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace att::endpoint::ws {
namespace {

struct DecodeCase {
  Protocol protocol;
  std::string_view text;
  DecodeResult result;
  Kind kind;  // when kOk
};

// Each subprotocol's own spelling of a type, the other's spelling, the types only a
// server sends, and the ways a message fails to be one object with string members.
TEST(WebSocketCodecTest, DecodesEachSubprotocolsTypes) {
  constexpr Protocol kWs = Protocol::kGraphqlWs;
  constexpr Protocol kTws = Protocol::kGraphqlTransportWs;
  const DecodeCase cases[] = {
      {kWs, R"({"type":"connection_init"})", DecodeResult::kOk, Kind::kInit},
      {kWs, R"({"type":"start","id":"1","payload":{}})", DecodeResult::kOk, Kind::kStart},
      {kWs, R"({"type":"stop","id":"1"})", DecodeResult::kOk, Kind::kStop},
      {kWs, R"({"type":"connection_terminate"})", DecodeResult::kOk, Kind::kTerminate},
      // graphql-ws reads its server types too; the session refuses them.
      {kWs, R"({"type":"ka"})", DecodeResult::kOk, Kind::kKeepAlive},
      {kWs, R"({"type":"data"})", DecodeResult::kOk, Kind::kData},
      {kWs, R"({"type":"subscribe","id":"1"})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kWs, R"({"type":"ping"})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"({"type":"connection_init"})", DecodeResult::kOk, Kind::kInit},
      {kTws, R"({"type":"subscribe","id":"1","payload":{}})", DecodeResult::kOk, Kind::kStart},
      {kTws, R"({"type":"complete","id":"1"})", DecodeResult::kOk, Kind::kStop},
      {kTws, R"({"type":"ping"})", DecodeResult::kOk, Kind::kPing},
      {kTws, R"({"type":"pong"})", DecodeResult::kOk, Kind::kPong},
      {kTws, R"({"type":"start","id":"1"})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"({"type":"next","id":"1"})", DecodeResult::kReadFailure, Kind::kUnknown},
      {kTws, R"({"type":"connection_ack"})", DecodeResult::kReadFailure, Kind::kUnknown},
      {kTws, R"({"type":"error","id":"1"})", DecodeResult::kReadFailure, Kind::kUnknown},
      // No type (absent, null or empty) is a read failure; a type or id of another JSON
      // kind, or anything but one object, is invalid JSON.
      {kTws, R"({"id":"1"})", DecodeResult::kReadFailure, Kind::kUnknown},
      {kTws, R"({"type":null})", DecodeResult::kReadFailure, Kind::kUnknown},
      {kTws, R"({"type":""})", DecodeResult::kReadFailure, Kind::kUnknown},
      {kTws, R"({"type":1})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"({"type":"ping","id":7})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"(["connection_init"])", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"({"type":"ping"} {})", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kTws, R"({"type":"ping")", DecodeResult::kInvalidJson, Kind::kUnknown},
      {kWs, "", DecodeResult::kInvalidJson, Kind::kUnknown},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    Message msg;
    EXPECT_EQ(Decode(c.protocol, c.text, &msg), c.result);
    if (c.result == DecodeResult::kOk) {
      EXPECT_EQ(msg.kind, c.kind);
    }
  }
}

// Every type name either subprotocol uses, read by each: what it means there, or how it is
// refused; and the type each kind is sent as (empty: never sent).
TEST(WebSocketCodecTest, EachSubprotocolsWholeVocabulary) {
  struct TypeCase {
    std::string_view type;
    DecodeResult ws_result;
    Kind ws_kind;
    DecodeResult tws_result;
    Kind tws_kind;
  };
  constexpr DecodeResult kOk = DecodeResult::kOk;
  constexpr DecodeResult kBad = DecodeResult::kInvalidJson;
  constexpr DecodeResult kServers = DecodeResult::kReadFailure;
  const TypeCase types[] = {
      {"connection_init", kOk, Kind::kInit, kOk, Kind::kInit},
      {"connection_terminate", kOk, Kind::kTerminate, kBad, Kind::kUnknown},
      {"start", kOk, Kind::kStart, kBad, Kind::kUnknown},
      {"stop", kOk, Kind::kStop, kBad, Kind::kUnknown},
      {"subscribe", kBad, Kind::kUnknown, kOk, Kind::kStart},
      {"complete", kOk, Kind::kComplete, kOk, Kind::kStop},
      {"connection_ack", kOk, Kind::kAck, kServers, Kind::kUnknown},
      {"connection_error", kOk, Kind::kConnectionError, kBad, Kind::kUnknown},
      {"data", kOk, Kind::kData, kBad, Kind::kUnknown},
      {"next", kBad, Kind::kUnknown, kServers, Kind::kUnknown},
      {"error", kOk, Kind::kError, kServers, Kind::kUnknown},
      {"ka", kOk, Kind::kKeepAlive, kBad, Kind::kUnknown},
      {"ping", kBad, Kind::kUnknown, kOk, Kind::kPing},
      {"pong", kBad, Kind::kUnknown, kOk, Kind::kPong},
      {"Ping", kBad, Kind::kUnknown, kBad, Kind::kUnknown},
  };
  for (const TypeCase& c : types) {
    SCOPED_TRACE(c.type);
    const std::string text = std::string(R"({"type":")") + std::string(c.type) + R"("})";
    Message ws, tws;
    EXPECT_EQ(Decode(Protocol::kGraphqlWs, text, &ws), c.ws_result);
    EXPECT_EQ(ws.kind, c.ws_kind);
    EXPECT_EQ(Decode(Protocol::kGraphqlTransportWs, text, &tws), c.tws_result);
    EXPECT_EQ(tws.kind, c.tws_kind);
  }

  struct KindCase {
    Kind kind;
    std::string_view ws_type;
    std::string_view tws_type;
  };
  const KindCase kinds[] = {
      {Kind::kUnknown, "", ""},
      {Kind::kInit, "", ""},
      {Kind::kAck, "connection_ack", "connection_ack"},
      {Kind::kKeepAlive, "ka", ""},
      {Kind::kConnectionError, "connection_error", ""},
      {Kind::kTerminate, "", ""},
      {Kind::kStart, "", ""},
      {Kind::kStop, "", ""},
      {Kind::kData, "data", "next"},
      {Kind::kComplete, "complete", "complete"},
      {Kind::kError, "error", "error"},
      {Kind::kPing, "", "ping"},
      {Kind::kPong, "", "pong"},
  };
  auto sent_as = [](std::string_view type) {
    return type.empty() ? std::string() : R"({"type":")" + std::string(type) + R"("})";
  };
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(KindName(c.kind));
    EXPECT_EQ(Encode(Protocol::kGraphqlWs, c.kind, "", ""), sent_as(c.ws_type));
    EXPECT_EQ(Encode(Protocol::kGraphqlTransportWs, c.kind, "", ""), sent_as(c.tws_type));
  }
}

TEST(WebSocketCodecTest, TakesIdAndPayloadWithNullAsAbsent) {
  Message msg;
  ASSERT_EQ(
      Decode(Protocol::kGraphqlTransportWs,
             R"({"id":"a\"b","payload":{"query":"{x}"},"extra":[1],"type":"subscribe"})", &msg),
      DecodeResult::kOk);
  EXPECT_EQ(msg.id, "a\"b");
  ASSERT_TRUE(msg.payload.has_value());
  ASSERT_TRUE(msg.payload->is_object());

  Message empty;
  ASSERT_EQ(Decode(Protocol::kGraphqlWs, R"({"type":"start","id":null,"payload":null})", &empty),
            DecodeResult::kOk);
  EXPECT_EQ(empty.id, "");
  EXPECT_FALSE(empty.payload.has_value());
}

TEST(WebSocketCodecTest, EncodesOnlyWhatTheSubprotocolSends) {
  EXPECT_EQ(Encode(Protocol::kGraphqlTransportWs, Kind::kData, "1", R"({"data":{}})"),
            R"({"payload":{"data":{}},"id":"1","type":"next"})");
  EXPECT_EQ(Encode(Protocol::kGraphqlWs, Kind::kData, "1", R"({"data":{}})"),
            R"({"payload":{"data":{}},"id":"1","type":"data"})");
  EXPECT_EQ(Encode(Protocol::kGraphqlWs, Kind::kKeepAlive, "", ""), R"({"type":"ka"})");
  EXPECT_EQ(Encode(Protocol::kGraphqlTransportWs, Kind::kComplete, "q\"1", ""),
            R"({"id":"q\"1","type":"complete"})");
  // Kinds a subprotocol has no server message for give nothing to send.
  EXPECT_EQ(Encode(Protocol::kGraphqlTransportWs, Kind::kKeepAlive, "", ""), "");
  EXPECT_EQ(Encode(Protocol::kGraphqlTransportWs, Kind::kConnectionError, "", "{}"), "");
  EXPECT_EQ(Encode(Protocol::kGraphqlWs, Kind::kPing, "", ""), "");
  EXPECT_EQ(Encode(Protocol::kGraphqlWs, Kind::kStart, "1", ""), "");
  EXPECT_EQ(MessagePayload("unexpected \"x\""), R"({"message":"unexpected \"x\""})");
  EXPECT_EQ(KindName(Kind::kStop), "stop subscription");
}

}  // namespace
}  // namespace att::endpoint::ws
