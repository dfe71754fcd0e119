// The interactive GraphQL page served at "/".
#ifndef ATT_GRAPH_ENDPOINT_PLAYGROUND_H_
#define ATT_GRAPH_ENDPOINT_PLAYGROUND_H_

#include <string>
#include <string_view>

#include "pkg/http/message.h"

namespace att::endpoint {

// Renders the page once; the values are escaped for the HTML or JavaScript context they
// stand in.
std::string RenderPlaygroundPage(std::string_view title, std::string_view endpoint);

// A handler for every method: writes the page with status 200 and
// "Content-Type: text/html; charset=UTF-8". The request is not read.
http::Handler PlaygroundPage(std::string_view title, std::string_view endpoint);

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_PLAYGROUND_H_
