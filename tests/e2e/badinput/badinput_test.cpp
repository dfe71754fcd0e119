// Hostile and malformed input over the wire, through the real server process: each gets a
// clear answer, and after each one the server still answers { __typename } with its
// process alive. One server serves the whole suite, so damage would carry over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/badinput/bad_support.h"
#include "tests/support/texts.h"
#include "tests/support/ws_client.h"

namespace att::e2e::bad {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Sizes and a slow client.

TEST_F(BadInputTest, BodiesBeyondTheLimitGet413) {
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  // Announced too large: refused from the head alone.
  HttpResponse r = RawRequest(port(),
                              "POST /query HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                                  std::to_string(kLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "413 Request Entity Too Large");
  EXPECT_TRUE(Healthy());

  // Chunked, so that the size shows only while reading: the server stops at the limit.
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
  uint64_t sent = 0;
  std::string body;
  int status = SendStreaming(
      port(),
      "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      [&]() -> std::string {
        if (sent > kLimit + 0x200000) return "";
        sent += 0x100000;
        return chunk;
      },
      &body);
  EXPECT_EQ(status, 413);
  EXPECT_EQ(body, "413 Request Entity Too Large");
  EXPECT_TRUE(Healthy());

  // Heads beyond 1 MiB.
  r = RawRequest(
      port(), "GET /query HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n");
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(Healthy());
}

// Clients that stall in the middle of their head (or never send one) hold nothing that
// others need: everyone else is answered at once. (That they are cut off after the
// header time-out is shown by the HTTP server's own tests, with a short time-out.)
TEST_F(BadInputTest, StalledHeadsDoNotHoldUpOtherClients) {
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 50; ++i) {
    auto s = std::make_unique<RawConnection>(port());
    ASSERT_TRUE(s->ok());
    if (i % 2 == 0) s->Send("POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: appl");
    stalled.push_back(std::move(s));
  }
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Healthy());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // A stalled body is no different.
  RawConnection body(port());
  body.Send(
      "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000\r\n\r\n{\"query\":");
  EXPECT_TRUE(Healthy());
  // The stalled clients are still connected and can still finish their request.
  stalled[0]->Send("ication/json\r\nContent-Length: 26\r\n\r\n{\"query\":\"{ __typename }\"}");
  std::string answer = stalled[0]->ReadAll(2s);
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_THAT(answer, HasSubstr(R"({"data":{"__typename":"Query"}})"));
}

// ---------------------------------------------------------------------------------------
// Query texts and variables.

struct QueryCase {
  std::string name;
  std::string body;  // a JSON POST body (sent as raw bytes)
  int status;
  std::string contains;  // a part of the answer
};

void RunCases(int port, const std::vector<QueryCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = PostQuery(port, c.body);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 500);
    EXPECT_NE(r.body.find(c.contains), std::string::npos)
        << "wanted: " << c.contains << "\n got: " << r.body.substr(0, 500);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_TRUE(BadInputTest::Healthy());
  }
}

