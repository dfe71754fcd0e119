// A WebSocket client for hostile tests: one raw connection and no reader in the
// background, so that a test can send as fast as the server takes bytes and never read, or
// send a message in pieces.
#ifndef ATT_TESTS_E2E_ATTACKS_WEBSOCKET_RAW_WS_H_
#define ATT_TESTS_E2E_ATTACKS_WEBSOCKET_RAW_WS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/http_client.h"
#include "tests/support/proc_status.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"

namespace att::e2e {

class RawWs {
 public:
  enum class Sent { kAll, kStalled, kFailed };

  RawWs() = default;
  RawWs(const RawWs&) = delete;
  RawWs& operator=(const RawWs&) = delete;

  // Handshake at /query offering `protocol`; true once the 101 reply has been read.
  bool Connect(int port, std::string_view protocol);

  // Sends bytes as they are: kStalled when the socket took nothing for `stall` (the server
  // reads no more), kFailed when the connection failed (reset, closed).
  Sent SendRaw(std::string_view bytes,
               std::chrono::milliseconds stall = std::chrono::milliseconds(2000));
  // One whole text message.
  Sent SendText(std::string_view text,
                std::chrono::milliseconds stall = std::chrono::milliseconds(2000));

  // The head of a text frame (final, masked with a zero key, so the payload follows as it
  // is) for a payload of `length` bytes.
  static std::string FrameHead(uint64_t length);

  // The next text message (its fragments joined), or "" when none came within `timeout`
  // or the connection ended.
  std::string NextText(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads (skipping other frames) until the server's close frame: its code and reason;
  // -1 when the connection ended without one, 0 when nothing came in time.
  int WaitClose(std::chrono::milliseconds timeout, std::string* reason = nullptr);

  int fd() const { return conn_.fd(); }

 private:
  // Reads one frame; false on time-out or end of connection (then *ended).
  bool ReadFrame(RawConnection::Deadline deadline, int* opcode, bool* fin, std::string* payload,
                 bool* ended);
  bool Fill(size_t n, RawConnection::Deadline deadline, bool* ended);

  RawConnection conn_;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_ATTACKS_WEBSOCKET_RAW_WS_H_
