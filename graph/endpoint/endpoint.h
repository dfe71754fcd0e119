// GraphQLEndpoint: the handler at "/query". The transports are asked in order and the
// first that accepts a request handles it completely:
//   1. WebSocket  - any request with a non-empty "Upgrade" header
//   2. OPTIONS    - OPTIONS (200 with "Allow") and HEAD (405)
//   3. GET        - one query operation from the URL query parameters
//   4. POST       - one operation from a JSON body ("Content-Type: application/json")
//   5. multipart  - a GraphQL multipart request ("multipart/form-data")
// Anything else gets 400 "transport not supported". An unexpected failure inside a
// transport is answered with 422 and "internal system error".
#ifndef ATT_GRAPH_ENDPOINT_ENDPOINT_H_
#define ATT_GRAPH_ENDPOINT_ENDPOINT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "graph/endpoint/operation.h"
#include "pkg/http/message.h"

namespace att::endpoint {

// Upload limits of the multipart transport.
inline constexpr int64_t kMaxUploadBytes = 33554432;        // 32 MiB: larger requests are refused
inline constexpr int64_t kMaxMemoryUploadBytes = 33554432;  // below this, uploads stay in memory

class GraphQLEndpoint {
 public:
  // A transport slot that takes a request or declines it (returns false).
  using Transport = std::function<bool(http::Request&, http::Response&)>;

  // `runner` must outlive the endpoint.
  explicit GraphQLEndpoint(const OperationRunner* runner);

  // Installs the WebSocket transport in the first slot. Without one, upgrade requests go
  // on to the other transports.
  void SetWebSocketTransport(Transport transport) { websocket_ = std::move(transport); }

  void Serve(http::Request& req, http::Response& resp) const;
  // A handler that calls Serve; the endpoint must outlive it.
  http::Handler AsHandler() const;

  const OperationRunner& runner() const { return *runner_; }

  // Where the server may run Serve for a request to this endpoint, given the whole
  // request (ServerOptions::classify):
  //   kInline - a GET or JSON POST (of at most kMaxLookaheadBody bytes) whose query is
  //             cached and asks only for meta fields at its root, and whose answer is kept
  //             (OperationRunner::KeptAnswer), with no persisted-query extension and no
  //             upgrade: Serve answers it without blocking;
  //   kLane   - else a JSON POST (of at most kMaxLookaheadBody bytes) whose query is cached
  //             and whose operation is a mutation selecting one of `lane_fields` at its
  //             root (OperationRunner::MutationSelects), with no persisted-query extension
  //             and no upgrade: the server may hand it to a pool of its own;
  //   kPool   - anything else, anything unusual included.
  // Quick: a POST body that spells out neither "__" nor one of `lane_fields` is not
  // decoded. What it decodes (and the kept answer it found) it leaves in the request's
  // attachment (DecodedRequest), failures included, and Serve then answers from that
  // without decoding the bytes again; a request that did not pass here is decoded by Serve.
  // The body and query are not changed. Counts no cache hit.
  http::Placement Classify(http::Request& req, std::span<const std::string_view> lane_fields) const;
  static constexpr size_t kMaxLookaheadBody = 16 * 1024;

  // True for a request that Serve refuses from its head alone, before its body is read:
  // a multipart POST (no upgrade) whose declared Content-Length is more than
  // kMaxUploadBytes. Serve answers it 422 without looking at the body, as it would once
  // the body had arrived, so the server may call the handler before reading the body
  // (ServerOptions::answer_from_head). Quick: it looks at the fields only.
  bool RefusesFromHead(const http::Request& req) const;

 private:
  void ServeOptions(http::Request& req, http::Response& resp) const;
  void ServeGet(http::Request& req, http::Response& resp) const;
  void ServePost(http::Request& req, http::Response& resp) const;
  void ServeMultipart(http::Request& req, http::Response& resp) const;
  // Builds and runs the request's operation and writes the reply; `kept` is the kept
  // answer Classify found, or null. `queries_only` (GET) answers 406 to a mutation or a
  // subscription.
  void Execute(OperationRequest& op, const std::shared_ptr<const std::string>& kept,
               http::Request& req, http::Response& resp, bool queries_only = false) const;

  const OperationRunner* runner_;
  Transport websocket_;
};

// Writes `response` as the JSON body of `resp` with `status`.
void WriteResponse(http::Response& resp, int status, const gx::Response& response);
// A reply with data null and one error.
void WriteError(http::Response& resp, int status, std::string message);

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_ENDPOINT_H_
