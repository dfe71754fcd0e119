/*
 * Drives one loopback TCP connection and parses HTTP/1.x replies from it by hand. Received bytes
 * collect in a buffer that outlives each call, so when one receive delivers several pipelined
 * replies, the surplus waits for the next read. Replies must therefore be read in the order they
 * arrive, and each read must be told if it answers a HEAD request.
 */
#include "pkg/http/test_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace att::http::testing {
namespace {

bool SameIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> Reply::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Reply::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (SameIgnoreCase(n, name)) out.push_back(v);
  }
  return out;
}

RawClient::RawClient(uint16_t port, bool must_connect) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (must_connect)
      ADD_FAILURE() << "connect to 127.0.0.1:" << port << " failed: " << std::strerror(errno);
    // Resets fd_ to -1 so that connected() reports false; the message above is built first, while
    // errno still belongs to the failed call.
    Close();
  }
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test process. A short send is normal, so the loop resends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Returns false alike for timeout, close and error, so callers cannot tell them apart.
bool RawClient::Fill(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string RawClient::ReadBytes(size_t n, int timeout_ms) {
  // One deadline covers the whole read, so a slow trickle of bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (buffer_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !Fill(static_cast<int>(left))) break;
  }
  std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
  buffer_.erase(0, out.size());
  return out;
}

std::optional<Reply> RawClient::Read(bool head_request, int timeout_ms) {
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(timeout_ms)) return std::nullopt;
  }
  // Keeps the last header's CRLF so every line in head ends in one. For "HTTP/1.1 200 OK", CRLF,
  // "A: b" and a blank line, end is 21 and head is 23 bytes; pos goes from 17 to 23 and the loop
  // stops.
  std::string head = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  Reply reply;
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t sp = status_line.find(' ');
  reply.version = status_line.substr(0, sp);
  reply.status = std::atoi(status_line.c_str() + sp + 1);
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  bool no_body = head_request || (reply.status >= 100 && reply.status < 200) ||
                 reply.status == 204 || reply.status == 304;
  if (no_body) return reply;
  if (auto cl = reply.Header("Content-Length")) {
    size_t n = std::strtoull(cl->c_str(), nullptr, 10);
    reply.body = ReadBytes(n, timeout_ms);
    if (reply.body.size() != n) return std::nullopt;
  } else {
    // Without a length, reading goes on until close, error or timeout_ms of silence, and chunked
    // framing stays in the body undecoded.
    while (Fill(timeout_ms)) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
  }
  return reply;
}

bool RawClient::WaitClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Pending data is discarded, not buffered, until recv reports EOF or an error.
    if (n <= 0) return true;
  }
}

std::optional<Reply> RoundTrip(uint16_t port, std::string_view request, bool head) {
  RawClient client(port);
  if (!client.Send(request)) return std::nullopt;
  return client.Read(head);
}

}  // namespace att::http::testing
