// Reading one HTTP request off a connection, for the server (internal to pkg/http:
// included by server.cpp only). The connection (server.cpp's Session) does the socket
// reads, the deadlines and the answers; RequestReader says what the bytes read mean: it
// parses them straight into a Request, checks the head (one Host field for HTTP/1.1, a
// usable target without bad percent escapes), takes the body's share of
// LargeInputBudget(), and names the answer a failed read gets.
#ifndef ATT_PKG_HTTP_REQUEST_READER_H_
#define ATT_PKG_HTTP_REQUEST_READER_H_

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/budget.h"
#include "pkg/http/message.h"

namespace att::http::server_internal {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A chunked body grows by at least this much, and by a quarter of its size, at a time.
inline constexpr size_t kMinBodyGrowth = size_t{16} << 10;

// Parses one request straight into a Request: header fields and body are copied once,
// from the read buffer into their final place, and no field has a size limit of its own
// beyond the head limit. A body with a declared length gets a string of exactly that
// capacity; a chunked one grows by a quarter at a time, into strings of exactly the
// capacity wanted (appending past the capacity would double it), each step reserved from
// the large-input budget (kHeldPerBodyByte for each byte) once past kSmallInputBytes.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request& req, InputReservation& reservation, uint64_t max_body)
      : req_(req), reservation_(reservation), max_body_(max_body) {}

  int version() const { return version_; }
  bhttp::verb verb() const { return verb_; }
  // The budget had no room for the growing chunked body (the parse failed then).
  bool budget_refused() const { return budget_refused_; }

 private:
  void on_request_impl(bhttp::verb v, beast::string_view method, beast::string_view target,
                       int version, beast::error_code&) override {
    verb_ = v;
    version_ = version;
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_version;  // never called for a request parser
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    req_.headers.Add(std::string_view(name.data(), name.size()),
                     std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code&) override {
    // Bounded by body_limit, and reserved from the budget with the head.
    if (length) req_.body.reserve(static_cast<size_t>(*length));
  }
  size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    req_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view,
                            beast::error_code& ec) override {
    if (!MakeRoom(size)) ec = bhttp::error::body_limit;
  }
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                            beast::error_code& ec) override {
    if (!MakeRoom(body.size())) {
      ec = bhttp::error::body_limit;
      return 0;
    }
    req_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  // Room in the body for `more` bytes (a chunk, bounded by the body limit).
  bool MakeRoom(uint64_t more) {
    std::string& body = req_.body;
    const uint64_t needed = body.size() + more;
    if (needed <= body.capacity()) return true;
    uint64_t want = std::max<uint64_t>({needed, body.size() + body.size() / 4, kMinBodyGrowth});
    want = std::min(want, std::max(needed, max_body_));
    if (!reservation_.GrowTo(LargeInputBudget(), want, kHeldPerBodyByte)) {
      budget_refused_ = true;
      return false;
    }
    std::string bigger;
    bigger.reserve(static_cast<size_t>(want));  // a fresh string: exactly `want`
    bigger.append(body);
    body.swap(bigger);
    return true;
  }

  Request& req_;
  InputReservation& reservation_;
  const uint64_t max_body_;
  bool budget_refused_ = false;
  int version_ = 11;
  bhttp::verb verb_ = bhttp::verb::unknown;
};

// One connection's reader, reused for each of its requests. The Request and the parser
// it fills belong to the connection; the reservation is released with the request.
class RequestReader {
 public:
  explicit RequestReader(Request& req) : req_(req) {}
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts the next request: `req` emptied, nothing reserved, a fresh parser with the
  // head and body limits.
  void Begin(size_t max_header_bytes, uint64_t max_body_bytes);

  // The parser of the current request (after Begin).
  RequestParser& parser() { return *parser_; }
  const RequestParser& parser() const { return *parser_; }
  // Whether any of a request has been parsed since the connection opened.
  bool got_some() const { return parser_ && parser_->got_some(); }

  // After the head: fills the request's fields that come from the head alone (path and
  // query, Content-Length, `remote` as the peer). False for a head that gets 400: an
  // HTTP/1.1 head without exactly one Host field (or any head with more than one), a
  // target with no usable path or a bad percent escape in it.
  bool AcceptHead(const std::string& remote);

  // Reserves the declared body length whole (a chunked body reserves as it grows);
  // false when the budget has no room. `*declared` gets the length.
  bool ReserveBody(uint64_t* declared);

  // Lets go of the body's reservation.
  void Release() { reservation_.Reset(); }

  // What a failed read of the head or body is answered with (the connection closes
  // after it): 431, 503 when the budget refused a growing chunked body (`busy`), 413,
  // 400 for a head or body that does not parse; status 0 for a connection that ended
  // or failed, which gets no answer.
  struct Refusal {
    int status = 0;
    std::string_view text;
    bool busy = false;
  };
  Refusal ForReadError(const beast::error_code& ec) const;

 private:
  Request& req_;
  std::optional<RequestParser> parser_;
  // The body's share of the large-input budget; released with the request (or when the
  // connection ends, if a handler still holds the request as it closes).
  InputReservation reservation_;
};

}  // namespace att::http::server_internal

#endif  // ATT_PKG_HTTP_REQUEST_READER_H_
