// The WebSocket transport of /query against the server process: the handshake, the two
// subprotocols, initialisation, operations, keep-alive and the limits, frame by frame.
#include "graph/endpoint/websocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/graphql/json/json.h"
#include "tests/e2e/websocket/ws_support.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/ws_client.h"

namespace att::e2e {
namespace {

using namespace std::chrono_literals;
namespace json = graphql::json;

constexpr std::string_view kWs = "graphql-ws";
constexpr std::string_view kTws = "graphql-transport-ws";
// 24 base64 characters with two pads, which makes 18 - 2 = 16 bytes, the length a handshake key
// must have.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string LastLine(const ServerProcess& s, std::string_view needle) {
  auto lines = s.LogLines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(needle) != std::string::npos) return *it;
  }
  return "";
}

// Waits until `needle` appears in `n` log lines.
bool WaitForCount(const ServerProcess& s, std::string_view needle, size_t n) {
  // A hundred tries 20 ms apart allow about two seconds, since the log line may show up after the
  // reply it belongs to. Counting with `>=` also accepts lines beyond the ones waited for.
  for (int i = 0; i < 100; ++i) {
    if (s.CountLogEntries(needle) >= n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Builds the raw request text, so that a test can leave out or spoil any header, which a proper
// client would not allow. Headers are written as given and in order; Host is the caller's to
// supply.
std::string UpgradeRequest(std::string_view method, std::vector<std::string> headers) {
  std::string out = std::string(method) + " /query HTTP/1.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (method == "POST") out += "Content-Type: application/json\r\nContent-Length: 2\r\n";
  out += "\r\n";
  if (method == "POST") out += "{}";
  return out;
}

// ---------------------------------------------------------------------------------------
// Handshake

using WebSocketHandshake = WsServerTest;

// The cases share one server and each refusal must add a log line, so the log is checked against a
// running count.
TEST_F(WebSocketHandshake, EachFailedCheckHasItsStatusTextAndLogLine) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port());
  const std::string key = "Sec-WebSocket-Key: " + std::string(kKey);
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::string> headers;
    int status;
    std::string status_text;
  };
  const std::vector<Case> cases = {
      {"no upgrade token in Connection",
       "GET",
       {host, "Connection: keep-alive", "Upgrade: websocket", "Sec-WebSocket-Version: 13", key},
       400,
       "Bad Request"},
      {"Upgrade names another protocol",
       "GET",
       {host, "Connection: Upgrade", "Upgrade: h2c", "Sec-WebSocket-Version: 13", key},
       400,
       "Bad Request"},
      {"POST naming another protocol",
       "POST",
       {host, "Connection: upgrade", "Upgrade: h2c"},
       400,
       "Bad Request"},
      {"POST naming websocket",
       "POST",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13", key},
       405,
       "Method Not Allowed"},
      {"version 12",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 12", key},
       400,
       "Bad Request"},
      {"no version",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", key},
       400,
       "Bad Request"},
      {"Origin of another host",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13", key,
        "Origin: http://elsewhere.example"},
       403,
       "Forbidden"},
      {"Origin of the same host on another port",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13", key,
        "Origin: http://127.0.0.1:1"},
       403,
       "Forbidden"},
      {"Origin that is no URL",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13", key,
        "Origin: null"},
       403,
       "Forbidden"},
      {"no key",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13"},
       400,
       "Bad Request"},
      {"key of 15 bytes",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j"},
       400,
       "Bad Request"},
      {"key that is no base64",
       "GET",
       {host, "Connection: upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!=="},
       400,
       "Bad Request"},
  };
  size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = RawRequest(port(), UpgradeRequest(c.method, c.headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Sec-Websocket-Version"), "13");
    EXPECT_EQ(r.Header("Content-Type").rfind("text/plain", 0), 0u) << r.Header("Content-Type");
    EXPECT_EQ(r.body.rfind(c.status_text + "\n", 0), 0u) << r.body;
    ++logged;
    ASSERT_TRUE(WaitForCount(server(), "unable to upgrade ", logged)) << server().Stderr();
    std::string line = LastLine(server(), "unable to upgrade ");
    EXPECT_NE(line.find(" to websocket "), std::string::npos) << line;
    // Nothing follows the last colon and space. The brackets in the failure text make a trailing
    // space visible.
    EXPECT_TRUE(line.ends_with(": ")) << "[" << line << "]";
  }
}

