#include "tests/attacks/net.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <random>

#include "lib/graphql/text/escape.h"

namespace att::attacks {
namespace {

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

Conn Connect(int port, Deadline deadline, int source, std::string* error) {
  Conn c = Conn::Open(port, deadline, source, error);
  c.ResetOnClose();
  return c;
}

Answer ReadAnswer(Conn& c, Deadline deadline) {
  Answer a;
  att::e2e::HttpResponse r;
  Conn::ReadOptions options;
  options.keep_body = kKeptBodyBytes;
  switch (c.ReadResponse(&r, deadline, options)) {
    case Conn::ReadEnd::kClosed:
      a.kind = Answer::kClosed;
      return a;
    case Conn::ReadEnd::kTimeout:
      a.kind = Answer::kTimeout;
      return a;
    case Conn::ReadEnd::kComplete:
      a.body_complete = true;
      break;
    case Conn::ReadEnd::kPartial:
      break;
  }
  a.kind = Answer::kHttp;
  a.status = r.status;
  a.headers = std::move(r.headers);
  a.body = std::move(r.body);
  return a;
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
  Conn c = Connect(port, deadline, source, &a.error);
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

Conn WsUpgrade(int port, std::string_view protocol, Deadline deadline, int source, Answer* answer) {
  *answer = Answer();
  Conn c = Connect(port, deadline, source, &answer->error);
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
  *answer = ReadAnswer(c, deadline);
  if (answer->kind == Answer::kHttp && answer->status == 101) return c;
  return Conn();
}

WsEnd WsScan(Conn& c, Deadline deadline) {
  WsEnd e;
  std::string buf;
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
