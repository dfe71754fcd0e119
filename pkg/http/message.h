// The HTTP request and response that handlers see. The server reads a whole request
// (head and body, within its limits) before a handler runs, and writes the response once
// the handler returns, so handlers are plain blocking functions that run on the work pool
// and never touch Beast or Asio.
#ifndef ATT_PKG_HTTP_MESSAGE_H_
#define ATT_PKG_HTTP_MESSAGE_H_

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"

namespace att::http {

// Header fields in arrival order. Names compare without regard to ASCII case; values are
// kept as sent.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of `name` by one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// ASCII case-insensitive equality, as header names and tokens compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

class UpgradedConnection;  // pkg/http/upgrade.h

struct Request {
  std::string method;     // as sent, case kept ("GET", "get", "FOO")
  std::string target;     // the request-target as sent
  std::string raw_path;   // path part of the target, still percent-encoded
  std::string path;       // path part of the target, percent-decoded
  std::string raw_query;  // after the first "?", as sent ("" when none)
  Headers headers;
  std::string body;             // the whole body, de-chunked
  int64_t content_length = -1;  // the declared Content-Length, -1 when none was sent
  std::string remote_addr;      // "ip:port" of the peer
  // Path parameters set by the router, in pattern order.
  std::vector<std::pair<std::string, std::string>> params;
  // Carries values attached by middleware (the authentication record) and is cancelled
  // when the connection ends.
  ContextPtr context = Context::Background();
  std::chrono::steady_clock::time_point read_start, read_end;
  // What the server's look at the request before the handler (ServerOptions::classify)
  // leaves for the handler, e.g. the body as it decoded it, so that the handler does not
  // decode the same bytes again. Owned by the request and dropped with it; empty unless
  // such a look put something there, so a handler must work without it.
  std::any attachment;

  // The value of path parameter `name`, or "" when the route has none of that name.
  std::string_view Param(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // When set by a handler, the server writes nothing for this request; instead it hands
  // the connection (socket, the parsed request, bytes read past it) to this function,
  // which then owns it. Used by the WebSocket transport.
  std::function<void(std::unique_ptr<UpgradedConnection>)> upgrade;
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler next)>;

// Where the server runs a request's handler call (ServerOptions::classify).
enum class Placement { kPool, kLane, kInline };

}  // namespace att::http

#endif  // ATT_PKG_HTTP_MESSAGE_H_
