#include "graph/endpoint/websocket.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "graph/endpoint/websocket_codec.h"
#include "lib/graphql/json/json.h"
#include "pkg/http/access.h"
#include "pkg/http/budget.h"
#include "pkg/http/upgrade.h"
#include "pkg/log/log.h"

namespace att::endpoint {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = graphql::json;
using ws::DecodeResult;
using ws::Kind;
using ws::KindName;
using ws::Message;
using ws::MessagePayload;
using ws::Protocol;

std::atomic<size_t> open_connections{0};

// The type of the response object, as the handshake failure log line names it.
constexpr std::string_view kResponseTypeName = "att::http::Response";

std::string ErrorsPayload(const std::vector<graphql::Error>& errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ',';
    gx::WriteError(out, errors[i]);
  }
  out += ']';
  return out;
}

// The connection's access entry (pkg/http/access.h), when the access log is on.
void LogConnection(const http::UpgradedConnection& conn, uint64_t operations,
                   http::WebSocketAccessEntry::ClosedBy closed_by, int close_code) {
  if (!http::AccessLogEnabled()) return;
  const beast::string_view target = conn.request.target();
  log::Print(http::FormatWebSocketAccess(
      {.path = http::TargetPath(std::string_view(target.data(), target.size())),
       .operations = operations,
       .elapsed = std::chrono::steady_clock::now() - conn.read_start,
       .peer = conn.remote_addr,
       .id = conn.request_id,
       .closed_by = closed_by,
       .close_code = close_code}));
}

class Session : public std::enable_shared_from_this<Session> {
  struct Outgoing {
    std::string text;
    std::optional<websocket::close_reason> close;
    bool prompt = false;  // a close that waits briefly for the client's
  };

 public:
  Session(std::unique_ptr<http::UpgradedConnection> conn, Protocol protocol,
          const OperationRunner* runner, std::function<void(std::function<void()>)> run_blocking,
          WebSocketOptions options)
      : conn_(std::move(conn)),
        ws_(std::move(conn_->stream)),
        timer_(ws_.get_executor()),
        stall_timer_(ws_.get_executor()),
        buffer_(kMaxMessageBytes + kReadChunkBytes),
        protocol_(protocol),
        runner_(runner),
        run_blocking_(std::move(run_blocking)),
        options_(options) {}

  ~Session() {
    using ClosedBy = http::WebSocketAccessEntry::ClosedBy;
    if (server_close_code_ != 0) {
      LogConnection(*conn_, operations_, ClosedBy::kServer, server_close_code_);
    } else if (client_closed_) {
      LogConnection(*conn_, operations_, ClosedBy::kClient, ws_.reason().code);
    } else {
      LogConnection(*conn_, operations_, ClosedBy::kNone, 0);
    }
    if (counted_) open_connections.fetch_sub(1);
    if (context_done_id_ != 0) conn_->context->RemoveDoneCallback(context_done_id_);
    if (shutdown_id_ != 0) conn_->shutdown->RemoveDoneCallback(shutdown_id_);
  }

  void Start(std::optional<std::string> chosen_protocol) {
    ws_.read_message_max(kMaxMessageBytes);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(
        websocket::stream_base::decorator([chosen_protocol](websocket::response_type& res) {
          res.set(beast::http::field::connection, "Upgrade");
          // The WebSocket layer adds its own name and version to a reply without a Server
          // field, so the field stays, empty, to name no library.
          res.set(beast::http::field::server, "");
          if (chosen_protocol)
            res.set(beast::http::field::sec_websocket_protocol, *chosen_protocol);
        }));
    auto self = shared_from_this();
    ws_.async_accept(conn_->request, [self](beast::error_code ec) {
      if (ec) {
        log::Printf("unable to upgrade {} to websocket {}: ", kResponseTypeName, ec.message());
        self->CloseNetwork();
        return;
      }
      self->counted_ = true;
      open_connections.fetch_add(1);
      self->Watch();
      self->OfferShed();
      self->Read();
    });
  }

  // Closes the connection with 1013 "try again later" when it has not sent its
  // connection_init (and so runs nothing); false otherwise. Any thread.
  bool Shed() {
    if (!Close(websocket::close_code::try_again_later, "try again later", kOnlyIdle | kPrompt)) {
      return false;
    }
    log::Printf(
        "websocket: closing connection from {} before its connection_init, to free "
        "resources",
        conn_->remote_addr);
    return true;
  }