TEST_F(BadInputTest, InvalidUtf8InQueriesAndVariables) {
  const std::string distance =
      "query($s:String!,$c:String!){ queryCheckDistance(M_StaffID:$s, M_CompanyID:$c, "
      "CurrentLatitude:\\\"1\\\", CurrentLongitude:\\\"2\\\") { status } }";
  RunCases(
      port(),
      {
          // The JSON decoder turns the bad bytes into U+FFFD, which the lexer refuses with a
          // location.
          {"bad bytes in the query text", "{\"query\":\"{ __typename \xff\xfe }\"}", 422,
           R"({"errors":[{"message":"Syntax Error: Unexpected character: U+FFFD.","locations":[{"line":1,"column":14}])"},
          {"overlong dot in a name", "{\"query\":\"{ __type\xc0\xaename }\"}", 422,
           R"("message":"Syntax Error: Unexpected character: U+FFFD.","locations":[{"line":1,"column":9}])"},
          {"lone surrogate escape", R"({"query":"{ __typename \ud800 }"})", 422,
           R"("message":"Syntax Error: Unexpected character: U+FFFD.")"},
          {"bad bytes inside a string literal",
           "{\"query\":\"{ __type(name: \\\"\xff\\\") { name } }\"}", 200,
           R"({"data":{"__type":null}})"},
          // Inside variables the value reaches the service as text (through a bound
          // parameter): no company matches it.
          {"bad bytes in a variable",
           "{\"query\":\"" + distance +
               "\",\"variables\":{\"s\":\"\xff\xfe\",\"c\":\"\xc0\xae\\u0000\xed\xa0\x80\"}}",
           200,
           R"({"errors":[{"message":"sql: no rows in result set","path":["queryCheckDistance"]}],"data":null})"},
          {"bad bytes in a variable name",
           "{\"query\":\"{ __typename }\",\"variables\":{\"\xff\":\"x\"}}", 200,
           R"({"data":{"__typename":"Query"}})"},
          {"bad bytes in the operation name",
           "{\"query\":\"query A { __typename }\",\"operationName\":\"\xff\"}", 422,
           "{\"errors\":[{\"message\":\"operation \xef\xbf\xbd not "
           "found\",\"extensions\":{\"code\":\"GRAPHQL_VALIDATION_FAILED\"}}],\"data\":null}"},
          {"bad bytes outside any string", "{\"query\":\"{ __typename }\"\xff}", 400,
           "json request body could not be decoded: "},
      });
  // Over GET the percent-decoded bytes reach the lexer as they are.
  HttpResponse r = Request(port(), "GET", "/query?query=%7B%20__typename%20%FF%FE%20%7D");
  EXPECT_EQ(r.status, 422);
  EXPECT_THAT(
      r.body,
      HasSubstr(
          R"({"message":"Syntax Error: Invalid character: 0xFF.","locations":[{"line":1,"column":14}])"));
  EXPECT_TRUE(Healthy());
  r = Request(port(), "GET",
              "/query?query=%7B__typename%7D&variables=%7B%22a%22%3A%22%FF%C0%AE%22%7D");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"__typename":"Query"}})");
  EXPECT_TRUE(Healthy());
}

TEST_F(BadInputTest, NumbersTooLargeForTheirType) {
  const std::string digits(10000, '9');
  const std::string list = "query($p:Int){ staffListBySearch(page:$p) { name } }";
  // String variables take numbers as their text (like the reference server); the text
  // then reaches the service through a bound parameter and matches no company.
  const std::string text =
      "query($s:String!){ queryCheckDistance(M_StaffID:$s, M_CompanyID:$s, CurrentLatitude:$s, "
      "CurrentLongitude:$s) { status } }";
  const std::string no_rows =
      R"({"errors":[{"message":"sql: no rows in result set","path":["queryCheckDistance"]}],"data":null})";
  RunCases(
      port(),
      {
          {"Int literal beyond 32 bits",
           QueryBody("{ staffListBySearch(page: 2147483648) { name } }"), 422,
           "Int cannot represent non 32-bit signed integer value: 2147483648"},
          {"Int literal beyond 64 bits",
           QueryBody("{ staffListBySearch(page: 99999999999999999999) { name } }"), 422,
           "Int cannot represent non 32-bit signed integer value: 99999999999999999999"},
          {"Int variable beyond 64 bits", QueryBody(list, R"({"p":9223372036854775808})"), 422,
           "Int cannot represent non 64-bit signed integer value: 9223372036854775808"},
          {"negative Int variable beyond 64 bits", QueryBody(list, R"({"p":-9223372036854775809})"),
           422, "Int cannot represent non 64-bit signed integer value: -9223372036854775809"},
          {"huge float literal for an Int",
           QueryBody("{ staffListBySearch(page: 1e400) { name } }"), 422,
           "Int cannot represent non-integer value: 1e400"},
          {"huge float variable for an Int", QueryBody(list, R"({"p":1.5e99999})"), 422,
           "Int cannot represent non-integer value: 1.5e99999"},
          {"tiny float variable for an Int", QueryBody(list, R"({"p":1e-99999})"), 422,
           "Int cannot represent non-integer value: 1e-99999"},
          {"huge float variable for a String", QueryBody(text, R"({"s":-1e400})"), 200, no_rows},
          {"10,000-digit literal",
           QueryBody("{ staffListBySearch(page: " + digits + ") { name } }"), 422,
           "; Int cannot represent non 32-bit signed integer value: " + digits + "\""},
          {"10,000-digit variable", QueryBody(list, "{\"p\":" + digits + "}"), 422,
           "; Int cannot represent non 64-bit signed integer value: " + digits + "\""},
          {"10,000-digit float variable for a String",
           QueryBody(text, "{\"s\":" + digits + "." + digits + "e" + digits + "}"), 200, no_rows},
          {"10,000-digit number as a query", "{\"query\":" + digits + "}", 400,
           "json request body could not be decoded: "},
      });
}

