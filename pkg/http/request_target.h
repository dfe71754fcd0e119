// The request-target of a request read off a connection, split and percent-decoded as the
// server does before any handler sees the request (internal to pkg/http: the request
// reader's; the router fuzz target drives it too, so that it routes what the server would).
//
// Origin form ("/p?q") splits at the first "?"; asterisk form ("*") is the path "*"; a
// CONNECT's authority form ("host:port", no "/") has no path; absolute form
// ("http://h/p?q") gives its path ("/" when it has none) and its query. The raw path and
// query stay as sent; the path is the raw path percent-decoded.
#ifndef ATT_PKG_HTTP_REQUEST_TARGET_H_
#define ATT_PKG_HTTP_REQUEST_TARGET_H_

#include "pkg/http/message.h"

namespace att::http::server_internal {

// Fills req.raw_path, req.raw_query and req.path from req.target (and req.method). False
// for a target the server answers with 400: no usable path, or a bad percent escape in
// the path.
bool ReadTarget(Request& req);

}  // namespace att::http::server_internal

#endif  // ATT_PKG_HTTP_REQUEST_TARGET_H_