TEST_F(WebSocketHandshake, TokensAndOriginHostCompareWithoutCase) {
  WsClient c;
  // The Upgrade token is in capitals and second in a list, the protocol name has mixed case, and
  // the Origin differs from the Host in case alone, so each comparison must ignore case and
  // Connection must be read as a list.
  ASSERT_TRUE(c.Connect(port(), kTws,
                        {{"Host", "localhost:" + std::to_string(port())},
                         {"Connection", "keep-alive, UPGRADE"},
                         {"Upgrade", "WebSocket"},
                         {"Origin", "http://LOCALHOST:" + std::to_string(port())}}))
      << c.error();
  EXPECT_EQ(c.ResponseHeader("Upgrade"), "websocket");
  EXPECT_EQ(c.ResponseHeader("Connection"), "Upgrade");
  // No name or version of the software behind the reply.
  EXPECT_EQ(c.ResponseHeader("Server"), "");
  EXPECT_EQ(c.ResponseHeader("Sec-WebSocket-Protocol"), kTws);
  EXPECT_FALSE(c.HasResponseHeader("Sec-WebSocket-Extensions"));
}

TEST_F(WebSocketHandshake, OfferingCompressionNegotiatesNone) {
  WsClient c;
  ASSERT_TRUE(c.Connect(
      port(), kWs, {{"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"}}))
      << c.error();
  EXPECT_FALSE(c.HasResponseHeader("Sec-WebSocket-Extensions"));
}

TEST_F(WebSocketHandshake, ReplyCarriesTheComputedAccept) {
  // The example key of the WebSocket protocol and its accept value.
  std::string req =
      UpgradeRequest("GET", {"Host: 127.0.0.1:" + std::to_string(port()), "Connection: Upgrade",
                             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                             "Sec-WebSocket-Key: " + std::string(kKey)});
  // A 101 reply has no length: the read ends at the time limit with the head parsed.
  HttpResponse r = RawRequest(port(), req, 1s);
  EXPECT_EQ(r.status, 101) << r.body;
  // The accept value is the base64 SHA-1 of the key followed by a GUID fixed by the protocol, so
  // it is constant for this key.
  EXPECT_EQ(r.Header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_FALSE(r.HasHeader("Sec-WebSocket-Protocol"));
}

TEST_F(WebSocketHandshake, DataSentBeforeTheHandshakeCompletedIsDisconnected) {
  // The frame added below reads as follows: 0x81 is a final text frame, 0x82 the mask bit plus
  // length 2, then come four mask bytes. The payload is masked by XOR: 0x68 ^ 0x01 = 0x69 for h
  // and 0x69 ^ 0x02 = 0x6b for i.
  std::string req =
      UpgradeRequest("GET", {"Host: 127.0.0.1:" + std::to_string(port()), "Connection: Upgrade",
                             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                             "Sec-WebSocket-Key: " + std::string(kKey)});
  // A masked text frame "hi" right behind the request, in the same write.
  req += std::string("\x81\x82\x01\x02\x03\x04", 6) + "\x69\x6b";
  HttpResponse r = RawRequest(port(), req, 5s);
  // Status 0 is taken to mean that no reply head came: the connection is cut before a 101 is sent.
  EXPECT_EQ(r.status, 0) << r.body;
  EXPECT_TRUE(server().WaitForLog("client sent data before handshake is complete"))
      << server().Stderr();
  // The server goes on serving.
  WsClient c;
  EXPECT_TRUE(ConnectAndInit(c, port(), kWs));
}

// ---------------------------------------------------------------------------------------
// Subprotocols

using WebSocketSubprotocol = WsServerTest;

TEST_F(WebSocketSubprotocol, ChoiceAndConversation) {
  struct Case {
    std::string offered;
    std::string header;  // "" = no header
    bool keep_alive;     // the graphql-ws conversation
  };
  // The server's preference decides and not the client's order: graphql-ws wins even when it is
  // listed second. With no offer, or none the server knows, the connection is still made, without
  // the header, and speaks graphql-ws.
  const std::vector<Case> cases = {
      {"graphql-transport-ws, graphql-ws", "graphql-ws", true},
      {"graphql-ws", "graphql-ws", true},
      {"", "", true},
      {"chat, superchat", "", true},
      {"graphql-transport-ws", "graphql-transport-ws", false},
      {"chat, graphql-transport-ws", "graphql-transport-ws", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE("offered: " + tc.offered);
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), tc.offered)) << c.error();
    EXPECT_EQ(c.HasResponseHeader("Sec-WebSocket-Protocol"), !tc.header.empty());
    EXPECT_EQ(c.ResponseHeader("Sec-WebSocket-Protocol"), tc.header);
    ASSERT_TRUE(c.SendText(R"({"type":"connection_init"})"));
    EXPECT_TRUE(NextIs(c, R"({"type":"connection_ack"})"));
    if (tc.keep_alive) {
      // The first keep-alive directly follows the ack in the stream and has to be read before any
      // operation answer.
      EXPECT_TRUE(NextIs(c, R"({"type":"ka"})"));
      ASSERT_TRUE(c.SendText(R"({"id":"1","type":"start","payload":{"query":"{__typename}"}})"));
      EXPECT_TRUE(
          NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"data"})"));
    } else {
      // A pong as the next message after the ack also shows that no keep-alive was sent in
      // between. The payload comes back unchanged.
      ASSERT_TRUE(c.SendText(R"({"type":"ping","payload":{"n":1}})"));
      EXPECT_TRUE(NextIs(c, R"({"payload":{"n":1},"type":"pong"})"));
      ASSERT_TRUE(
          c.SendText(R"({"id":"1","type":"subscribe","payload":{"query":"{__typename}"}})"));
      EXPECT_TRUE(
          NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"next"})"));
    }
    EXPECT_TRUE(NextIs(c, R"({"id":"1","type":"complete"})"));
  }
}