TEST_F(BadInputTest, DeepNesting) {
  auto nested = [](size_t depth) { return Repeat("[", depth) + Repeat("]", depth); };
  const std::string var = "query($p:String){ __typename }";
  RunCases(
      port(),
      {
          // The request object and "variables" count as two levels of the JSON limit.
          {"list 998 deep in variables (1000 levels)",
           QueryBody("query($p:[[String]]){ __typename }", "{\"p\":" + nested(998) + "}"), 422,
           R"(Variable \"$p\" is never used.)"},
          {"list 999 deep in variables", QueryBody(var, "{\"p\":" + nested(999) + "}"), 400,
           "json request body could not be decoded: exceeded max depth body:"},
          {"list 100000 deep in variables", QueryBody(var, "{\"p\":" + nested(100000) + "}"), 400,
           "json request body could not be decoded: exceeded max depth body:"},
          {"objects 100000 deep in variables",
           QueryBody(var, "{\"p\":" + Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000) + "}"),
           400, "json request body could not be decoded: exceeded max depth body:"},
          {"list variable within the limit, coerced",
           QueryBody("query($p:[[String]]){ staffListBySearch(search: $p) { name } }",
                     "{\"p\":" + nested(100) + "}"),
           422, "used in position expecting type"},
          {"selections 300 deep", QueryBody("{" + Repeat(" a {", 300) + Repeat("}", 300) + " }"),
           422,
           R"({"errors":[{"message":"Syntax Error: Document nesting exceeds 256 levels. Parsing aborted.","locations":[{"line":1,)"},
          {"selections 100000 deep",
           QueryBody("{" + Repeat("a{", 100000) + Repeat("}", 100000) + "}"), 422,
           "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted."},
          {"list literal 300 deep",
           QueryBody("{ staffListBySearch(search: " + nested(300) + ") { name } }"), 422,
           "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted."},
          {"object literal 300 deep",
           QueryBody("{ staffListBySearch(search: " + Repeat("{a:", 300) + "1" + Repeat("}", 300) +
                     ") { name } }"),
           422, "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted."},
          {"list type 300 deep",
           QueryBody("query($p:" + Repeat("[", 300) + "String" + Repeat("]", 300) +
                     "){ __typename }"),
           422, "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted."},
          {"selections 200 deep (within the parser's limit)",
           QueryBody("{ __type(name: \"Query\") {" + Repeat(" fields { type {", 99) + " name" +
                     Repeat(" } }", 99) + " } }"),
           200, R"({"data":{"__type":{"fields":[)"},
      });
}

// A million aliases of __typename, about 17 MB of query text: refused by the parser's
// token limit before anything is built for them. The test records how much the server's
// peak resident set grew.
TEST_F(BadInputTest, AMillionAliases) {
  std::string query = "{";
  query.reserve(18 << 20);
  for (int i = 0; i < 1000000; ++i) query += " a" + std::to_string(i) + ":__typename";
  query += " }";
  const std::string body = QueryBody(query);
  pid_t pid = server().pid();
  ASSERT_GT(pid, 0);
  // Earlier tests raised the peak; start it again from the current resident set.
  ASSERT_TRUE(ResetPeakRss(pid)) << "cannot reset the peak resident set";
  long before = ProcStatusKib(pid, "VmHWM");
  auto t0 = std::chrono::steady_clock::now();
  HttpResponse r = PostQuery(port(), body);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long after = ProcStatusKib(pid, "VmHWM");
  EXPECT_EQ(r.status, 422);
  EXPECT_THAT(r.body, HasSubstr("Syntax Error: Document contains more than 100000 tokens. "
                                "Parsing aborted."));
  std::printf(
      "million aliases: body %zu bytes, answered %d in %.3f s, peak RSS %ld KiB -> %ld "
      "KiB (+%ld KiB)\n",
      body.size(), r.status, seconds, before, after, after - before);
  RecordProperty("body_bytes", std::to_string(body.size()));
  RecordProperty("vmhwm_before_kib", std::to_string(before));
  RecordProperty("vmhwm_after_kib", std::to_string(after));
  // The body itself must be held (17 MB); anything near the 64 MiB body limit times a
  // few would mean the aliases were being built. ThreadSanitizer's shadow memory
  // multiplies every allocation, so its builds get a looser bound.
#if defined(__SANITIZE_THREAD__)
  constexpr long kMaxGrowthKib = 1024 * 1024;
#else
  constexpr long kMaxGrowthKib = 256 * 1024;
#endif
  EXPECT_LT(after - before, kMaxGrowthKib);
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(Healthy());

  // Just below the token limit the aliases are executed, quickly.
  query = "{";
  for (int i = 0; i < 33000; ++i) query += " a" + std::to_string(i) + ":__typename";
  query += " }";
  t0 = std::chrono::steady_clock::now();
  r = PostQuery(port(), QueryBody(query));
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"("a32999":"Query"}})"));
  // The same alias 33,000 times: the fields merge into one.
  r = PostQuery(port(), QueryBody("{" + Repeat(" a:__typename", 33000) + " }"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"data":{"a":"Query"}})");
  std::printf("33,000 aliases twice: %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_TRUE(Healthy());
}

