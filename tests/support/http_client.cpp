/*
 * Builds HTTP/1.1 requests as text and leaves the socket work and the parsing to RawConnection.
 * PostQuery goes through Request, which writes the head and goes through RawRequest, which makes
 * one RoundTrip on a fresh connection. KeepAliveClient::Post writes its own head, without
 * "Connection: close", and keeps its RawConnection between calls. A failed exchange comes back as
 * a default HttpResponse.
 */
#include "tests/support/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "lib/graphql/text/escape.h"
#include "tests/support/raw_connection.h"

namespace att::e2e {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so a char with its high bit
    // set must go through unsigned char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

std::optional<std::string> HttpResponse::Find(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return std::nullopt;
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return true;
  }
  return false;
}

std::vector<std::string> HttpResponse::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) out.push_back(v);
  }
  return out;
}

HttpResponse RawRequest(int port, std::string_view bytes, std::chrono::milliseconds timeout) {
  // A body that broke off is dropped along with its head: the caller sees status 0, not a partial
  // response.
  return RoundTrip(port, bytes, false, timeout).value_or(HttpResponse());
}

HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const HeaderList& headers, std::string_view body) {
  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  req.append(std::to_string(port)).append("\r\nConnection: close\r\n");
  for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
  // A POST with an empty body still says "Content-Length: 0", while a GET without a body has no
  // such field.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  req.append("\r\n").append(body);
  return RawRequest(port, req);
}

HttpResponse PostQuery(int port, std::string_view json_body, const HeaderList& headers) {
  auto h = headers;
  h.emplace_back("Content-Type", "application/json");
  return Request(port, "POST", "/query", h, json_body);
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  text::AppendJsonString(out, s, text::JsonStyle::kMinimal, /*quotes=*/false);
  return out;
}

std::string QueryBody(std::string_view query, std::string_view variables_json,
                      std::string_view extensions_json, std::string_view operation_name) {
  std::string body = "{\"query\":\"" + JsonEscape(query) + "\"";
  // Inserted unquoted and unescaped, so it must already be valid JSON such as {"id":1}.
  if (!variables_json.empty()) body += ",\"variables\":" + std::string(variables_json);
  if (!extensions_json.empty()) body += ",\"extensions\":" + std::string(extensions_json);
  if (!operation_name.empty()) {
    body += ",\"operationName\":\"" + JsonEscape(operation_name) + "\"";
  }
  return body + "}";
}

KeepAliveClient::KeepAliveClient(int port)
    : port_(port), conn_(std::make_unique<RawConnection>()) {}
// Defined here because unique_ptr needs the complete RawConnection to delete it, and the header
// only declares that class.
KeepAliveClient::~KeepAliveClient() = default;

HttpResponse KeepAliveClient::Post(std::string_view target, std::string_view json,
                                   std::chrono::milliseconds timeout, bool* sent) {
  if (sent) *sent = false;
  // One deadline spans connecting, sending and reading, so the time-out bounds the whole call.
  const RawConnection::Deadline deadline = RawConnection::After(timeout);
  if (!conn_->ok()) {
    *conn_ = RawConnection::Open(port_, deadline);
    if (!conn_->ok()) return {};
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, which slows requests on a reused connection.
    int one = 1;
    ::setsockopt(conn_->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::string req = "POST ";
  req.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port_));
  req.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  req.append(std::to_string(json.size())).append("\r\n\r\n").append(json);
  if (conn_->SendAll(req, deadline) != RawConnection::Io::kOk) {
    conn_->Close();
    return {};
  }
  // From here on the server may have acted on the request, even if no response arrives.
  if (sent) *sent = true;
  HttpResponse result;
  if (conn_->ReadResponse(&result, deadline, {}) != RawConnection::ReadEnd::kComplete) {
    // Left open, the connection could deliver the rest of this response as the answer to the next
    // request.
    conn_->Close();
    return {};
  }
  if (IEquals(result.Header("Connection"), "close")) conn_->Close();
  return result;
}

}  // namespace att::e2e
