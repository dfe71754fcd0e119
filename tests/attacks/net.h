// Client side of the attack runner: loopback TCP connections whose every wait has a
// deadline (tests/support's RawConnection), HTTP/1.1 requests and answers, and the few
// WebSocket frames the attacks need.
// Nothing here blocks past the deadline it is given, whatever the server does (stops
// reading, stops answering, sends without end), so an attack can never hang the runner.
#ifndef ATT_TESTS_ATTACKS_NET_H_
#define ATT_TESTS_ATTACKS_NET_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/raw_connection.h"

namespace att::attacks {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline After(std::chrono::milliseconds d) { return Clock::now() + d; }
double SecondsSince(Clock::time_point t);

// A connection to 127.0.0.1 (the tests' raw connection: every wait has a deadline).
using Conn = att::e2e::RawConnection;

// Connects to 127.0.0.1:port from 127.0.0.<source> (0: any), so that attackers and the
// observing client draw on separate ranges of local ports. Closing the result resets the
// connection (no TIME_WAIT left behind), so that tens of thousands of short attack
// connections cannot use up the loopback's ephemeral ports. Fails with a short reason in
// `error`.
Conn Connect(int port, Deadline deadline, int source, std::string* error);

// One HTTP answer as the attacker saw it.
struct Answer {
  enum Kind { kHttp, kClosed, kTimeout, kNoConnection };
  Kind kind = kNoConnection;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the first kKeptBodyBytes of it
  bool body_complete = false;
  std::string error;  // why there was no connection
};

inline constexpr size_t kKeptBodyBytes = size_t{8} << 20;

// Reads one answer: head, then a body framed by Content-Length, chunked or the end of the
// stream. Bytes read past the answer (a 101's first frames) stay in the connection.
Answer ReadAnswer(Conn& c, Deadline deadline);

// A whole request with Host (unless `host` is empty), Content-Length and the headers given.
std::string HttpRequest(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view content_type,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view host = "127.0.0.1");

// Connects, sends `request` and reads the answer.
Answer Exchange(int port, std::string_view request, Deadline deadline, int source = 0);

// "422 \"first error message\"", "200 data", "connection closed", "no answer", ...
std::string Summarize(const Answer& a);
// The first error message of a GraphQL answer, "" when none (or not JSON).
std::string FirstErrorMessage(std::string_view body);

// Escapes a text for a JSON string literal.
using att::e2e::JsonEscape;
std::string UrlEncode(std::string_view s);

// WebSocket client frames (masked, as a client's must be). The mask key is zero, so the
// payload goes out as it is: the same bytes can be sent again and again without copying.
std::string WsFrame(int opcode, std::string_view payload);
inline std::string WsText(std::string_view payload) { return WsFrame(1, payload); }

// Opens a WebSocket at /query offering `protocol`. On success the connection is returned
// (with any bytes that followed the 101 head still buffered in it); otherwise `answer`
// tells what the server said instead.
Conn WsUpgrade(int port, std::string_view protocol, Deadline deadline, int source, Answer* answer);

// What the server's side of a WebSocket ended in, read from the frames it sent.
struct WsEnd {
  bool close_frame = false;
  int code = 0;
  std::string reason;
  bool closed = false;  // the connection ended (with or without a close frame)
  uint64_t messages = 0;
};
// Reads frames (discarding their payloads) until a close frame, the end of the
// connection or the deadline.
WsEnd WsScan(Conn& c, Deadline deadline);
std::string Summarize(const WsEnd& e);

}  // namespace att::attacks

#endif  // ATT_TESTS_ATTACKS_NET_H_