// ---------------------------------------------------------------------------------------
// Conversations: what the server answers to a sequence of client messages.

struct Conversation {
  std::string name;
  std::string protocol;
  std::vector<std::string> send;
  // Expected events: a message text, "close CODE REASON", or "drop".
  std::vector<std::string> expect;
};

// Plays one conversation on a connection of its own, sending every message before reading any
// answer. A failed ASSERT returns from this helper only, so the remaining cases of the calling
// loop still run. The silence at the end is what catches surplus messages, and it is short enough
// not to meet the ten-second keep-alive.
void RunConversation(int port, const Conversation& tc) {
  SCOPED_TRACE(tc.name + " (" + tc.protocol + ")");
  WsClient c;
  ASSERT_TRUE(c.Connect(port, tc.protocol)) << c.error();
  for (const std::string& m : tc.send) ASSERT_TRUE(c.SendText(m));
  for (const std::string& want : tc.expect) {
    if (want == "drop") {
      EXPECT_TRUE(NextIsDrop(c));
    } else if (want.starts_with("close ")) {
      // For "close 1002 decoding error" the search starts at 6, past "close ", and finds the space
      // at 10: the code is the four characters from 6, the reason all after the space. An entry
      // therefore needs that second space even if its reason is empty.
      size_t sp = want.find(' ', 6);
      EXPECT_TRUE(NextIsClose(c, std::stoi(want.substr(6, sp - 6)), want.substr(sp + 1)));
    } else {
      EXPECT_TRUE(NextIs(c, want));
    }
  }
  // Nothing follows the last expected event (a close or drop ends the stream anyway).
  EXPECT_TRUE(NothingWithin(c, 300ms));
}

const std::string kInit = R"({"type":"connection_init"})";
const std::string kAck = R"({"type":"connection_ack"})";
const std::string kKa = R"({"type":"ka"})";

// The message is put in unescaped, so it must hold no quote or backslash. Only graphql-ws cases
// expect this message; the graphql-transport-ws ones go straight to the close.
std::string ConnError(std::string_view message) {
  return R"({"payload":{"message":")" + std::string(message) + R"("},"type":"connection_error"})";
}

using WebSocketInit = WsServerTest;

