// The HTTP/1.1 server. One io_context, run by a few I/O threads, does all socket work
// asynchronously; every handler call runs on a WorkPool and its response is posted back
// to the connection. Each connection answers its requests one at a time and in order, so
// pipelined requests are answered in the order they were sent.
//
// What the server does for every handler:
//   - reads the whole request first: the head (at most `max_header_bytes`, otherwise 431),
//     a Content-Length or chunked body (at most `max_body_bytes`, otherwise 413), and
//     answers "Expect: 100-continue" with 100 before reading the body. A head that does not
//     parse, a target with a bad percent escape, an HTTP/1.1 head without a Host field or
//     any head with more than one, gets 400; a head not complete within `header_timeout`
//     gets 408, and so does a body that receives no byte for `body_idle_timeout`. These
//     error answers close the connection.
//   - holds a body of more than kSmallInputBytes (budget.h) only with a reservation from
//     LargeInputBudget(): twice the declared length (the body and the decoded copy its
//     handler makes, kHeldPerBodyByte) is reserved once the head is read (a chunked body
//     reserves as it grows) and released once the response is written or the
//     connection closes. A body that cannot reserve gets 503 "server busy: too many large
//     request bodies in flight" with "Retry-After: 1", and the connection is closed.
//   - lets `answer_from_head` pick requests that the handler answers from the head alone
//     (a declared body the handler refuses by its length): the handler then runs with an
//     empty body, before the body is read, and the connection is closed after the answer.
//   - keeps the number of connections (HTTP and upgraded) within `max_connections` and,
//     with `keep_descriptor_reserve`, the process's open descriptors below the soft
//     RLIMIT_NOFILE (read at every accept) less DescriptorReserve(). A connection that
//     would pass either first makes room: the oldest idle upgraded connection is shed (see
//     UpgradedConnection::set_shed), else the keep-alive connection idle for longest is
//     closed. With nothing idle, with many shed connections still closing, or with half the
//     reserve used, the new connection is closed at once. One log line per run of such
//     accepts. Failing accepts (out of descriptors) are retried every 50 ms, never in a
//     busy loop, and logged once per run.
//   - writes the response with a Content-Length (no body for 1xx, 204, 304 and for HEAD
//     requests), adds Date, and keeps the connection open unless the client or the
//     handler asks for "Connection: close".
//   - answers 500 "Internal Server Error" when the handler throws, and logs the exception.
//   - cancels Request::context once the response is written, or as soon as the client
//     closes the connection while the handler is still running.
//   - hands the connection over, writing nothing, when the handler sets
//     Response::upgrade (see upgrade.h).
//   - while the configuration key `accessLog` is on (read once per answer), writes one
//     access entry (access.h) per answered request that has a request line, those the
//     server answers itself included, once the answer has been handed to the socket. A
//     head refused before it was parsed (431, 408, 400) is logged with the first line of
//     what was read when that is a complete "METHOD target HTTP/..." line; a connection
//     that sent no such line gets no entry. Upgraded requests get none here (their
//     transport logs the connection). When the key is off this costs one configuration
//     lookup per request.
#ifndef ATT_PKG_HTTP_SERVER_H_
#define ATT_PKG_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/http/message.h"
#include "pkg/workpool/workpool.h"