 private:
  // Closes with 1000 "terminated" when the request's context ends, and with 1001
  // "going away" when the server begins to stop.
  void Watch() {
    std::weak_ptr<Session> weak = shared_from_this();
    context_done_id_ = conn_->context->OnDone([weak] {
      if (auto s = weak.lock()) s->Close(websocket::close_code::normal, "terminated");
    });
    shutdown_id_ = conn_->shutdown->OnDone([weak] {
      if (auto s = weak.lock()) s->BeginDrain();
    });
  }

  // Hands the server a way to close this connection while it is idle, usable from any
  // thread and after the connection ended.
  void OfferShed() {
    if (!conn_->set_shed) return;
    std::weak_ptr<Session> weak = shared_from_this();
    conn_->set_shed([weak]() -> bool {
      std::shared_ptr<Session> s = weak.lock();
      if (!s) return false;
      bool shed = s->Shed();
      // Let go of the session on its strand, as the operations do.
      std::shared_ptr<void> hold = s->conn_->io_hold;
      auto executor = s->ws_.get_executor();
      asio::post(executor, [s = std::move(s)] {});
      hold.reset();
      return shed;
    });
  }

  // On the strand: reads the next piece of a message unless reading is paused (too many
  // bytes queued for the client, or kMaxRunningOperations running) or the connection is
  // closing. Each piece is first reserved from the large-input budget (messages of more
  // than http::kSmallInputBytes only).
  void Read() {
    if (reading_ || IsClosed()) return;
    if (queued_bytes_ > kMaxQueuedBytes) {
      if (!queue_pause_logged_) {
        queue_pause_logged_ = true;
        log::Printf("websocket: pausing reads from {}: more than {} bytes queued for it",
                    conn_->remote_addr, kMaxQueuedBytes);
      }
      return;
    }
    if (running_ >= kMaxRunningOperations) {
      if (!operations_pause_logged_) {
        operations_pause_logged_ = true;
        log::Printf("websocket: pausing reads from {}: {} operations running", conn_->remote_addr,
                    kMaxRunningOperations);
      }
      return;
    }
    if (!reservation_.GrowTo(http::LargeInputBudget(), CapacityAfter(kReadChunkBytes))) {
      log::Printf(
          "websocket: closing connection from {}: its message of more than {} bytes "
          "does not fit the large-input budget",
          conn_->remote_addr, buffer_.size());
      FreeBuffer();
      Close(websocket::close_code::try_again_later, "try again later", kPrompt);
      return;
    }
    reading_ = true;
    auto self = shared_from_this();
    ws_.async_read_some(buffer_, kReadChunkBytes,
                        [self](beast::error_code ec, size_t) { self->OnReadSome(ec); });
  }

  // The capacity the read buffer has once it takes `extra` more bytes (it doubles).
  size_t CapacityAfter(size_t extra) const {
    size_t len = buffer_.size();
    if (len + extra <= buffer_.capacity()) return buffer_.capacity();
    return std::min(buffer_.max_size(), std::max(2 * len, len + extra));
  }

