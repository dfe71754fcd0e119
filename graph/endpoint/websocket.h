// GraphQL over WebSocket, in the two subprotocols "graphql-ws" and
// "graphql-transport-ws" (chosen in that order of preference; a client that offers
// neither gets the graphql-ws conversation without a protocol header).
//
// The handshake is checked here before the connection is taken over, so that each
// failure gets its own status: "Connection: upgrade" (400), "Upgrade: websocket" (400),
// GET (405), "Sec-WebSocket-Version: 13" (400), an Origin whose host is the request's
// host (403) and a key that is the base64 form of 16 bytes (400). A client that sends
// data before the handshake is answered is disconnected. No compression is negotiated.
//
// After the handshake every operation runs on the work pool; all writes of a connection
// are serialised on its strand. Messages larger than kMaxMessageBytes end the connection.
//
// Budgets of one connection, so that a client cannot make the server hold memory without
// bound:
// - Outgoing messages waiting for the client: while more than kMaxQueuedBytes are queued
//   the connection reads nothing more (back-pressure: a client that sends pings or
//   operations and never reads stops being read), and reading resumes once the queue
//   drains to kMaxQueuedBytes. When the queue stays above that for
//   WebSocketOptions::stalled_reader_timeout, the TCP connection is closed without a close
//   frame (none could get through).
// - Operations: at most kMaxRunningOperations run at once; while that many run, no further
//   message is read until one ends (nothing is refused).
// - Incoming messages are read in pieces of kReadChunkBytes; a message of more than
//   http::kSmallInputBytes holds its bytes in http::LargeInputBudget() while it is read
//   and handled (an operation's variables until the operation ends). When the budget is
//   spent the connection is closed with 1013 "try again later".
// - A connection that has not sent its connection_init can be shed: the server, short of
//   connections or descriptors, calls the function the transport handed to
//   UpgradedConnection::set_shed, which closes it with 1013 "try again later".
// The 1013 closes wait kPromptCloseWait for the client's close frame, then close the TCP
// connection.
// Each budget writes one log line per connection when it first takes effect.
//
// While the configuration key `accessLog` is on (read when the connection ends), each
// connection handed over by the HTTP server writes one "access-ws" entry when it ends
// (pkg/http/access.h): the operations it ran (subscribe/start messages executed), its
// duration from the upgrade request on, the peer, the upgrade request's id and the first
// close frame's code and sender. The upgrade request itself gets no entry of its own.
#ifndef ATT_GRAPH_ENDPOINT_WEBSOCKET_H_
#define ATT_GRAPH_ENDPOINT_WEBSOCKET_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "graph/endpoint/endpoint.h"
#include "graph/endpoint/operation.h"
#include "pkg/http/message.h"

namespace att::endpoint {

// Largest message a client may send (a clock-in with a selfie fits easily).
inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;
// Outgoing bytes queued for one connection beyond which it is no longer read.
inline constexpr size_t kMaxQueuedBytes = size_t{4} << 20;
// Operations of one connection running at once.
inline constexpr size_t kMaxRunningOperations = 64;
// The most bytes one read of a message takes in.
inline constexpr size_t kReadChunkBytes = size_t{64} << 10;
// How long a connection closed with 1013 (to free resources) waits for the client's close
// frame before its TCP connection is closed.
inline constexpr std::chrono::milliseconds kPromptCloseWait{50};

struct WebSocketOptions {
  std::chrono::milliseconds keep_alive_interval{10000};
  // How long the outgoing queue may stay above kMaxQueuedBytes (the client does not read)
  // before the connection is dropped.
  std::chrono::milliseconds stalled_reader_timeout{30000};
};

class WebSocketTransport {
 public:
  // `run_blocking` runs a task on the work pool (operations block on the database).
  // `runner` must outlive the transport and every connection it accepted.
  WebSocketTransport(const OperationRunner* runner,
                     std::function<void(std::function<void()>)> run_blocking,
                     WebSocketOptions options = {});

  // The transport slot of GraphQLEndpoint: takes every request with a non-empty
  // "Upgrade" header.
  bool Accept(http::Request& req, http::Response& resp) const;
  GraphQLEndpoint::Transport AsTransport() const;

  // Connections currently open (after a successful handshake).
  static size_t OpenConnections();

 private:
  const OperationRunner* runner_;
  std::function<void(std::function<void()>)> run_blocking_;
  WebSocketOptions options_;
};

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_WEBSOCKET_H_
