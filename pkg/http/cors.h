// The CORS filter. Every origin and every request header are allowed, and the origin is
// never echoed: "Access-Control-Allow-Origin" is always "*", also beside
// "Access-Control-Allow-Credentials: true".
//
// A preflight is an OPTIONS request with a non-empty "Access-Control-Request-Method".
// It gets "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
// then, when it carries an Origin and asks for OPTIONS or an allowed method (exact
// case), the Allow-Origin, Allow-Methods (the requested method as sent), Allow-Headers
// (the requested names, trimmed, in canonical capitalisation, joined with ", ") and, if
// configured, Allow-Credentials and Max-Age headers. A preflight is answered at once
// with `options_success_status` and an empty body unless `options_passthrough` is set.
//
// Every other request gets "Vary: Origin"; with an Origin and a method that is allowed
// or OPTIONS also Allow-Origin, the configured Allow-Credentials and Expose-Headers. It
// is then passed on whatever its origin.
#ifndef ATT_PKG_HTTP_CORS_H_
#define ATT_PKG_HTTP_CORS_H_

#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/message.h"

namespace att::http {

struct CorsOptions {
  // Methods a cross-origin request may use; empty means "GET", "POST", "HEAD".
  std::vector<std::string> allowed_methods;
  bool allow_credentials = false;
  // Response headers a browser may expose to the page; none when empty.
  std::vector<std::string> exposed_headers;
  // Seconds a browser may cache a preflight answer; 0 sends no Max-Age.
  int max_age = 0;
  // Status of a preflight answer; 0 means 204.
  int options_success_status = 0;
  // Pass preflights on to the next handler instead of answering them.
  bool options_passthrough = false;
};

// The filter as middleware; the options are copied.
Middleware CorsFilter(CorsOptions options);

// "content-type" -> "Content-Type": the first letter and every letter after a hyphen in
// upper case, all other letters in lower case.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace att::http

#endif  // ATT_PKG_HTTP_CORS_H_
