// A WebSocket test client for 127.0.0.1: connects with the subprotocols and headers a
// test chooses, keeps reading in the background so that a test can wait for the next
// event with a time limit, and can drop the TCP connection without a close frame.
#ifndef ATT_TESTS_SUPPORT_WS_CLIENT_H_
#define ATT_TESTS_SUPPORT_WS_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace att::e2e {

// One thing that came from the server.
struct WsEvent {
  enum Type {
    kText,     // a text message (`text`)
    kBinary,   // a binary message (`text`)
    kClose,    // a close frame (`code`, `text` is the reason)
    kDropped,  // the connection ended without a close frame (`text` is the error)
    kTimeout,  // nothing arrived in time
  };
  Type type = kTimeout;
  std::string text;
  int code = 0;
  std::chrono::steady_clock::time_point at;
};

std::string Describe(const WsEvent& e);

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Handshake at /query. `protocols` goes into "Sec-WebSocket-Protocol" when not empty.
  // Returns false (with the reason in error()) when the handshake fails.
  bool Connect(int port, std::string_view protocols = "graphql-ws",
               std::vector<std::pair<std::string, std::string>> headers = {});

  // The 101 reply's header value ("" when absent) and whether it was present.
  std::string ResponseHeader(std::string_view name) const;
  bool HasResponseHeader(std::string_view name) const;

  // Sends one message; false when the write failed.
  bool SendText(std::string_view text);
  bool SendBinary(std::string_view data);

  // The next event, or kTimeout.
  WsEvent Next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Events that arrived and were not taken yet.
  size_t Pending();

  // Sends a close frame (code 1000) and waits for the server's.
  void CloseNormally();
  // Closes the TCP connection at once, without a close frame.
  void Drop();

  const std::string& error() const { return error_; }

 private:
  // One message, text or binary; false when the write failed.
  bool Send(std::string_view data, bool binary);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// The value of "type" in a message text, "" when none.
std::string TypeOf(std::string_view message);

// The first event of `c` that is not a text message, the text messages before it
// dropped: how the conversation ended (a close frame, a drop, or kTimeout after
// `timeout` without an event).
WsEvent NextAfterTexts(WsClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_WS_CLIENT_H_
