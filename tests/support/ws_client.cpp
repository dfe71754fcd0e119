/*
 * Drives one WebSocket connection from a blocking test thread. Connect runs the handshake on the
 * caller's thread, then starts a background thread that runs the io_context; from then on, work on
 * the stream is posted to that thread. Its read loop turns each message or ending into a WsEvent
 * in a queue guarded by a mutex, from which the test takes them in order. Sending, closing and
 * dropping need a successful Connect first, since without the thread nothing runs the posted work.
 */
#include "tests/support/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

#include "lib/graphql/json/json.h"

namespace att::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string Describe(const WsEvent& e) {
  switch (e.type) {
    case WsEvent::kText:
      return "text " + e.text;
    case WsEvent::kBinary:
      return "binary " + e.text;
    case WsEvent::kClose:
      return "close " + std::to_string(e.code) + " \"" + e.text + "\"";
    case WsEvent::kDropped:
      return "dropped (" + e.text + ")";
    case WsEvent::kTimeout:
      return "timeout";
  }
  return "?";
}

// Text that does not parse, a value that is not an object, and a "type" that is not a string, as
// in {"type":1}, all give "".
std::string TypeOf(std::string_view message) {
  auto r = graphql::json::Read(message, graphql::json::ReadMode::kDocument);
  if (!r.ok() || !r.value.is_object()) return "";
  for (auto& m : r.value.as_object()) {
    if (m.name == "type" && m.value.is_string()) return m.value.as_string();
  }
  return "";
}

// Each text message starts the time limit afresh, so the whole call can last longer than
// `timeout`.
WsEvent NextAfterTexts(WsClient& c, std::chrono::milliseconds timeout) {
  WsEvent e = c.Next(timeout);
  while (e.type == WsEvent::kText) e = c.Next(timeout);
  return e;
}

struct WsClient::Impl {
  asio::io_context ioc;
  // Keeps run() from returning while no operation is pending, so a Send after the read loop has
  // ended still gets its handler called.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  websocket::stream<beast::tcp_stream> ws{ioc};
  websocket::response_type response;
  beast::flat_buffer buffer;
  std::thread thread;
  bool reading = false;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<WsEvent> events;
  // Set under `mu` with the closing event and never cleared, so it still holds after Next has
  // taken that event.
  bool ended = false;

  void Push(WsEvent e) {
    // Stamped on arrival, so `at` does not depend on when the test calls Next.
    e.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu);
    if (e.type == WsEvent::kClose || e.type == WsEvent::kDropped) ended = true;
    events.push_back(std::move(e));
    // Wakes all waiters because Next and CloseNormally wait on the same variable for different
    // conditions.
    cv.notify_all();
  }

  // Keeps one read outstanding: the handler queues its event and starts the next read. An error
  // ends the chain, so a close or drop is the last event.
  void ReadLoop() {
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      if (ec) {
        WsEvent e;
        // Beast reports this error once the closing handshake is done, and reason() then holds the
        // peer's code and text. Other errors count as a drop.
        if (ec == websocket::error::closed) {
          e.type = WsEvent::kClose;
          e.code = ws.reason().code;
          e.text = std::string(ws.reason().reason.c_str());
        } else {
          e.type = WsEvent::kDropped;
          e.text = ec.message();
        }
        Push(std::move(e));
        return;
      }
      WsEvent e;
      e.type = ws.got_text() ? WsEvent::kText : WsEvent::kBinary;
      e.text = beast::buffers_to_string(buffer.data());
      // async_read appends to the buffer, so without this the next message would begin with the
      // current one.
      buffer.consume(buffer.size());
      Push(std::move(e));
      ReadLoop();
    });
  }

  // Runs `f` on the io thread and blocks for its result. Calling it from a handler would deadlock,
  // as that thread would wait for itself.
  template <typename F>
  auto OnIo(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    asio::post(ioc, [&task] { task(); });
    return future.get();
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() {
  if (impl_->thread.joinable()) {
    // Closing the socket makes a pending read finish with an error. With the guard released as
    // well, run() runs out of work and the join can return before the Impl is destroyed.
    asio::post(impl_->ioc, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(impl_->ws).socket().close(ignored);
    });
    impl_->work.reset();
    impl_->thread.join();
  }
}

