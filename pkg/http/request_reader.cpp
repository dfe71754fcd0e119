#include "pkg/http/request_reader.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>

namespace att::http::server_internal {
namespace {

// Splits the request-target into its path and query, both still encoded. False when the
// target has no usable path.
bool SplitTarget(std::string_view target, std::string_view method, std::string& raw_path,
                 std::string& raw_query) {
  if (!target.empty() && target[0] == '/') {
    size_t q = target.find('?');
    raw_path.assign(target.substr(0, q));
    raw_query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    return true;
  }
  if (target == "*") {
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
  if (!SplitTarget(req_.target, req_.method, req_.raw_path, req_.raw_query)) return false;
  auto decoded = boost::urls::make_pct_string_view(req_.raw_path);
  if (!decoded) return false;
  req_.path = decoded->decode();
  if (std::string_view text = req_.headers.Get("Content-Length"); !text.empty()) {
    int64_t n = -1;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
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
  if (parser_->budget_refused()) return {503, {}, true};
  if (ec == bhttp::error::body_limit) return {413, "413 Request Entity Too Large"};
  // A connection that ends between requests or in the middle of one gets no answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return {};
  if (IsParseError(ec)) return {400, "400 Bad Request"};
  return {};
}

}  // namespace att::http::server_internal
