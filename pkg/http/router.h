// The request router and the middleware chain.
//
// Patterns are paths whose segments are either literal text or a parameter "{name}"
// standing for one whole segment. Paths match exactly: "/query" and "/query/" are
// different routes. A parameter may match an empty segment in the middle of a path, but
// not the last segment ("/img/a/b/" matches no "/img/{x}/{y}/{z}"). Literal segments are
// preferred over parameters, and a route that serves the request's method is preferred
// over one that does not.
//
// The router's own answers: a method name outside the nine below gets 405 before the
// path is looked at; a path that matches a route which does not serve the method gets
// 405 (empty body, no Allow header); a path that matches no route gets 404 with
// "404 page not found\n" as text/plain.
//
// Routing uses the decoded path, except when the target's percent escapes are not the
// canonical encoding of that decoded path (an encoded "/" or a needlessly encoded
// letter): then the still-encoded path is matched and the parameters are cut from it,
// so "/img/a%2Fb/c/d" keeps "a%2Fb" as one segment.
#ifndef ATT_PKG_HTTP_ROUTER_H_
#define ATT_PKG_HTTP_ROUTER_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/http/message.h"

namespace att::http {

// A set of method names, one bit each.
using MethodMask = uint16_t;

namespace method {
inline constexpr MethodMask kConnect = 1u << 0;
inline constexpr MethodMask kDelete = 1u << 1;
inline constexpr MethodMask kGet = 1u << 2;
inline constexpr MethodMask kHead = 1u << 3;
inline constexpr MethodMask kOptions = 1u << 4;
inline constexpr MethodMask kPatch = 1u << 5;
inline constexpr MethodMask kPost = 1u << 6;
inline constexpr MethodMask kPut = 1u << 7;
inline constexpr MethodMask kTrace = 1u << 8;
// Every method the router knows.
inline constexpr MethodMask kAll = (1u << 9) - 1;
}  // namespace method

// The bit of "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT" or
// "TRACE" (exact, case-sensitive), and 0 for any other text.
MethodMask MethodBit(std::string_view name);

// The path the router matches for `req` (see above): `req.path` or `req.raw_path`.
std::string_view RoutingPath(const Request& req);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers `handler` for the methods in `methods` at `pattern`, replacing an earlier
  // registration of the same method and pattern. Throws std::invalid_argument for a
  // pattern that does not start with "/", has a segment mixing text and braces, an empty
  // or repeated parameter name, a parameter named differently from one registered at the
  // same place by another pattern with the same shape, or for an empty mask. Register
  // every route before serving; serving is then safe from any number of threads.
  void Handle(MethodMask methods, std::string_view pattern, Handler handler);

  // Routes one request: fills req.params and runs the route's handler, or answers
  // 404/405 itself.
  void Serve(Request& req, Response& res) const;

  // A handler that calls Serve on this router, which must outlive it.
  Handler AsHandler() const;

  struct Node;  // opaque; a segment trie

 private:
  std::unique_ptr<Node> root_;
};

// Wraps `handler` in `middleware`, the first element outermost: Chain({a, b}, h) runs a,
// then b, then h.
Handler Chain(std::vector<Middleware> middleware, Handler handler);

}  // namespace att::http

#endif  // ATT_PKG_HTTP_ROUTER_H_
