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

struct WebSocketOptions {
  std::chrono::milliseconds keep_alive_interval{10000};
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
