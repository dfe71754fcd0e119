// The HTTP/1.1 server. One io_context, run by a few I/O threads, does all socket work
// asynchronously; every handler call runs on a WorkPool and its response is posted back
// to the connection. Each connection answers its requests one at a time and in order, so
// pipelined requests are answered in the order they were sent.
//
// What the server does for every handler:
//   - reads the whole request first: the head (at most `max_header_bytes`, otherwise 431),
//     a Content-Length or chunked body (at most `max_body_bytes`, otherwise 413), and
//     answers "Expect: 100-continue" with 100 before reading the body. A head that does not
//     parse, or a target with a bad percent escape, gets 400; a head not complete within
//     `header_timeout` gets 408. These error answers close the connection.
//   - writes the response with a Content-Length (no body for 1xx, 204, 304 and for HEAD
//     requests), adds Date, and keeps the connection open unless the client or the
//     handler asks for "Connection: close".
//   - answers 500 "Internal Server Error" when the handler throws, and logs the exception.
//   - cancels Request::context once the response is written, or as soon as the client
//     closes the connection while the handler is still running.
//   - hands the connection over, writing nothing, when the handler sets
//     Response::upgrade (see upgrade.h).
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
  // Picks out requests whose handler call is quick and never blocks (nothing but memory
  // and CPU: no database, no files, no waiting), given the whole request. Those are
  // handled on the I/O thread that read them, which saves handing the request to the
  // work pool and the response back. Called on an I/O thread: it must be quick itself and
  // must not block; an exception counts as false. Empty: every request goes to the pool.
  std::function<bool(const Request&)> answer_inline = nullptr;
  // A second pool for one kind of request: those for which `use_lane` returns true (given
  // the whole request) are handled on `lane` instead of the server's pool. A small lane
  // keeps few such requests in flight at once however many arrive, while the others keep
  // the whole pool; e.g. writes, which past a few at a time only contend inside the
  // database. Called on an I/O thread: it must be quick and must not block; an exception
  // counts as false. Unused unless both are set; `lane` must outlive the server.
  WorkPool* lane = nullptr;
  std::function<bool(const Request&)> use_lane = nullptr;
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

  // Blocks until Stop() has finished.
  void Wait();

  // Listen, then Wait. Returns the listen error, or no error after a Stop().
  Err ListenAndServe(std::string_view port);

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
