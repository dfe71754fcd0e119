#include "tests/attacks/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include "pkg/text/escape.h"

namespace att::attacks {
namespace {

int MillisLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 1000));
}

// Waits for `events` until the deadline, in slices of at most a second. Returns the
// revents, 0 on time-out.
short PollUntil(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int ms = MillisLeft(deadline);
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
    if (ms == 0 || Clock::now() >= deadline) return 0;
  }
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string HeaderValue(const Answer& a, std::string_view name) {
  for (const auto& [k, v] : a.headers) {
    if (IEquals(k, name)) return v;
  }
  return "";
}

std::string Shorten(std::string_view s, size_t max = 90) {
  std::string out;
  for (char ch : s.substr(0, max)) out += (ch == '\n' || ch == '\r' || ch == '|') ? ' ' : ch;
  if (s.size() > max) out += "...";
  return out;
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Conn::Close() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

Conn Conn::Open(int port, Deadline deadline, int source, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return Conn();
  }
  Conn c(fd);
  if (source > 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(source & 0xFFFFFF));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      *error = std::strerror(errno);
      return Conn();
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      *error = std::strerror(errno);
      return Conn();
    }
    const short ev = PollUntil(fd, POLLOUT, deadline);
    if (ev == 0) {
      *error = "connect timed out";
      return Conn();
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      *error = std::strerror(so_error);
      return Conn();
    }
  }
  return c;
}

Conn::Io Conn::SendAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const short ev = PollUntil(fd_, POLLOUT, deadline);
      if (ev == 0) return Io::kTimeout;
      if ((ev & (POLLERR | POLLHUP)) && !(ev & POLLOUT)) return Io::kClosed;
      continue;
    }
    return Io::kClosed;
  }
  return Io::kOk;
}

Conn::Io Conn::SendWatching(std::string_view data, Deadline deadline, size_t* sent) {
  while (!data.empty()) {
    const short ev = PollUntil(fd_, POLLOUT | POLLIN, deadline);
    if (ev == 0) return Io::kTimeout;
    if (ev & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) return Io::kSpoke;
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      *sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return Io::kSpoke;
  }
  return Io::kOk;
}

Conn::Io Conn::ReadSome(std::string* out, Deadline deadline, size_t max) {
  while (true) {
    const size_t old = out->size();
    out->resize(old + max);
    const ssize_t n = ::recv(fd_, out->data() + old, max, 0);
    out->resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) return Io::kOk;
    if (n == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::kClosed;
    if (PollUntil(fd_, POLLIN, deadline) == 0) return Io::kTimeout;
  }
}

bool Conn::WaitReadable(Deadline deadline) { return PollUntil(fd_, POLLIN, deadline) != 0; }