TEST_F(WebSocketInit, FirstMessageOutcomes) {
  // Conversation holds std::string, and a string_view does not convert to it implicitly, so the
  // names are copied once for the lists.
  const std::string ws(kWs), tws(kTws);
  // A null payload counts as none, while an array or a string fails to decode. Under graphql-ws
  // two failures close without a connection_error: an init payload of the wrong kind and a message
  // with no type. Code 1000 is for a requested termination, 1002 for a protocol error. The error
  // texts for stop and ka say "stop subscription" and "keep alive", which are not the wire names.
  const std::vector<Conversation> cases = {
      {"init", ws, {kInit}, {kAck, kKa}},
      {"init", tws, {kInit}, {kAck}},
      {"init with an object payload",
       ws,
       {R"({"type":"connection_init","payload":{"a":1}})"},
       {kAck, kKa}},
      {"init with a null payload",
       ws,
       {R"({"type":"connection_init","payload":null})"},
       {kAck, kKa}},
      {"init with an array payload",
       ws,
       {R"({"type":"connection_init","payload":[1]})"},
       {"close 1002 decoding error"}},
      {"init with a string payload",
       tws,
       {R"({"type":"connection_init","payload":"x"})"},
       {"close 1002 decoding error"}},
      {"invalid JSON", ws, {"{not json"}, {ConnError("invalid json"), "close 1002 decoding error"}},
      {"invalid JSON", tws, {"{not json"}, {"close 1002 decoding error"}},
      {"a JSON array", ws, {"[]"}, {ConnError("invalid json"), "close 1002 decoding error"}},
      {"type that is no string",
       ws,
       {R"({"type":5})"},
       {ConnError("invalid json"), "close 1002 decoding error"}},
      {"unknown type",
       ws,
       {R"({"type":"hello"})"},
       {ConnError("invalid json"), "close 1002 decoding error"}},
      {"unknown type", tws, {R"({"type":"hello"})"}, {"close 1002 decoding error"}},
      {"graphql-ws type in graphql-transport-ws",
       tws,
       {R"({"type":"start","id":"1"})"},
       {"close 1002 decoding error"}},
      {"server-only type", tws, {R"({"type":"next","id":"1"})"}, {"close 1002 decoding error"}},
      {"server-only type", tws, {R"({"type":"connection_ack"})"}, {"close 1002 decoding error"}},
      {"no type", ws, {R"({"id":"1","payload":{}})"}, {"close 1002 decoding error"}},
      {"no type", tws, {R"({"id":"1"})"}, {"close 1002 decoding error"}},
      {"terminate", ws, {R"({"type":"connection_terminate"})"}, {"close 1000 terminated"}},
      {"start before init",
       ws,
       {R"({"id":"1","type":"start","payload":{"query":"{__typename}"}})"},
       {ConnError("unexpected message start"), "close 1002 unexpected message"}},
      {"stop before init",
       ws,
       {R"({"id":"1","type":"stop"})"},
       {ConnError("unexpected message stop subscription"), "close 1002 unexpected message"}},
      {"server-only type",
       ws,
       {R"({"type":"ka"})"},
       {ConnError("unexpected message keep alive"), "close 1002 unexpected message"}},
      {"subscribe before init",
       tws,
       {R"({"id":"1","type":"subscribe","payload":{"query":"{__typename}"}})"},
       {"close 1002 unexpected message"}},
      {"ping before init", tws, {R"({"type":"ping"})"}, {"close 1002 unexpected message"}},
  };
  for (const Conversation& tc : cases) RunConversation(port(), tc);
}

using WebSocketLoop = WsServerTest;