// ---------------------------------------------------------------------------------------
// WebSocket.

// The client side of a handshake at /query over a raw socket; true on 101.
bool RawHandshake(RawConnection& s) {
  s.Send(
      "GET /query HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: graphql-ws\r\n\r\n");
  // Only the head is read: the frames behind it stay for the caller.
  HttpResponse head;
  RawConnection::ReadOptions options;
  options.head_request = true;
  return s.ReadResponse(&head, RawConnection::After(10s), options) ==
             RawConnection::ReadEnd::kComplete &&
         head.status == 101;
}

// A masked client frame header for a payload of `length` bytes (mask all zero).
std::string FrameHeader(unsigned char opcode_byte, uint64_t length) {
  std::string h(1, static_cast<char>(opcode_byte));
  h += static_cast<char>(0x80 | 127);
  for (int i = 7; i >= 0; --i) h += static_cast<char>((length >> (8 * i)) & 0xff);
  h += std::string(4, '\0');
  return h;
}

// The close code of the first close frame in `bytes` from the server, -1 when none.
int CloseCode(std::string_view bytes) {
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    unsigned char op = static_cast<unsigned char>(bytes[i]) & 0x0f;
    uint64_t len = static_cast<unsigned char>(bytes[i + 1]) & 0x7f;
    size_t at = i + 2;
    if (len == 126) {
      if (at + 2 > bytes.size()) return -1;
      len =
          (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
      at += 2;
    } else if (len == 127) {
      return -1;
    }
    if (op == 0x8) {
      if (len < 2 || at + 2 > bytes.size()) return 1005;
      return (static_cast<unsigned char>(bytes[at]) << 8) |
             static_cast<unsigned char>(bytes[at + 1]);
    }
    i = at + len;
  }
  return -1;
}

