/*
 * Sets up the parser for each request, checks the parsed head, reserves memory for the body and
 * maps read errors to answers. Begin must come first, since the other steps use the parser it
 * creates; AcceptHead and ReserveBody then rely on a parsed head. Parser and reader share the
 * Request and the reservation by reference.
 */
#include "pkg/http/request_reader.h"

#include <charconv>

#include "pkg/http/request_target.h"

namespace att::http::server_internal {
namespace {

// Categories are single objects, so comparing addresses works. The limit and end-of-stream codes
// share this category too, so ForReadError must test those first.
bool IsParseError(const beast::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

void RequestReader::Begin(size_t max_header_bytes, uint64_t max_body_bytes) {
  req_ = Request();
  reservation_.Reset();
  parser_.emplace(req_, reservation_, max_body_bytes);
  parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_header_bytes, UINT32_MAX)));
  parser_->body_limit(max_body_bytes);
}

bool RequestReader::AcceptHead(const std::string& remote) {
  // An HTTP/1.1 request names its host exactly once; HTTP/1.0 may leave it out.
  size_t hosts = 0;
  for (const auto& field : req_.headers.fields()) hosts += EqualsIgnoreCase(field.first, "Host");
  if (!(hosts == 1 || (hosts == 0 && parser_->version() < 11))) return false;
  if (!ReadTarget(req_)) return false;
  if (std::string_view text = req_.headers.Get("Content-Length"); !text.empty()) {
    int64_t n = -1;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number that fits: "12x" or an overflow gives -1.
    req_.content_length = (err == std::errc() && end == text.data() + text.size()) ? n : -1;
  }
  req_.remote_addr = remote;
  return true;
}

bool RequestReader::ReserveBody(uint64_t* declared) {
  *declared = parser_->content_length().value_or(0);
  reservation_ = InputReservation::Try(LargeInputBudget(), *declared, kHeldPerBodyByte);
  return static_cast<bool>(reservation_);
}

RequestReader::Refusal RequestReader::ForReadError(const beast::error_code& ec) const {
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  // Must precede the body_limit test: the parser reports a refused budget as body_limit too, which
  // would turn this 503 into a 413.
  if (parser_->budget_refused()) return {503, {}, true};
  if (ec == bhttp::error::body_limit) return {413, "413 Request Entity Too Large"};
  // A connection that ends between requests or in the middle of one gets no answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return {};
  if (IsParseError(ec)) return {400, "400 Bad Request"};
  return {};
}

}  // namespace att::http::server_internal