TEST_F(WebSocketLoop, MessagesAfterInitialisation) {
  const std::string ws(kWs), tws(kTws);
  // A message that cannot be read now ends the connection with no close frame, where before init
  // it was closed with 1002. What is readable depends on the protocol: graphql-ws cannot read
  // ping, and graphql-transport-ws cannot read next, which only the server sends, whereas
  // graphql-ws does read data and then refuses it as unexpected. For the cases that change
  // nothing, the silence checked by RunConversation is the proof.
  const std::vector<Conversation> cases = {
      {"second init",
       ws,
       {kInit, kInit},
       {kAck, kKa, ConnError("unexpected message init"), "close 1002 unexpected message"}},
      {"second init", tws, {kInit, kInit}, {kAck, "close 1002 unexpected message"}},
      {"server-only type",
       ws,
       {kInit, R"({"id":"1","type":"data"})"},
       {kAck, kKa, ConnError("unexpected message data"), "close 1002 unexpected message"}},
      {"terminate",
       ws,
       {kInit, R"({"type":"connection_terminate"})"},
       {kAck, kKa, "close 1000 terminated"}},
      // Read failures end the connection without a close frame.
      {"invalid JSON", ws, {kInit, "nonsense"}, {kAck, kKa, "drop"}},
      {"unknown type", ws, {kInit, R"({"type":"ping"})"}, {kAck, kKa, "drop"}},
      {"no type", ws, {kInit, R"({"id":"1"})"}, {kAck, kKa, "drop"}},
      {"server-only type", tws, {kInit, R"({"id":"1","type":"next"})"}, {kAck, "drop"}},
      {"terminate is no graphql-transport-ws type",
       tws,
       {kInit, R"({"type":"connection_terminate"})"},
       {kAck, "drop"}},
      // Nothing changes for these.
      {"stop for an unknown id", ws, {kInit, R"({"id":"nope","type":"stop"})"}, {kAck, kKa}},
      {"complete for an unknown id", tws, {kInit, R"({"id":"nope","type":"complete"})"}, {kAck}},
      {"pong", tws, {kInit, R"({"type":"pong","payload":{"x":1}})"}, {kAck}},
      {"ping with payload",
       tws,
       {kInit, R"({"type":"ping","payload":{"a":[1,"b",{"c":null}]}})"},
       {kAck, R"({"payload":{"a":[1,"b",{"c":null}]},"type":"pong"})"}},
      {"ping without payload", tws, {kInit, R"({"type":"ping"})"}, {kAck, R"({"type":"pong"})"}},
  };
  for (const Conversation& tc : cases) RunConversation(port(), tc);
}

TEST_F(WebSocketLoop, ConnectionStillServesAfterStopForUnknownId) {
  WsClient c;
  // ConnectAndInit must have consumed the ack and the first keep-alive, since the next message
  // read below is the operation's data.
  ASSERT_TRUE(ConnectAndInit(c, port(), kWs));
  ASSERT_TRUE(c.SendText(R"({"id":"nope","type":"stop"})"));
  ASSERT_TRUE(c.SendText(StartMessage(kWs, "1", R"({"query":"{__typename}"})")));
  EXPECT_TRUE(NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"data"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"1","type":"complete"})"));
}

TEST_F(WebSocketLoop, BinaryFramesAreReadAsMessagesAndAnsweredInText) {
  WsClient c;
  ASSERT_TRUE(c.Connect(port(), kTws)) << c.error();
  ASSERT_TRUE(c.SendBinary(R"({"type":"connection_init"})"));
  EXPECT_TRUE(NextIs(c, R"({"type":"connection_ack"})"));
  // The ping payload may be a bare string, unlike that of connection_init, and comes back as it
  // was.
  ASSERT_TRUE(c.SendBinary(R"({"type":"ping","payload":"b"})"));
  EXPECT_TRUE(NextIs(c, R"({"payload":"b","type":"pong"})"));
  ASSERT_TRUE(c.SendBinary(StartMessage(kTws, "q", R"({"query":"{__typename}"})")));
  EXPECT_TRUE(NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"q","type":"next"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"q","type":"complete"})"));
}

TEST_F(WebSocketLoop, MessageSizeLimit) {
  // A ping whose whole message is exactly the limit comes back; one byte more ends the
  // connection, and the server goes on serving others.
  const std::string head = R"({"type":"ping","payload":")";
  const std::string tail = R"("})";
  // head has 26 bytes and tail 2, so the filler is the limit less 28 and the whole ping is exactly
  // the limit. The x characters need no escaping, so they count one byte each on the way back too.
  std::string filler(endpoint::kMaxMessageBytes - head.size() - tail.size(), 'x');
  {
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port(), kTws));
    ASSERT_TRUE(c.SendText(head + filler + tail));
    // The pong has as many bytes as the ping, so the server's reply is as long as the limit too;
    // the 30 s allow for the transfer.
    EXPECT_TRUE(NextIs(c, "{\"payload\":\"" + filler + "\",\"type\":\"pong\"}", 30s));
  }
  {
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port(), kTws));
    c.SendText(head + filler + "x" + tail);  // may fail half-way: the server hangs up
    WsEvent e = c.Next(10s);
    EXPECT_TRUE(e.type == WsEvent::kClose || e.type == WsEvent::kDropped) << Describe(e);
    // The close frame may be lost when the server hangs up while the client is still writing, so a
    // plain drop passes. If the frame does arrive, its code must be 1009, message too big.
    if (e.type == WsEvent::kClose) {
      EXPECT_EQ(e.code, 1009);
    }
  }
  WsClient c;
  EXPECT_TRUE(ConnectAndInit(c, port(), kTws));
}