namespace att::http {

// The default cap on connections. The most an attacker holds without sending anything is
// an idle upgraded WebSocket connection, a few KiB of memory each: this many stay far below
// half a gigabyte, beside the bodies in flight (budget.h).
inline constexpr size_t kDefaultMaxConnections = 10000;

// Descriptors the main server leaves free below the soft RLIMIT_NOFILE `soft_limit`.
constexpr uint64_t DescriptorReserve(uint64_t soft_limit) { return 64 + soft_limit / 16; }

struct ServerOptions {
  // I/O threads, each running its own io_context; 0 means half the hardware threads
  // (rounded up). The other half is left to the work pool's handlers and, on a typical
  // deployment, the database on the same host: more I/O threads than that only sleep and
  // wake more often, and under database-bound load the wake-ups cost more than they serve.
  size_t io_threads = 0;
  // The request line and header fields together, in bytes.
  size_t max_header_bytes = size_t{1} << 20;
  // A request body, after de-chunking. Handlers receive the whole body in memory, so the
  // server needs some bound; the largest legitimate body (a multipart upload of a selfie)
  // stays far below it.
  uint64_t max_body_bytes = uint64_t{64} << 20;
  // Time a connection gets to deliver a complete request head, counted from when the
  // server starts waiting for it (the accept, or the end of the previous response), so
  // that neither a silent connection nor one that trickles its head holds a session
  // forever. A client that sent part of a head by then gets 408 and the connection is
  // closed; one that sent nothing is closed without an answer. Reading the body is not
  // limited by it. Zero or less means no limit.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
  // Time a request body may go without receiving a byte, from the end of its head (or
  // of the 100 Continue) on. A body that stalls longer gets 408, its memory is released
  // and the connection is closed. Zero or less means no limit.
  std::chrono::steady_clock::duration body_idle_timeout = std::chrono::seconds(30);
  // Picks out requests, given their head (fields filled, body empty, body not yet read),
  // that the handler answers without looking at the body, e.g. because the declared
  // length is more than it takes. The handler then runs at once with the empty body; the
  // body is never read (nor any budget reserved for it) and the connection is closed
  // after the answer. Only asked for requests that announce a body. Called on an I/O
  // thread: it must be quick and must not block; an exception counts as false.
  std::function<bool(const Request&)> answer_from_head = nullptr;
  // Connections open at once, HTTP and upgraded together; 0 means no cap of its own.
  size_t max_connections = kDefaultMaxConnections;
  // Accept only while the process's open descriptors stay below the soft RLIMIT_NOFILE
  // less DescriptorReserve(), which is left to everything else: database connections,
  // files, and a second server (the metrics listener) that does not keep a reserve.
  bool keep_descriptor_reserve = true;
  // Where each request's handler call runs, chosen given the whole request, once per
  // request, before the call:
  //   kInline - the call is quick and never blocks (nothing but memory and CPU: no
  //             database, no files, no waiting), so it runs on the I/O thread that read the
  //             request, which saves handing the request to a pool and the response back;
  //   kLane   - the call runs on `lane` instead of the server's pool: a small lane keeps few
  //             such requests in flight at once however many arrive, while the others keep
  //             the whole pool (e.g. writes, which past a few at a time only contend inside
  //             the database); without a lane, the server's pool;
  //   kPool   - the server's pool.
  // It may leave what it learnt about the request in Request::attachment for the handler.
  // Called on an I/O thread: it must be quick and must not block; an exception counts as
  // kPool (and drops any attachment). Empty: every request goes to the pool.
  std::function<Placement(Request&)> classify = nullptr;
  // The pool of the kLane requests (see classify); must outlive the server.
  WorkPool* lane = nullptr;
};

class Server {
 public:
  // `handler` serves every request (usually a middleware chain ending in the router).
  // Handler calls run on `pool`, which must outlive the server.
  Server(Handler handler, WorkPool& pool, ServerOptions options = {});
  // Stops with no grace period if still serving.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every interface at `port` (decimal, or a service name such as "http";
  // "0" or "" picks a free port), dual-stack where IPv6 is available, and starts the I/O
  // threads. Returns at once. The error texts follow the usual listener wording, e.g.
  // "listen tcp :8080: bind: address already in use",
  // "listen tcp: address 99999: invalid port",
  // "listen tcp: lookup tcp/abc: unknown port".
  // May be called once per server.
  Err Listen(std::string_view port);

  // The bound port, once Listen succeeded.
  uint16_t port() const;

  // Stops accepting and closes idle connections at once. Requests already being read or
  // handled get until `grace` to be answered (their connections close afterwards); then
  // every remaining connection is closed and its request context cancelled. Returns when
  // every handler call has returned and the I/O threads have been joined; upgraded
  // connections are signalled through UpgradedConnection::shutdown when Stop begins and
  // their I/O stops with the threads. Idempotent; safe from any thread except the I/O
  // threads and the work pool.
  void Stop(std::chrono::steady_clock::duration grace = std::chrono::seconds(0));

  class Impl;  // opaque

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace att::http

#endif  // ATT_PKG_HTTP_SERVER_H_
