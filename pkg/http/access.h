// The access log: one entry per HTTP request once its answer has been handed to the
// socket, and one per WebSocket connection when it ends, written with log::Print (so with
// the usual date-time prefix) while the configuration key `accessLog` is true. Off when
// the key is absent. The HTTP server (server.h) writes the HTTP entries of every
// request that has a request line, also those it answers itself (400, 408, 413, 431,
// 503); the WebSocket transport writes the connection entries.
//
//   access GET "/query" 200 1234 B 2.345 ms 127.0.0.1:51234 id=3f2a9c0d1e7b4a55
//   access-ws "/query" 3 ops 12034.567 ms 127.0.0.1:51234 id=client-42 close=client:1000
//
// Fields, separated by one blank:
//   - "access" for an HTTP request, "access-ws" for a WebSocket connection (whose upgrade
//     request gets no "access" entry of its own).
//   - the method as sent (a token; escaped as the path is, without quotes), its first
//     kAccessMethodBytes bytes followed by "..." when longer. Not in "access-ws" entries
//     (always GET).
//   - the path of the request-target, still percent-encoded, without the query, in double
//     quotes: `"` and `\` are escaped with a backslash, line feed, carriage return and tab
//     as \n, \r, \t, every other byte outside printable ASCII as \xNN, so that no path
//     can end the entry or forge another. Of a longer path only the first
//     kAccessPathBytes bytes are written, and "..." follows the closing quote.
//   - HTTP: the status, then the body bytes handed to the socket with "B" (the length of
//     the body sent: 0 for HEAD, 204 and 304; a write that failed counts what went out).
//     WebSocket: the operations run (subscribe/start messages executed) with "ops".
//   - the duration in milliseconds with three decimals and "ms": from the first byte of
//     the request head (the upgrade request's, for a WebSocket) to the answer handed to
//     the socket (to the connection's end).
//   - the peer as ip:port ([ip]:port for IPv6) of the TCP connection. Forwarding headers
//     (X-Forwarded-For) are never read: behind a proxy this is the proxy.
//   - id=: the request's X-Request-Id when it is 1 to kMaxRequestIdBytes characters of
//     A-Z a-z 0-9 . _ : - (any other value is ignored), else a generated id of 16
//     lowercase hex digits, unique within the process and unlikely to repeat across
//     processes. The id is logged only; no answer carries it.
//   - WebSocket only: close=server:CODE when the server sent the first close frame,
//     close=client:CODE when the client did (1005 when its frame had no code),
//     close=none when the TCP connection ended without one (or the handshake failed).
//
// An entry is at most about 1.4 KB whatever the client sends, so it is written in one
// atomic write. The entries are written outside the request's log::Batch: each request
// adds one bounded entry to the kRequestLogBytes its handler may write.
#ifndef ATT_PKG_HTTP_ACCESS_H_
#define ATT_PKG_HTTP_ACCESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/http/message.h"

namespace att::http {

// Bytes of the method and of the path an entry holds.
inline constexpr size_t kAccessMethodBytes = 32;
inline constexpr size_t kAccessPathBytes = 256;
// The longest X-Request-Id taken from a client.
inline constexpr size_t kMaxRequestIdBytes = 128;

// Whether the configuration key `accessLog` is on: true (in any case) or 1, in the file
// or the environment (ACCESSLOG). A change of the file applies to the next call. The key
// is looked up again only when the settings have been replaced (config's Generation), so
// a call costs one atomic load; the environment, which does not change while the server
// runs, is read with it.
bool AccessLogEnabled();

// `value` when it is a request id a client may choose (see above), else "".
std::string_view SaneRequestId(std::string_view value);
// A fresh id: 16 lowercase hex digits. Thread-safe.
std::string NewRequestId();
// The client's sane X-Request-Id, else a fresh id.
std::string RequestIdFor(const Headers& headers);

// The path part of a request-target: everything before the first "?".
std::string_view TargetPath(std::string_view target);

struct AccessEntry {
  std::string_view method;
  std::string_view path;  // still percent-encoded, no query
  int status = 0;
  uint64_t body_bytes = 0;
  std::chrono::steady_clock::duration elapsed{};
  std::string_view peer;
  std::string_view id;
};
// The entry's text (without the log prefix).
std::string FormatAccess(const AccessEntry& entry);

struct WebSocketAccessEntry {
  enum class ClosedBy { kNone, kServer, kClient };
  std::string_view path;
  uint64_t operations = 0;
  std::chrono::steady_clock::duration elapsed{};
  std::string_view peer;
  std::string_view id;
  ClosedBy closed_by = ClosedBy::kNone;
  int close_code = 0;  // of the first close frame; 0 for none
};
std::string FormatWebSocketAccess(const WebSocketAccessEntry& entry);

}  // namespace att::http

#endif  // ATT_PKG_HTTP_ACCESS_H_
