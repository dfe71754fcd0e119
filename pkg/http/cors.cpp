/*
 * Adds CORS headers to responses and answers preflights. CorsFilter wraps a handler so that each
 * request passes through one shared, immutable filter, which sorts it into preflight or ordinary
 * request. Headers are set before the next handler runs, so that handler sees them in the response
 * and can still change them. A disallowed origin or method is not turned into an error: the Allow
 * headers are merely left out, and the browser does the refusing.
 */
#include "pkg/http/cors.h"

#include <memory>

namespace att::http {
namespace {

constexpr std::string_view kPreflightVary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string JoinCanonical(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out.append(", ");
    out.append(CanonicalHeaderName(n));
  }
  return out;
}

class Filter {
 public:
  // Replaces "unset" values by their defaults once, so the request path needs no special cases;
  // the exposed names are joined here for the same reason.
  explicit Filter(CorsOptions o) : options_(std::move(o)) {
    if (options_.allowed_methods.empty()) options_.allowed_methods = {"GET", "POST", "HEAD"};
    if (options_.options_success_status == 0) options_.options_success_status = 204;
    exposed_ = JoinCanonical(options_.exposed_headers);
  }

  void Serve(Request& req, Response& res, const Handler& next) const {
    // OPTIONS without the request-method header is not a preflight and goes to the next handler.
    if (req.method == "OPTIONS" && !req.headers.Get("Access-Control-Request-Method").empty()) {
      Preflight(req, res);
      if (options_.options_passthrough) return next(req, res);
      res.status = options_.options_success_status;
      res.body.clear();
      return;
    }
    Actual(req, res);
    next(req, res);
  }

 private:
  bool MethodAllowed(std::string_view method) const {
    if (method == "OPTIONS") return true;
    for (const auto& m : options_.allowed_methods) {
      if (m == method) return true;
    }
    return false;
  }

  // Vary is added before the early returns, so that a refused preflight carries it too. Refusal
  // only omits the other headers; Serve sets the status either way.
  void Preflight(const Request& req, Response& res) const {
    res.headers.Add("Vary", kPreflightVary);
    if (req.headers.Get("Origin").empty()) return;
    std::string_view method = req.headers.Get("Access-Control-Request-Method");
    if (!MethodAllowed(method)) return;
    res.headers.Set("Access-Control-Allow-Origin", "*");
    res.headers.Set("Access-Control-Allow-Methods", method);
    std::string allowed;
    for (std::string_view value : req.headers.Values("Access-Control-Request-Headers")) {
      while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view name = Trim(value.substr(0, comma));
        // Advance past the comma before the empty check, or `continue` would loop forever. Without
        // a comma the rest becomes empty and ends the loop. "x-a, ,X-B" yields "X-A, X-B".
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (name.empty()) continue;
        if (!allowed.empty()) allowed.append(", ");
        allowed.append(CanonicalHeaderName(name));
      }
    }
    if (!allowed.empty()) res.headers.Set("Access-Control-Allow-Headers", allowed);
    if (options_.allow_credentials) res.headers.Set("Access-Control-Allow-Credentials", "true");
    if (options_.max_age > 0) {
      res.headers.Set("Access-Control-Max-Age", std::to_string(options_.max_age));
    }
  }

  // Add rather than Set, so that a Vary value already present survives.
  void Actual(const Request& req, Response& res) const {
    res.headers.Add("Vary", "Origin");
    if (req.headers.Get("Origin").empty() || !MethodAllowed(req.method)) return;
    res.headers.Set("Access-Control-Allow-Origin", "*");
    if (!exposed_.empty()) res.headers.Set("Access-Control-Expose-Headers", exposed_);
    if (options_.allow_credentials) res.headers.Set("Access-Control-Allow-Credentials", "true");
  }

  CorsOptions options_;
  std::string exposed_;
};

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Holds for the next character only: in "x--a" both hyphens set it, and the "a" becomes "A".
    upper = c == '-';
  }
  return out;
}

Middleware CorsFilter(CorsOptions options) {
  // Held by shared pointer because each handler made from this middleware uses the same filter,
  // which lives as long as the last of them.
  auto filter = std::make_shared<const Filter>(std::move(options));
  return [filter](Handler next) -> Handler {
    return [filter, next = std::move(next)](Request& req, Response& res) {
      filter->Serve(req, res, next);
    };
  };
}

}  // namespace att::http
