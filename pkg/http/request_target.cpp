/*
 * Splits a request-target by its form into raw path and query, then checks and decodes the path
 * alone, leaving escapes in the query unexamined.
 */
#include "pkg/http/request_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <string>
#include <string_view>

namespace att::http::server_internal {
namespace {

// Splits the request-target into its path and query, both still encoded. False when the
// target has no usable path.
bool SplitTarget(std::string_view target, std::string_view method, std::string& raw_path,
                 std::string& raw_query) {
  if (!target.empty() && target[0] == '/') {
    // Only the first "?" splits: "/a?b?c" gives "/a" and "b?c".
    size_t q = target.find('?');
    raw_path.assign(target.substr(0, q));
    raw_query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    return true;
  }
  if (target == "*") {
    // The query is not written here or for CONNECT, so it must be empty beforehand.
    raw_path = "*";
    return true;
  }
  if (method == "CONNECT") {  // authority-form: "host:port"
    raw_path.clear();
    return target.find('/') == std::string_view::npos;
  }
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return false;
  std::string_view path = url->encoded_path();
  raw_path.assign(path.empty() ? std::string_view("/") : path);
  raw_query.assign(url->encoded_query());
  return true;
}

}  // namespace

bool ReadTarget(Request& req) {
  if (!SplitTarget(req.target, req.method, req.raw_path, req.raw_query)) return false;
  // Fails on a bad escape such as "%zz". "/a%2Fb" decodes to "/a/b"; only raw_path still shows the
  // difference.
  auto decoded = boost::urls::make_pct_string_view(req.raw_path);
  if (!decoded) return false;
  req.path = decoded->decode();
  return true;
}

}  // namespace att::http::server_internal
