// Request authentication: the outermost HTTP middleware. It reads a bearer token from the
// first "Authorization" header, verifies it, and attaches an AuthRequest to the request's
// context under userCtxKey. It never refuses a request and never writes a response: a
// missing or bad token only leaves the record empty (and is logged), since every
// operation decides for itself, from its arguments and the database, who may act.
//
//   http::Handler chain = http::Chain({att::auth::Middleware, http::CorsFilter(cors)}, router);
//   ...
//   if (const auto* auth = att::auth::ForContext(req.context); auth && auth->isAuthenticated)
//     use(auth->email);
#ifndef ATT_PKG_AUTH_MIDDLEWARE_H_
#define ATT_PKG_AUTH_MIDDLEWARE_H_

#include <string>

#include "pkg/context/context.h"
#include "pkg/http/message.h"

namespace att::auth {

struct AuthRequest {
  // True once a token was verified.
  bool isAuthenticated = false;
  // The verified token's e-mail and Google sign-in id; empty when not authenticated.
  // (A resolver that needs the staff member's model record builds it from these.)
  std::string email;
  std::string id_google_sign_in;
};

// The key of the record in a request context (named "user"; looked up by identity).
extern const ContextKey userCtxKey;

// Wraps `next`: the returned handler attaches a new AuthRequest to a child of the
// request's context and then calls `next` with the same request and response. Usable
// wherever an http::Middleware is expected.
http::Handler Middleware(http::Handler next);

// The record attached by Middleware, or nullptr for a context that never passed it.
const AuthRequest* ForContext(const ContextPtr& ctx);

}  // namespace att::auth

#endif  // ATT_PKG_AUTH_MIDDLEWARE_H_
