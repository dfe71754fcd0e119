// A deliberately dumb HTTP client over a blocking socket, for tests that need to see the
// bytes on the wire (pipelining, 100-continue, chunked bodies, closed connections).
#ifndef ATT_PKG_HTTP_TEST_CLIENT_H_
#define ATT_PKG_HTTP_TEST_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace att::http::testing {

struct Reply {
  int status = 0;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port; fails the test (ADD_FAILURE) when it cannot, unless
  // `must_connect` is false.
  explicit RawClient(uint16_t port, bool must_connect = true);
  bool connected() const { return fd_ >= 0; }
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(std::string_view bytes);
  // Reads one response. A response to HEAD, 1xx, 204 and 304 has no body; otherwise the
  // body is Content-Length bytes, or everything up to the close. Nullopt when the
  // connection closes first or nothing arrives within the timeout.
  std::optional<Reply> Read(bool head_request = false, int timeout_ms = 5000);
  // Exactly `n` bytes (fewer on close or timeout).
  std::string ReadBytes(size_t n, int timeout_ms = 5000);
  // True when the server closes the connection (EOF or reset) within the timeout.
  bool WaitClosed(int timeout_ms = 5000);
  void ShutdownWrite();
  void Close();

 private:
  bool Fill(int timeout_ms);  // reads more into buffer_

  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
std::optional<Reply> RoundTrip(uint16_t port, std::string_view request, bool head = false);

}  // namespace att::http::testing

#endif  // ATT_PKG_HTTP_TEST_CLIENT_H_