// ---------------------------------------------------------------------------------------
// Operations

using WebSocketOperation = WsServerTest;

// The body of an HTTP POST of the same request, to compare with a WebSocket payload.
std::string HttpBody(int port, std::string_view request) {
  HttpResponse r = PostQuery(port, request);
  return r.body;
}

// Removes a trailing newline, as HTTP bodies may end with one.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The "errors" member of an HTTP reply, as JSON text.
std::string ErrorsOf(std::string_view body) {
  // An empty string covers a body that is no JSON, is no object or has no errors member, so the
  // caller must assert that it is not empty. Writing the member out again with json::ToString
  // gives it the same form as the WebSocket payload it is compared with.
  auto r = json::Read(body, json::ReadMode::kDocument);
  if (!r.ok() || !r.value.is_object()) return "";
  for (auto& m : r.value.as_object()) {
    if (m.name == "errors") return json::ToString(m.value);
  }
  return "";
}

// The HTTP reply to the same request serves as the expected payload, so the test holds whatever
// the search finds and pins the two transports to the same result.
TEST_F(WebSocketOperation, QueryYieldsOneDataThenComplete) {
  for (std::string_view proto : {kWs, kTws}) {
    SCOPED_TRACE(proto);
    std::string data = proto == kWs ? "data" : "next";
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port(), proto));
    ASSERT_TRUE(c.SendText(StartMessage(
        proto, "q1",
        R"({"query":"query Q($e: String!) { a: __typename searchStaffByEmail(email: $e) { email } }","operationName":"Q","variables":{"e":"nobody@example.com"}})")));
    std::string body = Trim(HttpBody(
        port(),
        R"({"query":"query Q($e: String!) { a: __typename searchStaffByEmail(email: $e) { email } }","operationName":"Q","variables":{"e":"nobody@example.com"}})"));
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(NextIs(c, "{\"payload\":" + body + ",\"id\":\"q1\",\"type\":\"" + data + "\"}"));
    EXPECT_TRUE(NextIs(c, R"({"id":"q1","type":"complete"})"));
    EXPECT_TRUE(NothingWithin(c, 300ms));
  }
}

TEST_F(WebSocketOperation, TwoOperationsInFlightAnswerUnderTheirIds) {
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kTws));
  ASSERT_TRUE(c.SendText(StartMessage(kTws, "a", R"({"query":"{ x: __typename }"})")));
  ASSERT_TRUE(c.SendText(StartMessage(kTws, "b", R"({"query":"{ y: __typename }"})")));
  std::vector<std::string> a, b;
  // Four messages are due: one next and one complete for each of two operations. The operations
  // may interleave, so the messages are sorted by id and only the order within an id is checked.
  for (int i = 0; i < 4; ++i) {
    WsEvent e = c.Next();
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    if (e.text.find(R"("id":"a")") != std::string::npos) a.push_back(e.text);
    if (e.text.find(R"("id":"b")") != std::string::npos) b.push_back(e.text);
  }
  EXPECT_EQ(
      a, (std::vector<std::string>{R"({"payload":{"data":{"x":"Query"}},"id":"a","type":"next"})",
                                   R"({"id":"a","type":"complete"})"}));
  EXPECT_EQ(
      b, (std::vector<std::string>{R"({"payload":{"data":{"y":"Query"}},"id":"b","type":"next"})",
                                   R"({"id":"b","type":"complete"})"}));
  EXPECT_TRUE(NothingWithin(c, 300ms));
}

// The mutation runs three times, over HTTP and under each protocol, and is expected to answer
// alike each time, so its reply must not depend on earlier runs.
TEST_F(WebSocketOperation, MutationRunsLikeOverHttp) {
  const std::string request =
      R"({"query":"mutation { logoutAttendance(email: \"nobody@example.com\", id_google_sign_in: \"g\") { status message } }"})";
  std::string body = Trim(HttpBody(port(), request));
  // Stops early if the reply does not mention the field, as agreement between two unrelated error
  // bodies would prove nothing about the mutation.
  ASSERT_NE(body.find("logoutAttendance"), std::string::npos) << body;
  for (std::string_view proto : {kWs, kTws}) {
    SCOPED_TRACE(proto);
    WsClient c;
    ASSERT_TRUE(ConnectAndInit(c, port(), proto));
    ASSERT_TRUE(c.SendText(StartMessage(proto, "m", request)));
    std::string data = proto == kWs ? "data" : "next";
    EXPECT_TRUE(NextIs(c, "{\"payload\":" + body + ",\"id\":\"m\",\"type\":\"" + data + "\"}"));
    EXPECT_TRUE(NextIs(c, R"({"id":"m","type":"complete"})"));
  }
}