  // Empties the read buffer and gives back the memory of a large message.
  void FreeBuffer() {
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > http::kSmallInputBytes) buffer_.shrink_to_fit();
  }

  void OnReadSome(beast::error_code ec) {
    reading_ = false;
    if (ec == websocket::error::closed) client_closed_ = true;
    if (ec || aborted_) return ReadFailed();
    if (!ws_.is_message_done()) return Read();
    Message msg;
    DecodeResult decoded = ws::Decode(
        protocol_,
        std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()), &msg);
    FreeBuffer();
    // The message's bytes stay counted while it is handled (an operation's variables).
    auto held = std::make_shared<http::InputReservation>(std::move(reservation_));
    reservation_ = http::InputReservation();
    OnMessage(decoded, std::move(msg), std::move(held));
  }

  void OnMessage(DecodeResult decoded, Message msg, std::shared_ptr<http::InputReservation> held) {
    bool initialised;
    {
      std::lock_guard<std::mutex> lock(mu_);
      initialised = initialised_;
    }
    if (!initialised) return OnFirstMessage(decoded, std::move(msg));
    if (decoded != DecodeResult::kOk) return ReadFailed();
    switch (msg.kind) {
      case Kind::kTerminate:
        return (void)Close(websocket::close_code::normal, "terminated");
      case Kind::kStart:
        StartOperation(std::move(msg), std::move(held));
        break;
      case Kind::kStop: {
        std::function<void()> cancel;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = active_.find(msg.id);
          if (it != active_.end()) cancel = it->second;
        }
        if (cancel) cancel();
        break;
      }
      case Kind::kPing:
        Send(Kind::kPong, "", msg.payload ? json::ToString(*msg.payload) : "");
        break;
      case Kind::kPong: {
        std::lock_guard<std::mutex> lock(mu_);
        pong_received_ = true;
        break;
      }
      default:
        Send(Kind::kConnectionError, "",
             MessagePayload(fmt::format("unexpected message {}", KindName(msg.kind))));
        return (void)Close(websocket::close_code::protocol_error, "unexpected message");
    }
    Read();
  }

  void OnFirstMessage(DecodeResult decoded, Message msg) {
    if (decoded == DecodeResult::kInvalidJson) {
      Send(Kind::kConnectionError, "", MessagePayload("invalid json"));
      return (void)Close(websocket::close_code::protocol_error, "decoding error");
    }
    if (decoded == DecodeResult::kReadFailure) {
      return (void)Close(websocket::close_code::protocol_error, "decoding error");
    }
    if (msg.kind == Kind::kTerminate) {
      return (void)Close(websocket::close_code::normal, "terminated");
    }
    if (msg.kind != Kind::kInit) {
      Send(Kind::kConnectionError, "",
           MessagePayload(fmt::format("unexpected message {}", KindName(msg.kind))));
      return (void)Close(websocket::close_code::protocol_error, "unexpected message");
    }
    if (msg.payload) {
      if (!msg.payload->is_object()) {
        return (void)Close(websocket::close_code::protocol_error, "decoding error");
      }
      init_payload_ = std::make_shared<const json::Object>(std::move(msg.payload->as_object()));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;  // shed meanwhile
      initialised_ = true;
    }
    Send(Kind::kAck, "", "");
    Send(Kind::kKeepAlive, "", "");
    if (protocol_ == Protocol::kGraphqlWs) ScheduleKeepAlive();
    Read();
  }

  void ScheduleKeepAlive() {
    timer_.expires_after(options_.keep_alive_interval);
    auto self = shared_from_this();
    timer_.async_wait([self](beast::error_code ec) {
      if (ec || self->IsClosed()) return;
      self->Send(Kind::kKeepAlive, "", "");
      self->ScheduleKeepAlive();
    });
  }

  // The server is stopping: operations already running finish and are answered (a
  // clock-in must never be cut off half-way), new ones are refused, and the connection
  // closes with 1001 "going away" once nothing runs any more.
  void BeginDrain() {
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      draining_ = true;
      idle = active_.empty();
    }
    if (idle) Close(websocket::close_code::going_away, "going away");
  }

  // On the strand.
  void StartOperation(Message msg, std::shared_ptr<http::InputReservation> held) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (draining_) {
        Send(Kind::kError, msg.id, ErrorsPayload({graphql::Error("server is shutting down")}));
        Send(Kind::kComplete, msg.id, "");
        return;
      }
    }
    std::expected<OperationRequest, std::string> decoded;
    if (msg.payload) decoded = DecodeOperationRequest(std::move(*msg.payload));
    if (!msg.payload || !decoded) {
      Send(Kind::kError, msg.id, ErrorsPayload({graphql::Error("invalid json")}));
      Send(Kind::kComplete, msg.id, "");
      return;
    }
    OperationRequest& request = *decoded;
    std::function<void()> cancel;
    ContextPtr ctx = conn_->context;
    if (init_payload_) ctx = Context::WithValue(ctx, &kInitPayloadKey, init_payload_);
    ctx = Context::WithCancel(ctx, &cancel);
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mu_);
      generation = ++generation_;
      active_[msg.id] = cancel;
      generations_[msg.id] = generation;
    }
    request.headers = nullptr;
    ++running_;
    ++operations_;
    auto self = shared_from_this();
    auto shared_request = std::make_shared<OperationRequest>(std::move(request));
    std::string id = msg.id;
    run_blocking_([self, id, shared_request, ctx, cancel, generation, held]() mutable {
      self->RunOperation(id, *shared_request, ctx);
      shared_request.reset();
      held.reset();
      bool drained;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        auto g = self->generations_.find(id);
        if (g != self->generations_.end() && g->second == generation) {
          self->generations_.erase(g);
          self->active_.erase(id);
        }
        drained = self->draining_ && self->active_.empty();
      }
      cancel();
      if (drained) self->Close(websocket::close_code::going_away, "going away");
      // Let go of the session on its strand, never here: its socket must not outlive the
      // io_context. The hold keeps the io_context until this task is done with it. There
      // the operation is counted as ended, which may let reading go on.
      std::shared_ptr<void> hold = self->conn_->io_hold;
      {
        auto executor = self->ws_.get_executor();
        asio::post(executor, [self = std::move(self)] {
          --self->running_;
          self->Read();
        });
      }
      hold.reset();
    });
  }

  // Runs on the work pool.
  void RunOperation(const std::string& id, OperationRequest& request, const ContextPtr& ctx) {
    try {
      BuiltOperation built = runner_->Build(request);
      if (!built.ok()) {
        std::vector<graphql::Error> errors;
        for (auto& e : built.errors) errors.push_back(presentError(nullptr, std::move(e)));
        if (HasProtocolError(errors)) {
          Send(Kind::kError, id, ErrorsPayload(errors));
        } else {
          Send(Kind::kData, id, gx::ResponseJson(gx::ErrorResponse(std::move(errors))));
        }
        Send(Kind::kComplete, id, "");
        return;
      }
      gx::Response response = runner_->Run(built.operation, ctx);
      Send(Kind::kData, id, gx::ResponseJson(response));
    } catch (...) {
      graphql::Error e = recoverUnexpectedFailure(nullptr, std::current_exception());
      Send(Kind::kError, id, ErrorsPayload({presentError(nullptr, std::move(e))}));
    }
    Send(Kind::kComplete, id, "");
  }

  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Queues one message; kinds the subprotocol does not send are dropped. Any thread.
  void Send(Kind kind, std::string_view id, std::string_view payload) {
    std::string text = ws::Encode(protocol_, kind, id, payload);
    if (text.empty()) return;
    auto self = shared_from_this();
    asio::dispatch(ws_.get_executor(), [self, text = std::move(text)]() mutable {
      if (self->closing_) return;
      self->Enqueue(Outgoing{std::move(text), std::nullopt});
    });
  }

  // How Close closes: kOnlyIdle only while connection_init has not been handled; kPrompt
  // waits kPromptCloseWait (not the 30 s of a polite close) for the client's close frame
  // before the TCP connection is closed, so that the resources are free soon.
  enum CloseFlags : unsigned { kOnlyIdle = 1, kPrompt = 2 };

  // Sends a close frame after the queued messages, once; cancels every operation. Returns
  // whether this call closed the connection. Any thread.
  bool Close(websocket::close_code code, std::string reason, unsigned flags = 0) {
    std::map<std::string, std::function<void()>> ops;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || ((flags & kOnlyIdle) != 0 && initialised_)) return false;
      closed_ = true;
      server_close_code_ = static_cast<int>(code);
      ops.swap(active_);
    }
    for (auto& [id, cancel] : ops) cancel();
    auto self = shared_from_this();
    bool prompt = (flags & kPrompt) != 0;
    asio::dispatch(ws_.get_executor(), [self, code, prompt, reason = std::move(reason)]() mutable {
      self->timer_.cancel();
      self->Enqueue(Outgoing{{}, websocket::close_reason(code, reason), prompt});
      self->closing_ = true;
    });
    return true;
  }

  // A read failed: stop, cancel the operations and drop the connection without a close
  // frame.
  void ReadFailed() { Abort(); }

  // On the strand: cancels the operations and closes the TCP connection at once, without
  // a close frame (none could get through, or the peer is gone).
  void Abort() {
    aborted_ = true;
    std::map<std::string, std::function<void()>> ops;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      ops.swap(active_);
    }
    for (auto& [id, cancel] : ops) cancel();
    timer_.cancel();
    stall_timer_.cancel();
    closing_ = true;
    // A write in progress still uses the front message until its handler runs.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_bytes_ -= queue_.back().text.size();
      queue_.pop_back();
    }
    // A read in progress still fills the buffer: it ends with an error and comes back here.
    if (!reading_) {
      FreeBuffer();
      reservation_.Reset();
    }
    CloseNetwork();
  }

  void CloseNetwork() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // On the strand: adds a message to the queue and writes it when its turn comes.
  void Enqueue(Outgoing out) {
    queued_bytes_ += out.text.size();
    queue_.push_back(std::move(out));
    if (queued_bytes_ > kMaxQueuedBytes) WatchStall();
    Flush();
  }

  // The queue is over kMaxQueuedBytes: when it still is after the stall time-out, the
  // client is not reading and the connection is dropped.
  void WatchStall() {
    if (stall_watched_) return;
    stall_watched_ = true;
    uint64_t generation = ++stall_generation_;
    stall_timer_.expires_after(options_.stalled_reader_timeout);
    auto self = shared_from_this();
    stall_timer_.async_wait([self, generation](beast::error_code ec) {
      if (ec || generation != self->stall_generation_ || !self->stall_watched_) return;
      if (self->queued_bytes_ <= kMaxQueuedBytes) return;
      log::Printf(
          "websocket: dropping connection from {}: more than {} bytes queued for it "
          "for {}s",
          self->conn_->remote_addr, kMaxQueuedBytes,
          std::chrono::duration_cast<std::chrono::seconds>(self->options_.stalled_reader_timeout)
              .count());
      self->Abort();
    });
  }

  // On the strand, after a write: the queue is back within its bound.
  void Drained() {
    if (stall_watched_) {
      stall_watched_ = false;
      ++stall_generation_;
      stall_timer_.cancel();
    }
    Read();
  }

  // On the strand: writes the queue front to back.
  void Flush() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    auto self = shared_from_this();
    Outgoing& next = queue_.front();
    if (next.close) {
      if (next.prompt) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kPromptCloseWait;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
      }
      ws_.async_close(*next.close, [self](beast::error_code) {
        self->writing_ = false;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        self->stall_timer_.cancel();
        self->CloseNetwork();
      });
      return;
    }
    ws_.text(true);
    ws_.async_write(asio::buffer(next.text), [self](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (!self->queue_.empty()) {
        self->queued_bytes_ -= self->queue_.front().text.size();
        self->queue_.pop_front();
      }
      (void)ec;  // a failed write is ignored; the reader notices a dead peer
      self->Flush();
      if (self->queued_bytes_ <= kMaxQueuedBytes) self->Drained();
    });
  }

  std::unique_ptr<http::UpgradedConnection> conn_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  asio::steady_timer stall_timer_;
  beast::flat_buffer buffer_;  // the message being read
  Protocol protocol_;
  const OperationRunner* runner_;
  std::function<void(std::function<void()>)> run_blocking_;
  WebSocketOptions options_;
  uint64_t context_done_id_ = 0;
  uint64_t shutdown_id_ = 0;
  bool counted_ = false;  // in open_connections: the handshake succeeded

  // Strand-only state.
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool aborted_ = false;  // the TCP connection was closed without a close frame
  std::deque<Outgoing> queue_;
  size_t queued_bytes_ = 0;  // of the texts in queue_
  bool stall_watched_ = false;
  uint64_t stall_generation_ = 0;
  size_t running_ = 0;          // operations started and not yet ended
  uint64_t operations_ = 0;     // operations started, for the access entry
  bool client_closed_ = false;  // the client's close frame arrived first
  bool queue_pause_logged_ = false;
  bool operations_pause_logged_ = false;
  http::InputReservation reservation_;  // for the message being read
  std::shared_ptr<const json::Object> init_payload_;

  // Guarded by mu_.
  std::mutex mu_;
  bool initialised_ = false;  // connection_init handled
  bool closed_ = false;
  int server_close_code_ = 0;  // of the close frame the server sent first, 0 for none
  bool pong_received_ = false;
  bool draining_ = false;
  uint64_t generation_ = 0;
  std::map<std::string, std::function<void()>> active_;
  std::map<std::string, uint64_t> generations_;

 public:
  static const ContextKey kInitPayloadKey;
};