Answer ReadAnswer(Conn& c, Deadline deadline, std::string pending, std::string* rest) {
  Answer a;
  std::string& buf = pending;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > (size_t{4} << 20)) {
      a.kind = Answer::kClosed;
      return a;
    }
    const Conn::Io io = c.ReadSome(&buf, deadline);
    if (io == Conn::Io::kTimeout) {
      a.kind = Answer::kTimeout;
      return a;
    }
    if (io == Conn::Io::kClosed) {
      a.kind = Answer::kClosed;
      return a;
    }
  }
  a.kind = Answer::kHttp;
  std::string_view head(buf.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  if (status_line.size() >= 12) {
    std::from_chars(status_line.data() + 9, status_line.data() + 12, a.status);
  }
  while (eol != std::string_view::npos) {
    const size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, eol == std::string_view::npos ? head.npos : eol - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    a.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::string data = buf.substr(head_end + 4);
  auto keep = [&a](std::string_view bytes) {
    if (a.body.size() < kKeptBodyBytes) {
      a.body.append(bytes.substr(0, kKeptBodyBytes - a.body.size()));
    }
  };
  // Reads more into `data`; false when the answer cannot go on.
  auto more = [&]() {
    const Conn::Io io = c.ReadSome(&data, deadline);
    return io == Conn::Io::kOk;
  };
  if ((a.status >= 100 && a.status < 200) || a.status == 204 || a.status == 304) {
    a.body_complete = true;
    if (rest) *rest = std::move(data);
    return a;
  }
  if (IEquals(HeaderValue(a, "Transfer-Encoding"), "chunked")) {
    while (true) {
      size_t line_end;
      while ((line_end = data.find("\r\n")) == std::string::npos) {
        if (data.size() > 4096 || !more()) return a;
      }
      uint64_t size = 0;
      std::from_chars(data.data(), data.data() + line_end, size, 16);
      data.erase(0, line_end + 2);
      if (size == 0) {
        a.body_complete = true;
        return a;
      }
      uint64_t left = size + 2;  // the chunk and its CRLF
      while (left > 0) {
        if (data.empty() && !more()) return a;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, data.size()));
        const size_t payload = static_cast<size_t>(std::min<uint64_t>(n, left > 2 ? left - 2 : 0));
        keep(std::string_view(data).substr(0, payload));
        data.erase(0, n);
        left -= n;
      }
    }
  }
  const std::string length_text = HeaderValue(a, "Content-Length");
  if (!length_text.empty()) {
    uint64_t length = 0;
    std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    uint64_t got = 0;
    while (true) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length - got, data.size()));
      keep(std::string_view(data).substr(0, n));
      got += n;
      if (got == length) {
        a.body_complete = true;
        if (rest) *rest = data.substr(n);
        return a;
      }
      data.clear();
      if (!more()) return a;
    }
  }
  while (true) {  // delimited by the end of the stream
    keep(data);
    data.clear();
    const Conn::Io io = c.ReadSome(&data, deadline);
    if (io == Conn::Io::kClosed) {
      a.body_complete = true;
      return a;
    }
    if (io == Conn::Io::kTimeout) return a;
  }
}

std::string HttpRequest(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view content_type,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view host) {
  std::string r;
  r.reserve(body.size() + 256);
  r.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (!host.empty()) r.append("Host: ").append(host).append("\r\n");
  if (!content_type.empty()) r.append("Content-Type: ").append(content_type).append("\r\n");
  if (!body.empty() || method == "POST") {
    r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  for (const auto& [k, v] : headers) r.append(k).append(": ").append(v).append("\r\n");
  r.append("\r\n").append(body);
  return r;
}

Answer Exchange(int port, std::string_view request, Deadline deadline, int source) {
  Answer a;
  Conn c = Conn::Open(port, deadline, source, &a.error);
  if (!c.ok()) return a;
  const Conn::Io io = c.SendAll(request, deadline);
  if (io == Conn::Io::kTimeout) {
    a.kind = Answer::kTimeout;
    return a;
  }
  // A server that closes early may still have answered: read either way.
  return ReadAnswer(c, deadline);
}

std::string FirstErrorMessage(std::string_view body) {
  boost::json::parse_options options;
  options.max_depth = 100000;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec, {}, options);
  if (!ec) {
    const auto* obj = v.if_object();
    const auto* errors = obj ? obj->if_contains("errors") : nullptr;
    const auto* list = errors ? errors->if_array() : nullptr;
    if (list && !list->empty()) {
      if (const auto* first = (*list)[0].if_object()) {
        if (const auto* m = first->if_contains("message"); m && m->is_string()) {
          return std::string(m->as_string());
        }
      }
    }
    return "";
  }
  // Cut short (larger than what was kept) or not JSON: the first "message" string.
  const size_t at = body.find("\"message\":\"");
  if (at == std::string_view::npos) return "";
  std::string out;
  for (size_t i = at + 11; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) ++i;
    out += body[i];
  }
  return out;
}

