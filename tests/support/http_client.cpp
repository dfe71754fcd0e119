#include "tests/support/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/ports.h"

namespace att::e2e {
namespace {

// The status, version and header fields of a head (without its blank line).
void ParseHead(const std::string& head_text, HttpResponse* r) {
  std::istringstream head(head_text);
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r->version = line.substr(0, line.find(' '));
  r->status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r->headers.emplace_back(line.substr(0, colon), value);
  }
}

// Decodes a chunked body starting at `pos` of `data`: the offset after it, 0 when more
// bytes are needed. `need_final_crlf`: the blank line after the last chunk must be there
// too (a keep-alive connection reads on from it).
size_t ParseChunked(const std::string& data, size_t pos, bool need_final_crlf, std::string* body) {
  body->clear();
  while (true) {
    size_t eol = data.find("\r\n", pos);
    if (eol == std::string::npos) return 0;
    size_t size = std::strtoul(data.substr(pos, eol - pos).c_str(), nullptr, 16);
    pos = eol + 2;
    if (size == 0) {
      if (need_final_crlf) {
        if (data.size() < pos + 2) return 0;
        pos += 2;
      }
      return pos;
    }
    if (data.size() < pos + size + 2) return 0;
    body->append(data, pos, size);
    pos += size + 2;
  }
}

// Parses a complete response out of `data` (one request per connection); false when more
// bytes are needed.
bool ParseResponse(const std::string& data, bool eof, HttpResponse* out) {
  size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  if (data.find("\r\n") < 11) return false;
  HttpResponse r;
  ParseHead(data.substr(0, head_end), &r);
  size_t body_at = head_end + 4;
  bool no_body = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  if (no_body) {
    *out = std::move(r);
    return true;
  }
  if (IEquals(r.Header("Transfer-Encoding"), "chunked")) {
    if (ParseChunked(data, body_at, false, &r.body) == 0) return false;
    *out = std::move(r);
    return true;
  }
  if (r.HasHeader("Content-Length")) {
    size_t len = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
    if (data.size() < body_at + len) return false;
    r.body = data.substr(body_at, len);
    *out = std::move(r);
    return true;
  }
  if (!eof) return false;
  r.body = data.substr(body_at);
  *out = std::move(r);
  return true;
}

// A complete response at the start of `data` on a keep-alive connection: its length, 0
// when more is needed. Without Content-Length or chunking the body is empty.
size_t ParseKeptAlive(const std::string& data, HttpResponse* out, bool* close) {
  size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return 0;
  if (data.find("\r\n") < 11) return 0;
  HttpResponse r;
  ParseHead(data.substr(0, head_end), &r);
  *close = IEquals(r.Header("Connection"), "close");
  size_t pos = head_end + 4;
  if (IEquals(r.Header("Transfer-Encoding"), "chunked")) {
    pos = ParseChunked(data, pos, true, &r.body);
    if (pos == 0) return 0;
  } else {
    size_t len = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
    if (data.size() < pos + len) return 0;
    r.body = data.substr(pos, len);
    pos += len;
  }
  *out = std::move(r);
  return pos;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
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
  HttpResponse result;
  int fd = ConnectLoopback(port);
  if (fd < 0) return result;
  SendAll(fd, bytes);
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ParseResponse(data, true, &result);
      break;
    }
    data.append(buf, static_cast<size_t>(n));
    if (ParseResponse(data, false, &result)) break;
  }
  ::close(fd);
  return result;
}

HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const HeaderList& headers, std::string_view body) {
  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  req.append(std::to_string(port)).append("\r\nConnection: close\r\n");
  for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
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
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

KeepAliveClient::~KeepAliveClient() { Close(); }

void KeepAliveClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HttpResponse KeepAliveClient::Post(std::string_view target, std::string_view json,
                                   std::chrono::milliseconds timeout, bool* sent) {
  if (sent) *sent = false;
  HttpResponse result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (fd_ < 0) {
    fd_ = ConnectLoopback(port_);
    if (fd_ < 0) return result;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::string req = "POST ";
  req.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port_));
  req.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  req.append(std::to_string(json.size())).append("\r\n\r\n").append(json);
  if (!SendAll(fd_, req)) {
    Close();
    return result;
  }
  if (sent) *sent = true;
  std::string data;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    bool close = false;
    if (ParseKeptAlive(data, &result, &close) > 0) {
      if (close) Close();
      return result;
    }
  }
  Close();
  return HttpResponse{};
}

}  // namespace att::e2e
