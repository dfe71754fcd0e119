#include "pkg/auth/middleware.h"

#include <memory>
#include <string_view>
#include <utility>

#include "pkg/jwt/jwt.h"
#include "pkg/log/log.h"

namespace att::auth {
namespace {

// The token of "Bearer <token>": exactly two parts when split at every single blank,
// the first exactly "Bearer". Anything else yields the empty token.
std::string_view BearerToken(std::string_view header) {
  const size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return {};
  const std::string_view scheme = header.substr(0, blank);
  const std::string_view token = header.substr(blank + 1);
  if (scheme != "Bearer" || token.find(' ') != std::string_view::npos) return {};
  return token;
}

std::shared_ptr<const AuthRequest> Authenticate(std::string_view header) {
  auto record = std::make_shared<AuthRequest>();
  if (header.empty()) return record;
  // An unusable header still goes through verification (as the empty token), so that
  // every malformed header is logged the same way.
  jwt::ParsedToken parsed = jwt::ParseToken(BearerToken(header));
  if (parsed.err) {
    log::Printf("ParseToken: {}", parsed.err->message());
    return record;
  }
  record->isAuthenticated = true;
  record->email = std::move(parsed.email);
  record->id_google_sign_in = std::move(parsed.id_google_sign_in);
  return record;
}

}  // namespace

const ContextKey userCtxKey{"user"};

http::Handler Middleware(http::Handler next) {
  return [next = std::move(next)](http::Request& req, http::Response& res) {
    std::shared_ptr<const AuthRequest> record = Authenticate(req.headers.Get("Authorization"));
    req.context = Context::WithValue(req.context, &userCtxKey, std::move(record));
    next(req, res);
  };
}

const AuthRequest* ForContext(const ContextPtr& ctx) {
  return ctx ? ctx->ValueAs<AuthRequest>(&userCtxKey) : nullptr;
}

}  // namespace att::auth