const ContextKey Session::kInitPayloadKey{"websocket init payload"};

std::vector<std::string_view> Tokens(const http::Headers& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (std::string_view v : headers.Values(name)) {
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view t = v.substr(0, comma);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (!t.empty()) out.push_back(t);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool HasToken(const http::Headers& headers, std::string_view name, std::string_view token) {
  for (std::string_view t : Tokens(headers, name)) {
    if (http::EqualsIgnoreCase(t, token)) return true;
  }
  return false;
}

// The host part of an Origin URL ("scheme://host[:port]/..."), or nullopt if it has none.
std::optional<std::string_view> OriginHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = origin.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  return rest.substr(0, end);
}

// Whether `key` is the base64 text of exactly 16 bytes.
bool ValidKey(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    char c = key[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  // The last data character carries 2 bits only: the rest must be zero.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return kAlphabet.find(key[21]) % 16 == 0;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

WebSocketTransport::WebSocketTransport(const OperationRunner* runner,
                                       std::function<void(std::function<void()>)> run_blocking,
                                       WebSocketOptions options)
    : runner_(runner), run_blocking_(std::move(run_blocking)), options_(options) {}

size_t WebSocketTransport::OpenConnections() { return open_connections.load(); }

GraphQLEndpoint::Transport WebSocketTransport::AsTransport() const {
  return [this](http::Request& req, http::Response& resp) { return Accept(req, resp); };
}

bool WebSocketTransport::Accept(http::Request& req, http::Response& resp) const {
  if (req.headers.Get("Upgrade").empty()) return false;
  auto fail = [&](int status, std::string_view reason) {
    resp.status = status;
    resp.headers.Set("Sec-Websocket-Version", "13");
    resp.headers.Set("Content-Type", "text/plain; charset=utf-8");
    resp.headers.Set("X-Content-Type-Options", "nosniff");
    resp.body = std::string(StatusText(status)) + "\n";
    log::Printf("unable to upgrade {} to websocket {}: ", kResponseTypeName, reason);
    return true;
  };
  constexpr std::string_view kBadProtocol =
      "websocket: the client is not using the websocket protocol: ";
  if (!HasToken(req.headers, "Connection", "upgrade")) {
    return fail(400,
                fmt::format("{}'upgrade' token not found in 'Connection' header", kBadProtocol));
  }
  if (!HasToken(req.headers, "Upgrade", "websocket")) {
    return fail(400,
                fmt::format("{}'websocket' token not found in 'Upgrade' header", kBadProtocol));
  }
  if (req.method != "GET") {
    return fail(405, fmt::format("{}request method is not GET", kBadProtocol));
  }
  if (!HasToken(req.headers, "Sec-Websocket-Version", "13")) {
    return fail(400,
                "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  if (req.headers.Has("Origin")) {
    std::optional<std::string_view> host = OriginHost(req.headers.Get("Origin"));
    if (!host || !http::EqualsIgnoreCase(*host, req.headers.Get("Host"))) {
      return fail(403, "websocket: request origin not allowed by Upgrader.CheckOrigin");
    }
  }
  if (!ValidKey(req.headers.Get("Sec-Websocket-Key"))) {
    return fail(400,
                "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be "
                "Base64 encoded value of 16-byte in length");
  }
  std::optional<std::string> chosen;
  Protocol protocol = Protocol::kGraphqlWs;
  std::vector<std::string_view> offered = Tokens(req.headers, "Sec-Websocket-Protocol");
  for (std::string_view candidate : {"graphql-ws", "graphql-transport-ws"}) {
    if (std::find(offered.begin(), offered.end(), candidate) != offered.end()) {
      chosen = std::string(candidate);
      protocol = candidate == "graphql-ws" ? Protocol::kGraphqlWs : Protocol::kGraphqlTransportWs;
      break;
    }
  }
  const OperationRunner* runner = runner_;
  auto run_blocking = run_blocking_;
  WebSocketOptions options = options_;
  resp.upgrade = [runner, run_blocking, options, chosen,
                  protocol](std::unique_ptr<http::UpgradedConnection> conn) {
    if (conn->buffer.size() > 0) {
      log::Printf("unable to upgrade {} to websocket {}: ", kResponseTypeName,
                  "websocket: client sent data before handshake is complete");
      beast::error_code ignored;
      conn->stream.socket().close(ignored);
      LogConnection(*conn, 0, http::WebSocketAccessEntry::ClosedBy::kNone, 0);
      return;
    }
    auto session =
        std::make_shared<Session>(std::move(conn), protocol, runner, run_blocking, options);
    session->Start(chosen);
  };
  return true;
}

}  // namespace att::endpoint
