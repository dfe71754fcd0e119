#include "tests/e2e/attacks/websocket/raw_ws.h"

namespace att::e2e {
namespace {

using Clock = RawConnection::Clock;

}  // namespace

bool RawWs::Connect(int port, std::string_view protocol) {
  conn_ = RawConnection::Open(port, RawConnection::After(std::chrono::seconds(5)));
  if (!conn_.ok()) return false;
  std::string head = "GET /query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
                     std::string(protocol) + "\r\n\r\n";
  if (SendRaw(head) != Sent::kAll) return false;
  // Only the head: the frames behind it stay buffered for ReadFrame.
  HttpResponse reply;
  RawConnection::ReadOptions options;
  options.head_request = true;
  return conn_.ReadResponse(&reply, Clock::now() + std::chrono::seconds(5), options) ==
             RawConnection::ReadEnd::kComplete &&
         reply.version == "HTTP/1.1" && reply.status == 101;
}

RawWs::Sent RawWs::SendRaw(std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    switch (conn_.SendSome(&bytes, RawConnection::After(stall))) {
      case RawConnection::Io::kOk:
        break;
      case RawConnection::Io::kTimeout:
        return Sent::kStalled;
      default:
        return Sent::kFailed;
    }
  }
  return Sent::kAll;
}

std::string RawWs::FrameHead(uint64_t length) {
  std::string head;
  head.push_back(static_cast<char>(0x81));  // final text frame
  if (length < 126) {
    head.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xffff) {
    head.push_back(static_cast<char>(0x80 | 126));
    head.push_back(static_cast<char>(length >> 8));
    head.push_back(static_cast<char>(length & 0xff));
  } else {
    head.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      head.push_back(static_cast<char>((length >> shift) & 0xff));
    }
  }
  head.append(4, '\0');  // a zero masking key leaves the payload as it is
  return head;
}

RawWs::Sent RawWs::SendText(std::string_view text, std::chrono::milliseconds stall) {
  Sent s = SendRaw(FrameHead(text.size()), stall);
  return s == Sent::kAll ? SendRaw(text, stall) : s;
}

bool RawWs::Fill(size_t n, RawConnection::Deadline deadline, bool* ended) {
  const RawConnection::Io io = conn_.Fill(n, deadline);
  if (io == RawConnection::Io::kClosed) *ended = true;
  return io == RawConnection::Io::kOk;
}

bool RawWs::ReadFrame(RawConnection::Deadline deadline, int* opcode, bool* fin,
                      std::string* payload, bool* ended) {
  const std::string& in = conn_.buffered();
  if (!Fill(2, deadline, ended)) return false;
  uint64_t len = static_cast<unsigned char>(in[1]) & 0x7f;
  size_t head = 2;
  if (len == 126) {
    head = 4;
  } else if (len == 127) {
    head = 10;
  }
  if (!Fill(head, deadline, ended)) return false;
  if (head > 2) {
    len = 0;
    for (size_t i = 2; i < head; ++i) len = (len << 8) | static_cast<unsigned char>(in[i]);
  }
  if (!Fill(head + len, deadline, ended)) return false;
  *opcode = static_cast<unsigned char>(in[0]) & 0x0f;
  *fin = (static_cast<unsigned char>(in[0]) & 0x80) != 0;
  payload->assign(in, head, len);
  conn_.Consume(head + len);
  return true;
}

std::string RawWs::NextText(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  int opcode = 0;
  bool fin = false;
  std::string payload;
  std::string message;
  bool in_text = false;
  bool ended = false;
  while (ReadFrame(deadline, &opcode, &fin, &payload, &ended)) {
    if (opcode == 0x8) break;
    if (opcode == 0x1 || (opcode == 0x0 && in_text)) {  // a text frame or its continuation
      in_text = true;
      message += payload;
      if (fin) return message;
    }
  }
  return "";
}

int RawWs::WaitClose(std::chrono::milliseconds timeout, std::string* reason) {
  Clock::time_point deadline = Clock::now() + timeout;
  int opcode = 0;
  bool fin = false;
  std::string payload;
  bool ended = false;
  while (ReadFrame(deadline, &opcode, &fin, &payload, &ended)) {
    if (opcode != 0x8) continue;
    if (payload.size() < 2) return 1005;
    if (reason != nullptr) *reason = payload.substr(2);
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
  }
  return ended ? -1 : 0;
}

}  // namespace att::e2e