// The message itself is readable here and only its payload is wrong, which fails the one
// operation: an error under its id, then complete. A message that cannot be read as a whole would
// end the connection instead.
TEST_F(WebSocketOperation, StartPayloadThatDoesNotDecode) {
  const std::vector<std::string> bad = {
      R"({"id":"x","type":"start"})",
      R"({"id":"x","type":"start","payload":"query"})",
      R"({"id":"x","type":"start","payload":{"query":5}})",
      R"({"id":"x","type":"start","payload":{"query":"{__typename}","variables":[1]}})",
  };
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kWs));
  for (const std::string& m : bad) {
    SCOPED_TRACE(m);
    ASSERT_TRUE(c.SendText(m));
    EXPECT_TRUE(NextIs(c, R"({"payload":[{"message":"invalid json"}],"id":"x","type":"error"})"));
    EXPECT_TRUE(NextIs(c, R"({"id":"x","type":"complete"})"));
  }
  // The connection stays open.
  ASSERT_TRUE(c.SendText(StartMessage(kWs, "ok", R"({"query":"{__typename}"})")));
  EXPECT_TRUE(NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"ok","type":"data"})"));
}

// Errors that HTTP answers with 422 come as an error message whose payload is the bare list of
// errors, without the object around it. Complete still follows, and the id e is free for the next
// request.
TEST_F(WebSocketOperation, BuildErrorsOfTheProtocolKindComeAsErrorMessages) {
  const std::vector<std::string> requests = {
      R"({"query":"{ nope }"})",      // validation
      R"({"query":"{ __typename"})",  // parse
      R"({"query":""})",              // no operation
      R"({"query":"subscription { searchStaffByEmail(email: \"a\") { email } }"})",
      R"({"query":"query A { __typename } query B { __typename }"})",  // no name chosen
      R"({"query":"query Q($e: String!) { searchStaffByEmail(email: $e) { email } }"})",
  };
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kTws));
  for (const std::string& req : requests) {
    SCOPED_TRACE(req);
    HttpResponse http = PostQuery(port(), req);
    EXPECT_EQ(http.status, 422);
    std::string errors = ErrorsOf(http.body);
    ASSERT_FALSE(errors.empty()) << http.body;
    ASSERT_TRUE(c.SendText(StartMessage(kTws, "e", req)));
    WsEvent e = c.Next();
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    auto got = json::Read(e.text, json::ReadMode::kDocument);
    ASSERT_TRUE(got.ok()) << e.text;
    std::string payload;
    for (auto& m : got.value.as_object()) {
      if (m.name == "payload") payload = json::ToString(m.value);
    }
    EXPECT_EQ(payload, errors);
    EXPECT_TRUE(e.text.ends_with(R"(,"id":"e","type":"error"})")) << e.text;
    EXPECT_NE(payload.find("GRAPHQL_"), std::string::npos) << payload;
    EXPECT_TRUE(NextIs(c, R"({"id":"e","type":"complete"})"));
  }
}

TEST_F(WebSocketOperation, SubscriptionIsRefusedByValidation) {
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kWs));
  ASSERT_TRUE(c.SendText(StartMessage(kWs, "s", R"({"query":"subscription { __typename }"})")));
  WsEvent e = c.Next();
  ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
  EXPECT_EQ(TypeOf(e.text), "error") << e.text;
  // The backslashes are part of the text searched for: the quotes sit inside a JSON string and
  // arrive escaped.
  EXPECT_NE(e.text.find(R"(Schema does not support operation type \"subscription\")"),
            std::string::npos)
      << e.text;
  EXPECT_NE(e.text.find("GRAPHQL_VALIDATION_FAILED"), std::string::npos) << e.text;
  EXPECT_TRUE(NextIs(c, R"({"id":"s","type":"complete"})"));
}