bool WsClient::Connect(int port, std::string_view protocols,
                       std::vector<std::pair<std::string, std::string>> headers) {
  Impl& d = *impl_;
  // Stays in place if no handler reports within the ten seconds below, so a silent server counts
  // as a failure.
  beast::error_code result = asio::error::timed_out;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
  std::string proto(protocols);
  // Must be set before the handshake, which calls it to fill in the upgrade request. Extra headers
  // are set last, so one with the protocol header's name replaces `protocols`.
  d.ws.set_option(websocket::stream_base::decorator([proto, headers](websocket::request_type& r) {
    if (!proto.empty()) r.set(beast::http::field::sec_websocket_protocol, proto);
    for (const auto& [name, value] : headers) r.set(name, value);
  }));
  // 256 << 20 is 268,435,456 bytes (256 MiB). A larger message fails the read and appears as
  // kDropped.
  d.ws.read_message_max(size_t{256} << 20);
  beast::get_lowest_layer(d.ws).async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    d.ws.async_handshake(d.response, "127.0.0.1:" + std::to_string(port), "/query",
                         [&](beast::error_code ec2) { result = ec2; });
  });
  // Returns early once the handshake has finished, because the work guard does not exist yet.
  d.ioc.run_for(std::chrono::seconds(10));
  if (result) {
    error_ = result.message() + " (status " + std::to_string(d.response.result_int()) + ")";
    return false;
  }
  // run_for leaves the context stopped, and run() would return at once without this restart. The
  // first read is started before the thread, while nothing else touches the stream.
  d.ioc.restart();
  d.work.emplace(d.ioc.get_executor());
  d.ReadLoop();
  d.thread = std::thread([&d] { d.ioc.run(); });
  return true;
}

std::string WsClient::ResponseHeader(std::string_view name) const {
  auto it = impl_->response.find(name);
  return it == impl_->response.end() ? "" : std::string(it->value());
}

bool WsClient::HasResponseHeader(std::string_view name) const {
  return impl_->response.find(name) != impl_->response.end();
}

// Waits for the write handler, so `data` need only live until the return, and one calling thread
// never overlaps two writes, which Beast forbids.
bool WsClient::Send(std::string_view data, bool binary) {
  Impl& d = *impl_;
  std::promise<beast::error_code> done;
  auto future = done.get_future();
  asio::post(d.ioc, [&] {
    d.ws.binary(binary);
    d.ws.async_write(asio::buffer(data.data(), data.size()),
                     [&](beast::error_code ec, size_t) { done.set_value(ec); });
  });
  return !future.get();
}

bool WsClient::SendText(std::string_view text) { return Send(text, false); }

bool WsClient::SendBinary(std::string_view data) { return Send(data, true); }

WsEvent WsClient::Next(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.mu);
  // A default WsEvent has type kTimeout. An event already queued is returned even with a zero
  // timeout.
  if (!d.cv.wait_for(lock, timeout, [&] { return !d.events.empty(); })) return WsEvent{};
  WsEvent e = std::move(d.events.front());
  d.events.pop_front();
  return e;
}

size_t WsClient::Pending() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->events.size();
}

// The server's close frame is picked up by the read loop, whose Push sets `ended`. The wait gives
// up after five seconds, and the closing event stays queued for Next.
void WsClient::CloseNormally() {
  Impl& d = *impl_;
  asio::post(d.ioc,
             [&d] { d.ws.async_close(websocket::close_code::normal, [](beast::error_code) {}); });
  std::unique_lock<std::mutex> lock(d.mu);
  d.cv.wait_for(lock, std::chrono::seconds(5), [&] { return d.ended; });
}

void WsClient::Drop() {
  Impl& d = *impl_;
  d.OnIo([&d] {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(d.ws).socket();
    // An abortive close (RST), like a client that crashed or lost its network.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    // Closing cancels the pending read, so a kDropped event follows in the queue.
    socket.close(ignored);
    return 0;
  });
}

}  // namespace att::e2e