std::string Summarize(const Answer& a) {
  switch (a.kind) {
    case Answer::kNoConnection:
      return "no connection (" + a.error + ")";
    case Answer::kClosed:
      return "connection closed";
    case Answer::kTimeout:
      return "no answer";
    case Answer::kHttp:
      break;
  }
  std::string out = std::to_string(a.status);
  const std::string message = FirstErrorMessage(a.body);
  if (!message.empty()) {
    out += " \"" + Shorten(message) + "\"";
  } else if (a.body.starts_with("{\"data\"")) {
    out += " data";
  } else if (!a.body.empty()) {
    out += " \"" + Shorten(a.body, 60) + "\"";
  }
  if (!a.body_complete) out += " (cut short)";
  return out;
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  att::text::AppendJsonString(out, s, att::text::JsonStyle::kMinimal, /*quotes=*/false);
  return out;
}

std::string UrlEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

std::string WsFrame(int opcode, std::string_view payload) {
  std::string f;
  f.reserve(payload.size() + 14);
  f += static_cast<char>(0x80 | opcode);
  const uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
  }
  f.append(4, '\0');  // the mask key
  f.append(payload);
  return f;
}

Conn WsUpgrade(int port, std::string_view protocol, Deadline deadline, int source, Answer* answer,
               std::string* pending) {
  *answer = Answer();
  Conn c = Conn::Open(port, deadline, source, &answer->error);
  if (!c.ok()) return Conn();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string key_bytes(16, '\0');
  for (char& ch : key_bytes) ch = static_cast<char>(rng());
  std::string req =
      "GET /query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + Base64(key_bytes) +
      "\r\nSec-WebSocket-Version: 13\r\n";
  if (!protocol.empty()) req.append("Sec-WebSocket-Protocol: ").append(protocol).append("\r\n");
  req += "\r\n";
  if (c.SendAll(req, deadline) != Conn::Io::kOk) {
    answer->kind = Answer::kClosed;
    return Conn();
  }
  *answer = ReadAnswer(c, deadline, {}, pending);
  if (answer->kind == Answer::kHttp && answer->status == 101) return c;
  return Conn();
}

WsEnd WsScan(Conn& c, std::string pending, Deadline deadline) {
  WsEnd e;
  std::string& buf = pending;
  uint64_t skip = 0;
  while (true) {
    if (skip > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(skip, buf.size()));
      buf.erase(0, n);
      skip -= n;
    }
    if (skip == 0 && buf.size() >= 2) {
      const auto b0 = static_cast<uint8_t>(buf[0]);
      const auto b1 = static_cast<uint8_t>(buf[1]);
      size_t header = 2 + ((b1 & 0x80) ? 4 : 0);
      uint64_t len = b1 & 0x7F;
      if (len == 126) header += 2;
      if (len == 127) header += 8;
      if (buf.size() >= header) {
        if (len == 126) {
          len = (uint64_t(uint8_t(buf[2])) << 8) | uint8_t(buf[3]);
        } else if (len == 127) {
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | uint8_t(buf[2 + i]);
        }
        const int opcode = b0 & 0x0F;
        if (opcode == 8) {
          if (buf.size() >= header + len) {
            std::string payload = buf.substr(header, static_cast<size_t>(len));
            e.close_frame = true;
            if (payload.size() >= 2) {
              e.code = (uint8_t(payload[0]) << 8) | uint8_t(payload[1]);
              e.reason = payload.substr(2);
            }
            return e;
          }
        } else {
          if ((b0 & 0x80) && opcode != 9 && opcode != 10) ++e.messages;
          buf.erase(0, header);
          skip = len;
          continue;
        }
      }
    }
    const Conn::Io io = c.ReadSome(&buf, deadline, size_t{1} << 20);
    if (io == Conn::Io::kClosed) {
      e.closed = true;
      return e;
    }
    if (io == Conn::Io::kTimeout) return e;
  }
}

std::string Summarize(const WsEnd& e) {
  if (e.close_frame) {
    std::string out = "close " + std::to_string(e.code);
    if (!e.reason.empty()) out += " \"" + Shorten(e.reason) + "\"";
    return out;
  }
  if (e.closed) return "connection closed";
  return "no close (open)";
}

}  // namespace att::attacks