TEST_F(BadInputTest, WebSocketFramesBeyondTheLimitAndBinaryFrames) {
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  {
    // Announced beyond the limit (and far beyond memory): refused from the frame header,
    // with close code 1009 "message too big".
    for (uint64_t length : {kLimit + 1, uint64_t{1} << 62}) {
      SCOPED_TRACE(length);
      RawConnection s(port());
      ASSERT_TRUE(RawHandshake(s));
      s.Send(FrameHeader(0x81, length));
      s.Send(std::string(4096, 'x'));
      std::string got = s.ReadAll(3s);
      EXPECT_EQ(CloseCode(got), 1009);
      EXPECT_TRUE(Healthy());
    }
  }
  {
    // Really sent: a 64 MiB + 1 text message, as fragments of 1 MiB.
    RawConnection s(port());
    ASSERT_TRUE(RawHandshake(s));
    std::string fragment(1 << 20, ' ');
    bool open = true;
    for (int i = 0; i <= 64 && open; ++i) {
      unsigned char first = i == 0 ? 0x01 : 0x00;  // text, then continuation; never final
      open = s.Send(FrameHeader(first, fragment.size())) && s.Send(fragment);
    }
    if (open) s.Send(FrameHeader(0x80, 1) + " ");
    std::string got = s.ReadAll(3s);
    EXPECT_EQ(CloseCode(got), 1009);
    EXPECT_TRUE(Healthy());
  }
  {
    // Binary frames carry the same JSON messages as text frames.
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws")) << c.error();
    ASSERT_TRUE(c.SendBinary(R"({"type":"connection_init"})"));
    WsEvent e = c.Next();
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    EXPECT_EQ(TypeOf(e.text), "connection_ack");
    ASSERT_TRUE(c.SendBinary(R"({"id":"1","type":"start","payload":{"query":"{ __typename }"}})"));
    bool got_data = false;
    for (int i = 0; i < 4 && !got_data; ++i) {
      e = c.Next();
      if (e.type != WsEvent::kText) break;
      got_data = TypeOf(e.text) == "data";
      if (got_data) {
        EXPECT_EQ(e.text, R"({"payload":{"data":{"__typename":"Query"}},"id":"1","type":"data"})");
      }
    }
    EXPECT_TRUE(got_data);
    // Binary garbage in the message loop is a read failure: the connection ends.
    ASSERT_TRUE(c.SendBinary(std::string("\x00\xff\xfe\x80", 4)));
    bool ended = false;
    for (int i = 0; i < 4 && !ended; ++i) {
      e = c.Next();
      ended = e.type == WsEvent::kDropped || e.type == WsEvent::kClose;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(Healthy());
  }
  {
    // Binary garbage as the first message: a decoding error.
    WsClient c;
    ASSERT_TRUE(c.Connect(port(), "graphql-ws")) << c.error();
    ASSERT_TRUE(c.SendBinary(std::string("\x89PNG\r\n\x1a\n\0\0", 10)));
    WsEvent e = c.Next();
    ASSERT_EQ(e.type, WsEvent::kText) << Describe(e);
    EXPECT_EQ(e.text, R"({"payload":{"message":"invalid json"},"type":"connection_error"})");
    e = c.Next();
    EXPECT_EQ(e.type, WsEvent::kClose) << Describe(e);
    EXPECT_EQ(e.code, 1002);
    EXPECT_TRUE(Healthy());
  }
}

// ---------------------------------------------------------------------------------------
// Multipart.

TEST_F(BadInputTest, MalformedMultipartBoundaries) {
  const std::string ops = R"({"query":"{ __typename }"})";
  auto form = [&](std::string_view b) {
    std::string d = "--" + std::string(b);
    return d + "\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" + ops + "\r\n" +
           d + "\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{}\r\n" + d + "--\r\n";
  };
  struct Case {
    std::string name, content_type, body;
    int status;
    std::string body_is;
  };
  auto error = [](std::string_view m) {
    return R"({"errors":[{"message":")" + std::string(m) + R"("}],"data":null})";
  };
  const std::string long70(70, 'b'), long71(71, 'b');
  const std::string ok = R"({"data":{"__typename":"Query"}})";
  const std::vector<Case> cases = {
      {"well formed", "multipart/form-data; boundary=XyZ", form("XyZ"), 200, ok},
      {"70-character boundary", "multipart/form-data; boundary=" + long70, form(long70), 200, ok},
      {"no boundary parameter", "multipart/form-data", form("XyZ"), 422,
       error("failed to parse multipart form")},
      {"empty boundary", "multipart/form-data; boundary=", form(""), 400,
       error("transport not supported")},
      {"boundary too long", "multipart/form-data; boundary=" + long71, form(long71), 422,
       error("failed to parse multipart form")},
      {"boundary of 100000 characters", "multipart/form-data; boundary=" + std::string(100000, 'q'),
       form(std::string(100000, 'q')), 422, error("failed to parse multipart form")},
      // Refused by the HTTP server already: a control character in a header.
      {"boundary with a control character", "multipart/form-data; boundary=a\x01z", form("a\x01z"),
       400, "400 Bad Request"},
      {"boundary given twice", "multipart/form-data; boundary=a; boundary=b", form("a"), 400,
       error("transport not supported")},
      {"body uses another boundary", "multipart/form-data; boundary=XyZ", form("Other"), 422,
       error("first part must be operations")},
      {"no closing delimiter", "multipart/form-data; boundary=XyZ",
       form("XyZ").substr(0, form("XyZ").size() - 9), 422, error("second part must be map")},
      {"only an opening delimiter", "multipart/form-data; boundary=XyZ", "--XyZ\r\n", 422,
       error("first part must be operations")},
      {"part head never ends", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"operations\"\r\n" + ops, 422,
       error("first part must be operations")},
      {"garbage", "multipart/form-data; boundary=XyZ", std::string("\x00\xff garbage \r\n--", 16),
       422, error("first part must be operations")},
      {"binary part head", "multipart/form-data; boundary=XyZ",
       std::string("--XyZ\r\n\xff\xfe: \x00\x01\r\n\r\n", 16) + ops + "\r\n--XyZ--\r\n", 422,
       error("first part must be operations")},
      {"empty body", "multipart/form-data; boundary=XyZ", "", 422,
       error("first part must be operations")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Request(port(), "POST", "/query", {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body_is);
    EXPECT_TRUE(Healthy());
  }
}

// ---------------------------------------------------------------------------------------
// Photo endpoint.

TEST_F(BadInputTest, PathTraversalAtThePhotoEndpoint) {
  const std::string placeholder = kPlaceholder;
  const std::string invalid = "invalid URL path\n";
  const std::string not_found = "404 page not found\n";
  // The absolute path of the secret, percent-encoded for a segment.
  std::string abs;
  for (char c : work() + "secret.txt") {
    if (c == '/') {
      abs += "%2f";
    } else {
      abs += c;
    }
  }
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/img/clockin/202401/photo.jpg", 200, kPhoto},  // the control: a real photo
      {"/img/clockin/../secret.txt", 400, invalid},
      {"/img/clockin/202401/../../secret.txt", 404, not_found},  // five segments: no route
      {"/img/clockin/202401/..%2f..%2fsecret.txt", 400, invalid},
      {"/img/clockin/..%2f..%2f..%2fsecret.txt", 404, not_found},  // two segments: no route
      {"/img/clockin/%2e%2e/secret.txt", 400, invalid},
      {"/img/clockin/%2E%2E/secret.txt", 400, invalid},
      {"/img/clockin/.%2e/secret.txt", 400, invalid},
      {"/img/clockin/202401/%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret.txt", 400, invalid},
      {"/img/clockin/..\\..\\secret.txt", 404, not_found},  // two segments: no route
      {"/img/clockin/202401/..\\..\\..\\secret.txt", 400, invalid},
      {"/img/clockin/202401/..%5c..%5c..%5csecret.txt", 400, invalid},
      {"/img/clockin/202401/%2e%2e%5c%2e%2e%5csecret.txt", 400, invalid},
      {"/img/..%2f..%2f/202401/secret.txt", 400, invalid},
      {"/img/clockin/%252e%252e/secret.txt", 200, placeholder},
      {"/img/clockin/202401/%252e%252e%252f%252e%252e%252fsecret.txt", 200, placeholder},
      {"/img/clockin/%c0%ae%c0%ae/secret.txt", 200, placeholder},
      {"/img/clockin/202401/%c0%ae%c0%ae%c0%af%c0%ae%c0%ae%c0%afsecret.txt", 200, placeholder},
      {"/img/clockin/%e0%80%ae%e0%80%ae/secret.txt", 200, placeholder},
      {"/img/clockin/202401/photo.jpg%00", 200, placeholder},
      {"/img/clockin/202401/photo.jpg%00.png", 200, placeholder},
      {"/img/clockin/..%00/secret.txt", 200, placeholder},
      {"/img/clockin/202401/%00..%2f..%2fsecret.txt", 400, invalid},
      {"/img/clockin/" + abs.substr(0, abs.rfind("%2f")) + "/secret.txt", 200, placeholder},
      {"/img/clockin/202401/" + abs, 200, placeholder},
      {"/img/clockin/%2f/" + abs, 200, placeholder},
      {"/img/clockin/202401/%2fetc%2fpasswd", 200, placeholder},
      {"/img/clockin//etc/passwd", 404, not_found},
      {"/img/clockin/202401/...", 200, placeholder},
      {"/img/clockin/202401/..;/secret.txt", 404, not_found},
      {"/img/clockin/..;/secret.txt", 200, placeholder},
      {"/img/clockin/%2e%2e%3b/secret.txt", 200, placeholder},
      {"/img/%2e%2e/202401/secret.txt", 400, invalid},
      {"/img/clockin/202401/a%zz", 400, "400 Bad Request"},
      {"/img/clockin/202401%2f..%2f..%2f/secret.txt", 400, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = Request(port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_THAT(r.body, ::testing::Not(HasSubstr(kSecret)));
  }
  EXPECT_TRUE(Healthy());
}

}  // namespace

}  // namespace att::e2e::bad