TEST_F(WebSocketOperation, BuildErrorsOfTheUserKindComeAsData) {
  // The right length for a SHA-256 in hex, 64 digits, but not the hash of the query used below.
  const std::string hash(64, 'a');
  // In order: a hash alone that the server does not know, version 2 in place of 1, a hash that
  // does not fit the query, and an extension that is no object. All get 200 over HTTP, and over
  // WebSocket the whole reply travels in a data message.
  const std::vector<std::string> requests = {
      R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":")" + hash + R"("}}})",
      R"({"query":"{__typename}","extensions":{"persistedQuery":{"version":2,"sha256Hash":")" +
          hash + R"("}}})",
      R"({"query":"{__typename}","extensions":{"persistedQuery":{"version":1,"sha256Hash":")" +
          hash + R"("}}})",
      R"({"query":"{__typename}","extensions":{"persistedQuery":"x"}})",
  };
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kWs));
  for (const std::string& req : requests) {
    SCOPED_TRACE(req);
    HttpResponse http = PostQuery(port(), req);
    EXPECT_EQ(http.status, 200);
    ASSERT_NE(http.body.find(R"("data":null)"), std::string::npos) << http.body;
    ASSERT_TRUE(c.SendText(StartMessage(kWs, "p", req)));
    EXPECT_TRUE(NextIs(c, "{\"payload\":" + Trim(http.body) + ",\"id\":\"p\",\"type\":\"data\"}"));
    EXPECT_TRUE(NextIs(c, R"({"id":"p","type":"complete"})"));
  }
}

TEST_F(WebSocketOperation, PersistedQueryStoredOverWebSocketServesHttp) {
  // SHA-256 of "{__typename}".
  WsClient c;
  ASSERT_TRUE(ConnectAndInit(c, port(), kTws));
  // The server accepts a query only if this hash fits the text, as the mismatch case above shows,
  // so changing one space in the query calls for a new hash.
  const std::string hash = "ecf4edb46db40b5132295c0291d62fb65d6759a9eedfa4d5d612dd5ec54a6b38";
  ASSERT_TRUE(c.SendText(StartMessage(
      kTws, "1",
      R"({"query":"{__typename}","extensions":{"persistedQuery":{"version":1,"sha256Hash":")" +
          hash + R"("}}})")));
  EXPECT_TRUE(NextIs(c, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"next"})"));
  EXPECT_TRUE(NextIs(c, R"({"id":"1","type":"complete"})"));
  // This request has no query text, so an answer proves that both transports share one store. The
  // order matters: sent first, the hash would be unknown and get data null.
  HttpResponse r = PostQuery(
      port(), R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":")" + hash + R"("}}})");
  EXPECT_EQ(Trim(r.body), R"({"data":{"__typename":"Query"}})");
}

// ---------------------------------------------------------------------------------------
// Keep-alive

using WebSocketKeepAlive = WsServerTest;

// Takes about ten seconds, as it waits for the second keep-alive; the first came right after the
// ack. The client that offered no subprotocol must behave like graphql-ws.
TEST_F(WebSocketKeepAlive, GraphqlWsGetsOneEveryTenSecondsTransportWsNone) {
  WsClient ws, none, tws;
  ASSERT_TRUE(ConnectAndInit(ws, port(), kWs));
  ASSERT_TRUE(ConnectAndInit(none, port(), ""));
  ASSERT_TRUE(ConnectAndInit(tws, port(), kTws));
  // Taken after all three handshakes, so the timers of the earlier clients started a little before
  // it and their keep-alive can seem early; the lower bound of 8500 ms leaves room for that.
  auto start = std::chrono::steady_clock::now();
  for (WsClient* c : {&ws, &none}) {
    WsEvent e = c->Next(12s);
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    EXPECT_EQ(e.text, R"({"type":"ka"})");
    // Uses the time stored with the event: the second client's message may have waited while the
    // first was read.
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start);
    EXPECT_GE(after.count(), 8500);
    EXPECT_LE(after.count(), 11000);
  }
  // About one full interval has passed by now, so a keep-alive on this connection would be waiting
  // here.
  EXPECT_EQ(tws.Pending(), 0u);
  // The transport-ws connection is still alive and quiet.
  ASSERT_TRUE(tws.SendText(R"({"type":"ping"})"));
  EXPECT_TRUE(NextIs(tws, R"({"type":"pong"})"));
}

}  // namespace
}  // namespace att::e2e
