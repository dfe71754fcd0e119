// One TCP connection to 127.0.0.1 for tests that must see or shape the bytes on the wire:
// pipelined and partial requests, stalled or endless bodies, heads alone, 100-continue,
// WebSocket frames written by hand, thousands of idle connections. Every wait has a
// deadline, whatever the server does (stops reading, stops answering, sends without end),
// so a test can never hang on it. Bytes read past what one call consumed stay buffered
// for the next call (a pipelined response, the frames behind a 101).
//
// Responses are read as a client must: no body after HEAD, 1xx, 204 and 304; otherwise a
// body framed by chunked transfer coding (decoded), by Content-Length, or by the close.
//
//   RawConnection c(port);
//   ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
//   std::optional<HttpResponse> r = c.Read();
//   EXPECT_TRUE(c.WaitClosed());
#ifndef ATT_TESTS_SUPPORT_RAW_CONNECTION_H_
#define ATT_TESTS_SUPPORT_RAW_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/http_client.h"

namespace att::e2e {

class RawConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = Clock::time_point;
  static Deadline After(std::chrono::milliseconds d) { return Clock::now() + d; }

  // The end of one send or read. kSpoke: the server sent something (or closed) while we
  // were still sending.
  enum class Io { kOk, kTimeout, kClosed, kSpoke };

  // Not connected.
  RawConnection() = default;
  // Connects to 127.0.0.1:port, giving up after `timeout`; ok() tells whether it did.
  explicit RawConnection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Connects to 127.0.0.1:port. `source` (0: any) picks the local address
  // 127.0.0.<source>, so that many connections can draw on separate ranges of local
  // ports. On failure the result is not ok() and `error` (when given) holds a short reason.
  static RawConnection Open(int port, Deadline deadline, int source = 0,
                            std::string* error = nullptr);
  ~RawConnection();
  RawConnection(RawConnection&& o) noexcept;
  RawConnection& operator=(RawConnection&& o) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // From now on Close (and the destructor) resets the connection instead of closing it in
  // order, so that no TIME_WAIT is left behind: tens of thousands of short connections
  // cannot use up the loopback's ephemeral ports.
  void ResetOnClose() { reset_on_close_ = true; }
  void Close();
  // Ends our direction of the stream (the server reads the end); reading goes on.
  void ShutdownWrite();

  // Sends everything before the deadline.
  Io SendAll(std::string_view data, Deadline deadline);
  // SendAll with a time-out; true when every byte went out.
  bool Send(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends what the socket takes until it has taken something or the deadline passes:
  // kOk once at least one byte went out (those bytes are removed from the front of *data).
  Io SendSome(std::string_view* data, Deadline deadline);
  // Sends while also watching for bytes from the server: stops early (kSpoke) as soon as
  // the server sends something or closes, leaving that to be read. Adds to `sent`.
  Io SendWatching(std::string_view data, Deadline deadline, size_t* sent);

  // Appends to `out` what is there: buffered bytes first, else what arrives (waiting until
  // the deadline for at least one byte, at most `max` bytes). kClosed on end of stream or
  // reset.
  Io ReadSome(std::string* out, Deadline deadline, size_t max = size_t{1} << 16);
  // Reads until at least `n` bytes are buffered.
  Io Fill(size_t n, Deadline deadline);
  const std::string& buffered() const { return buffer_; }
  void Consume(size_t n) { buffer_.erase(0, n); }
  std::string TakeBuffered();
  // True when something is buffered or the server sends something or closes before the
  // deadline.
  bool WaitReadable(Deadline deadline);
  bool Readable(std::chrono::milliseconds timeout) { return WaitReadable(After(timeout)); }
  // Exactly `n` bytes; fewer when the stream ends or the time-out passes.
  std::string ReadBytes(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything that arrives until the server closes or `idle` passes without a byte.
  std::string ReadAll(std::chrono::milliseconds idle = std::chrono::seconds(10));
  // True when the server closes (end of stream or reset) within the time-out; bytes that
  // arrive first are skipped. False on a connection that never was.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // How reading one response ended. kPartial: the head was read, the body was cut short
  // (by the close, the deadline or an unreadable chunk size line).
  enum class ReadEnd { kComplete, kPartial, kClosed, kTimeout };
  struct ReadOptions {
    bool head_request = false;  // the request was HEAD: no body follows
    // Only the first `keep_body` bytes of the body are kept; the rest is read and dropped,
    // so a server that sends without end costs no more memory than this.
    size_t keep_body = std::numeric_limits<size_t>::max();
    // A head longer than this (without its blank line yet) counts as the end (kClosed).
    size_t max_head = size_t{4} << 20;
  };
  // Reads one response into *out (status, version, headers as they came, decoded body).
  ReadEnd ReadResponse(HttpResponse* out, Deadline deadline, const ReadOptions& options);
  // One whole response, nullopt when the connection ends first or it does not come
  // within the time-out.
  std::optional<HttpResponse> Read(bool head_request = false,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // Appends what arrives on the socket (not the buffer) to `out`.
  Io ReadSocket(std::string* out, Deadline deadline, size_t max);

  struct Adopt {};
  RawConnection(Adopt, int fd) : fd_(fd) {}

  int fd_ = -1;
  bool reset_on_close_ = false;
  std::string buffer_;  // read and not yet taken
};

// Sends `request` on a fresh connection and reads one response (a HEAD response without
// its body when `head_request`); nullopt when no whole response came within the time-out.
std::optional<HttpResponse> RoundTrip(int port, std::string_view request, bool head_request = false,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_RAW_CONNECTION_H_
