// The operation request that every transport builds, and the decoders of its wire forms.
//
// Errors: a decoder returns std::expected with the decoder's text (the transports answer
// with it or with their own fixed text and their status); DecodedRequest keeps the text and
// the kind of failure for the transport that serves the request.
#ifndef ATT_GRAPH_ENDPOINT_REQUEST_H_
#define ATT_GRAPH_ENDPOINT_REQUEST_H_

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/graphql/json/json.h"
#include "pkg/http/message.h"

namespace att::endpoint {

struct OperationRequest {
  std::string query;
  std::string operation_name;
  // Absent when the request carried none (or null); numbers keep their text.
  std::optional<graphql::json::Object> variables;
  std::optional<graphql::json::Object> extensions;
  const http::Headers* headers = nullptr;
  std::chrono::steady_clock::time_point read_start, read_end;
};

// An operation request decoded from its wire form once, with what went wrong. The server's
// look at a request on its I/O thread (GraphQLEndpoint::Classify) leaves one in
// http::Request::attachment, and the transport that serves the request takes it from there
// instead of decoding the same bytes again.
struct DecodedRequest {
  enum class Failure {
    kNone,
    kBody,         // a JSON body (`error`: the decoder's text)
    kQueryString,  // a URL query string (`error`: ParseQueryString's text)
    kVariables,    // the "variables" parameter of a URL query
    kExtensions,   // the "extensions" parameter of a URL query
  };
  OperationRequest op;  // complete only when failure is kNone
  Failure failure = Failure::kNone;
  std::string error;
  // A URL query: some "extensions" parameter (not only the first) is not empty.
  bool extensions_given = false;
  // The answer kept for the operation that the look found (OperationRunner::KeptAnswer);
  // the run serves it even if the cache drops it meanwhile. Null when none was looked for.
  std::shared_ptr<const std::string> kept_answer;
};

// The request of a decoded JSON value of the request shape: members "query",
// "operationName", "variables", "extensions" (names matched exactly, else without regard
// to case; the last of duplicates wins; other members ignored; null: an empty request).
// The error is the decoder's text when a member has the wrong type or the value is no
// object. The value's contents are moved out (a selfie inside the variables is not
// copied).
std::expected<OperationRequest, std::string> DecodeOperationRequest(graphql::json::Value&& value);

// Decodes the first JSON value of `body` (data after it is ignored) as an operation
// request. The error text is the decoder's: "EOF" for an empty body.
std::expected<OperationRequest, std::string> DecodeOperationRequestBody(std::string_view body);

// A JSON body (DecodeOperationRequestBody): failure kBody with its text when it fails.
DecodedRequest DecodeBodyRequest(std::string_view body);

// The operation of a URL query string (ParseQueryString): the first "query",
// "operationName", "variables" and "extensions" values; variables and extensions read like
// a body (the first JSON value counts, data after it is ignored; empty or null: absent).
// The first failure of the query string, the variables, the extensions, in this order.
DecodedRequest DecodeQueryRequest(std::string_view raw_query);

// A URL query string in the standard form encoding: "&"-separated key=value pairs, "+"
// for a blank, %XX escapes. Returns the pairs in order, or the first error:
// "invalid semicolon separator in query" or `invalid URL escape "%zz"`.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::expected<QueryPairs, std::string> ParseQueryString(std::string_view raw);

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_REQUEST_H_
