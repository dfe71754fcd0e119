#include "pkg/http/server.h"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "pkg/http/access.h"
#include "pkg/http/budget.h"
#include "pkg/http/request_reader.h"
#include "pkg/http/upgrade.h"
#include "pkg/log/log.h"

namespace att::http {
namespace {

using server_internal::RequestParser;
using server_internal::RequestReader;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using BeastRequest = bhttp::request<bhttp::string_body>;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After the last response of a connection the server stops sending and reads what the
// client still sends (an unread body, say) for a moment before closing; closing with
// unread input would reset the connection and could destroy the response in flight.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = size_t{1} << 20;
// A failing accept (out of descriptors, say) is tried again after this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// A read buffer that a large head left bigger than this is given back before the
// connection waits for its next request.
constexpr size_t kIdleBufferBytes = size_t{64} << 10;
// Connections shed to make room that may be closing at once (a WebSocket close can wait
// for the peer's reply): at least this many, or a 16th of the connection limit. Past that,
// new connections are refused until some have gone.
constexpr size_t kMinShedding = 64;
// A keep-alive connection is shed only once it has been idle this long: a client between
// two requests of a burst would otherwise find its connection closed under it.
constexpr Clock::duration kMinIdleToShed = std::chrono::seconds(1);
constexpr std::string_view kBusyText = "server busy: too many large request bodies in flight";

// "Mon, 02 Jan 2006 15:04:05 GMT", recomputed once a second per thread.
std::string_view HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_second = -1;
  thread_local char text[40];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    length = n > 0 ? static_cast<size_t>(n) : 0;
    cached_second = now;
  }
  return {text, length};
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Appends a header value with line breaks and NULs replaced by blanks, so that no value
// can end the head early.
void AppendFieldValue(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

std::string SystemText(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// The port of a listen address: decimal, a service name, or "" for any free port.
Result<uint16_t> ParsePort(std::string_view port) {
  if (port.empty()) return {uint16_t{0}, std::nullopt};
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return {std::nullopt, Error("listen tcp: address " + std::string(port) + ": invalid port")};
    }
    return {static_cast<uint16_t>(value), std::nullopt};
  }
  std::string name(port);
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> scratch{};
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr) {
    return {ntohs(static_cast<uint16_t>(found->s_port)), std::nullopt};
  }
  return {std::nullopt, Error("listen tcp: lookup tcp/" + name + ": unknown port")};
}

// The request in Beast's form, for the code that takes over an upgraded connection.
BeastRequest ToBeast(Request& req, int version) {
  BeastRequest out;
  bhttp::verb v = bhttp::string_to_verb(req.method);
  if (v == bhttp::verb::unknown) {
    out.method_string(req.method);
  } else {
    out.method(v);
  }
  out.target(req.target);
  out.version(version);
  for (const auto& [name, value] : req.headers.fields()) out.insert(name, value);
  out.body() = std::move(req.body);
  return out;
}

}  // namespace

class Session;

class Server::Impl {
 public:
  Impl(Handler handler, WorkPool& pool, ServerOptions options)
      : handler_(std::move(handler)), pool_(pool), options_(options) {
    if (options_.io_threads == 0) {
      options_.io_threads = std::max(1u, (std::thread::hardware_concurrency() + 1) / 2);
    }
    // One io_context per I/O thread, each connection bound to one of them: a single
    // shared io_context makes every thread contend for its one scheduler lock on every
    // completion, which under load costs more than the work itself.
    for (size_t i = 0; i < options_.io_threads; ++i) {
      iocs_.push_back(std::make_unique<asio::io_context>(1));
    }
    shutdown_ctx_ = Context::WithCancel(Context::Background(), &shutdown_cancel_);
  }

  ~Impl() {
    // The acceptor and every remaining socket (upgraded connections) belong to the
    // io_context, so they go first; the io_context then destroys the handlers still queued.
    acceptor_.reset();
    backoff_.reset();
    iocs_.clear();
  }

  Err Listen(std::string_view port_text);
  void Stop(Clock::duration grace);
  uint16_t port() const { return port_.load(); }

  // Set when the stop begins, before the sessions are told to drain: a worker then leaves
  // its answer to the strand, where the drain (queued before it) asks for a closing one.
  std::atomic<bool> stopping_{false};

  // Called by sessions.
  void Unregister(Session* s) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(s);
    if (sessions_.empty()) cv_.notify_all();
  }

  // Handler tasks on the work pool. Stop waits for them as well as for the sessions: a
  // task still touches the session's executor after posting its completion, so the
  // io_context must outlive it.
  // The count is atomic so that requests do not meet on mu_; only the last finisher takes
  // the lock, to wake a Stop that may be waiting for it.
  void HandlerStarted() { handlers_running_.fetch_add(1, std::memory_order_relaxed); }
  void HandlerFinished() {
    if (handlers_running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    }
  }

  const Handler handler_;
  WorkPool& pool_;
  ServerOptions options_;
  ContextPtr shutdown_ctx_;
  // Connections handed over by an upgrade that are still open. Stop waits for them (within
  // the grace period) so that they can say goodbye, e.g. with a WebSocket close frame.
  // Shared, because an upgraded connection may outlive the server object.
  struct Upgrades {
    std::mutex mu;
    std::condition_variable cv;
    int live = 0;
    int holds = 0;  // copies of UpgradedConnection::io_hold
    uint64_t next_id = 0;
    std::map<uint64_t, std::function<void()>> cancels;  // each connection's request context
    // The shed functions of the connections whose transport handed one over, oldest
    // (lowest id) first; a function leaves when asked, or when its connection ends.
    std::map<uint64_t, std::function<bool()>> sheds;
    // Every open connection of the server: its sessions and its upgraded connections.
    std::atomic<size_t> open{0};
    // Those of them that were shed and are still closing; the ids of the upgraded ones.
    std::atomic<size_t> shedding{0};
    std::set<uint64_t> shedding_ids;
  };
  std::shared_ptr<Upgrades> upgrades_ = std::make_shared<Upgrades>();

  // Closes one idle connection to make room for a new one: the oldest idle upgraded
  // connection, else the keep-alive connection idle for longest. False when none is idle.
  // Called on the acceptor's strand.
  bool ShedIdle();

 private:
  void Accept();
  void OnAccept(const beast::error_code& ec, tcp::socket socket);
  // Whether a new connection, given the descriptor it was accepted on, finds room, must
  // make room first, or is refused.
  enum class Room { kFree, kShed, kRefuse };
  Room RoomFor(int fd);
  // Sets the caps of RoomFor from the options and the current RLIMIT_NOFILE.
  void RefreshLimits();
  void LogCrowded(int fd);
  bool ShedIdleUpgraded();
  bool ShedIdleSession();
  void RunIo(asio::io_context& ioc);
  // Posts `fn` to the strand of every live session.
  void ForEachSession(void (Session::*fn)());

  std::function<void()> shutdown_cancel_;

  std::vector<std::unique_ptr<asio::io_context>> iocs_;
  size_t next_ioc_ = 0;  // touched only on the acceptor's strand
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> backoff_;
  // The caps of RoomFor, set by RefreshLimits: connections (0 for none); the descriptor number
  // from which on the reserve is reached, and the one from which on new connections are
  // refused even while idle ones could be shed (half the reserve), 0 for no reserve; and
  // the most connections that may be closing after a shed at once.
  size_t connection_limit_ = 0;
  uint64_t descriptor_limit_ = 0;
  uint64_t descriptor_floor_ = 0;
  size_t max_shedding_ = kMinShedding;
  // Touched only on the acceptor's strand: a run of crowded or failing accepts logs one
  // line, at its start.
  bool crowded_ = false;
  bool accept_failing_ = false;
  std::vector<std::thread> threads_;
  std::atomic<uint16_t> port_{0};

  std::mutex mu_;
  std::atomic<int> handlers_running_{0};
  std::condition_variable cv_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  bool listen_called_ = false;
  bool listening_ = false;
  bool stop_started_ = false;
  bool stopped_ = false;
};

// One connection's lifecycle: it waits for each request and reads it under the head and
// body deadlines (what the bytes mean, and what a bad read is answered with, is
// RequestReader's), hands it to the handler, writes the answer, and lingers and closes.
// Every member except req_/res_ is touched only on the connection's strand; req_/res_
// belong to the work pool while state_ is kHandling and to the strand otherwise.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl* server, tcp::socket socket, std::string remote)
      : server_(server), stream_(std::move(socket)), remote_(std::move(remote)) {
    server_->upgrades_->open.fetch_add(1, std::memory_order_relaxed);
  }

  ~Session() {
    if (cancel_) cancel_();
    EndShedding();
    server_->upgrades_->open.fetch_sub(1, std::memory_order_relaxed);
    server_->Unregister(this);
  }

  void Start() { ReadNext(); }

  // Since when the connection has been waiting for the first byte of a request, in
  // Clock ticks; 0 while it is not.
  Clock::rep idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  // Claims the connection for shedding if it is still idle since `since` (any thread); it
  // then counts as shedding until it is gone or turns out busy after all.
  bool ClaimIdle(Clock::rep since) {
    if (since == 0 || !idle_since_.compare_exchange_strong(since, 0, std::memory_order_relaxed)) {
      return false;
    }
    shed_pending_.store(true, std::memory_order_relaxed);
    server_->upgrades_->shedding.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Closes the connection if it still waits for a request (on the strand).
  void ShedIfIdle() {
    if (state_ == State::kIdle || TakeWorkerIdle()) return Close();
    // A worker that has just written its answer marks the connection idle a moment
    // before it hands it over: look again once it has.
    if (finish_.load(std::memory_order_acquire) == kFinishWriting) {
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->ShedIfIdle(); });
      return;
    }
    EndShedding();
  }

  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

  // The server is stopping: finish the request in progress, if any, then close.
  void Drain() {
    draining_ = true;
    if (state_ == State::kIdle) return Close();
    // A worker that has not finished yet now leaves the answer to the strand, which
    // closes after it; one that already went idle is closed here.
    if (finish_.exchange(kFinishNone, std::memory_order_acq_rel) == kFinishIdle) {
      state_ = State::kIdle;
      Close();
    }
  }

  // The grace period is over.
  void Abort() { Close(); }

 private:
  enum class State { kIdle, kReading, kHandling, kWriting, kClosing, kClosed };

  void EndShedding() {
    if (shed_pending_.exchange(false, std::memory_order_relaxed)) {
      server_->upgrades_->shedding.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  void ReadNext() {
    state_ = State::kIdle;
    if (draining_) return Close();
    reader_.Begin(server_->options_.max_header_bytes, server_->options_.max_body_bytes);
    ArmHeadTimer();
    if (buffer_.size() > 0) return ReadHead();
    WaitingSince(Clock::now());
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](const beast::error_code& ec) {
                                  if (ec) return self->Close();
                                  self->ReadHead();
                                });
  }

  // The connection waits for its next request from `now` on, with no more than a small
  // buffer.
  void WaitingSince(Clock::time_point now) {
    if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    idle_since_.store(std::max<Clock::rep>(1, now.time_since_epoch().count()),
                      std::memory_order_relaxed);
  }

  void ReadHead() {
    idle_since_.store(0, std::memory_order_relaxed);
    if (state_ == State::kClosed) return;
    state_ = State::kReading;
    read_start_ = Clock::now();
    bhttp::async_read_header(
        stream_, buffer_, reader_.parser(),
        [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnHead(ec); });
  }

  // The whole head, including the wait for its first byte, must arrive within
  // header_timeout. One timer covers both the socket-level wait and the head read; it
  // holds the session only weakly, so a pending deadline never delays its end.
  void ArmHeadTimer() {
    ++read_generation_;
    head_timed_out_ = false;
    Clock::duration timeout = server_->options_.header_timeout;
    if (timeout <= Clock::duration::zero()) return;
    head_due_ = Clock::now() + timeout;
    WaitHeadTimer(head_due_);
  }

  void WaitHeadTimer(Clock::time_point at) {
    read_timer_.expires_at(at);
    read_timer_.async_wait(
        [weak = weak_from_this(), generation = read_generation_](const beast::error_code& ec) {
          auto self = weak.lock();
          if (ec || !self || generation != self->read_generation_) return;
          self->OnHeadTimer();
        });
  }

  // The head deadline. Armed at dispatch for a request a worker may finish itself, it
  // waits out the handler, then counts from when the worker went idle.
  void OnHeadTimer() {
    const Clock::time_point now = Clock::now();
    if (state_ == State::kHandling) {
      Clock::time_point due = now + server_->options_.header_timeout;  // still handling
      if (finish_.load(std::memory_order_acquire) == kFinishIdle) {
        due = worker_idle_since_ + server_->options_.header_timeout;
        head_due_ = due;
      }
      if (now < due) return WaitHeadTimer(due);
      if (!TakeWorkerIdle()) return WaitHeadTimer(now + server_->options_.header_timeout);
      head_timed_out_ = true;
      return Close();
    }
    if (now < head_due_) return WaitHeadTimer(head_due_);
    OnHeadTimeout();
  }

  // Stops the head or body deadline.
  void DisarmReadTimer() {
    ++read_generation_;
    body_timer_armed_ = false;
    read_timer_.cancel();
  }

  // The body must keep arriving: body_idle_timeout after the last byte (or the start)
  // the read is cancelled and answered 408. The same timer as the head's; it is set once
  // per body and, when it goes off early, set again for the time still left, instead of
  // being reset on every read.
  void ArmBodyTimer() {
    ++read_generation_;
    body_timed_out_ = false;
    body_timer_armed_ = true;
    body_progress_ = Clock::now();
    if (server_->options_.body_idle_timeout <= Clock::duration::zero()) return;
    WaitBodyTimer(body_progress_ + server_->options_.body_idle_timeout);
  }

  void WaitBodyTimer(Clock::time_point at) {
    read_timer_.expires_at(at);
    read_timer_.async_wait(
        [weak = weak_from_this(), generation = read_generation_](const beast::error_code& ec) {
          auto self = weak.lock();
          if (ec || !self || generation != self->read_generation_) return;
          self->OnBodyTimer();
        });
  }

  void OnBodyTimer() {
    Clock::time_point due = body_progress_ + server_->options_.body_idle_timeout;
    if (Clock::now() < due) return WaitBodyTimer(due);
    body_timed_out_ = true;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void OnHeadTimeout() {
    head_timed_out_ = true;
    // A head under way is answered 408 by OnHead once the read is cancelled; a connection
    // that sent nothing is simply closed.
    if (state_ != State::kReading) return Close();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void OnHead(const beast::error_code& ec) {
    DisarmReadTimer();
    if (ec && head_timed_out_) return WriteError(408, "408 Request Timeout");
    if (ec) return OnReadError(ec);
    if (!reader_.AcceptHead(remote_)) return WriteError(400, "400 Bad Request");
    if (!reader_.parser().is_done()) {
      if (AnswerFromHead()) return Dispatch(/*body_read=*/false);
      uint64_t declared = 0;
      if (!reader_.ReserveBody(&declared)) return RefuseBusy(declared);
      if (reader_.parser().version() >= 11 &&
          EqualsIgnoreCase(req_.headers.Get("Expect"), "100-continue")) {
        asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](const beast::error_code& ec, size_t) {
                            if (ec) return self->Close();
                            self->ReadBody();
                          });
        return;
      }
    }
    ReadBody();
  }

  bool AnswerFromHead() {
    const auto& pick = server_->options_.answer_from_head;
    if (!pick) return false;
    try {
      return pick(req_);
    } catch (...) {
      return false;
    }
  }

  // No room in the large-input budget for this body: 503 at once, nothing read.
  void RefuseBusy(uint64_t length) {
    log::Printf(
        "http: refused {} {} from {}: body of {} bytes, {} of {} bytes of large bodies in "
        "flight",
        req_.method, req_.raw_path, remote_, length, LargeInputBudget().used(),
        LargeInputBudget().limit());
    WriteError(503, kBusyText, {"Retry-After", "1"});
  }

  void ReadBody() {
    if (reader_.parser().is_done()) return Dispatch(/*body_read=*/true);
    // A body that came whole with its head (most requests) is parsed from the buffer
    // without waiting on the socket: it needs no deadline, and arming one would cost a
    // timer update per request.
    const boost::optional<uint64_t> left = reader_.parser().content_length_remaining();
    if (!left || *left > buffer_.size()) {
      ArmBodyTimer();
    } else {
      // Parsed here rather than by a read that would only find it in the buffer and post
      // its completion.
      beast::error_code ec;
      const size_t used = reader_.parser().put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != bhttp::error::need_more) return OnReadError(ec);
      if (reader_.parser().is_done()) return Dispatch(/*body_read=*/true);
    }
    ReadSomeBody();
  }

  void ReadSomeBody() {
    bhttp::async_read_some(
        stream_, buffer_, reader_.parser(),
        [self = shared_from_this()](const beast::error_code& ec, size_t) { self->OnBodyRead(ec); });
  }

  void OnBodyRead(const beast::error_code& ec) {
    if (!ec && !reader_.parser().is_done()) {
      if (!body_timer_armed_) {
        ArmBodyTimer();
      } else {
        body_progress_ = Clock::now();
      }
      return ReadSomeBody();
    }
    if (body_timer_armed_) DisarmReadTimer();
    if (ec && body_timed_out_) return OnBodyTimeout();
    if (ec) return OnReadError(ec);
    Dispatch(/*body_read=*/true);
  }

  void OnBodyTimeout() {
    log::Printf("http: body of {} {} from {} stalled after {} bytes: nothing received for {}s",
                req_.method, req_.raw_path, remote_, req_.body.size(),
                std::chrono::duration<double>(server_->options_.body_idle_timeout).count());
    WriteError(408, "408 Request Timeout");
  }

  void OnReadError(const beast::error_code& ec) {
    const RequestReader::Refusal refusal = reader_.ForReadError(ec);
    if (refusal.busy) {
      log::Printf(
          "http: refused {} {} from {}: chunked body past {} bytes, {} of {} bytes of "
          "large bodies in flight",
          req_.method, req_.raw_path, remote_, req_.body.size(), LargeInputBudget().used(),
          LargeInputBudget().limit());
      return WriteError(503, kBusyText, {"Retry-After", "1"});
    }
    if (refusal.status == 0) return Close();
    WriteError(refusal.status, refusal.text);
  }

  // Hands the request to the handler; `body_read` is false for one answered from its head,
  // whose connection closes after the answer.
  void Dispatch(bool body_read) {
    res_ = Response();
    req_.read_start = read_start_;
    req_.read_end = Clock::now();
    req_.context = Context::WithCancel(Context::Background(), &cancel_);
    keep_alive_ = body_read && reader_.parser().keep_alive();
    head_request_ = reader_.parser().verb() == bhttp::verb::head;
    http10_ = reader_.parser().version() < 11;

    state_ = State::kHandling;
    answer_built_ = worker_answered_ = worker_error_ = false;
    worker_written_ = 0;
    const Placement placement = Classify();
    if (placement == Placement::kInline) {
      CallHandler();
      return OnHandled();
    }
    // The task hands its reference on to the completion it posts, so the session is never
    // released on a worker thread (where its socket could outlive the io_context).
    server_->HandlerStarted();
    WorkPool& pool = placement == Placement::kLane && server_->options_.lane != nullptr
                         ? *server_->options_.lane
                         : server_->pool_;
    // With nothing pipelined behind the request, the peer watch below is armed; the
    // worker may then write a keep-alive answer itself and leave that watch as the wait
    // for the next request (FinishOnWorker), and the head timer is armed now instead.
    const bool watch = buffer_.size() == 0;
    finish_.store(watch ? kFinishWatching : kFinishNone, std::memory_order_relaxed);
    dispatch_timer_ = watch;
    if (watch) ArmHeadTimer();
    if (!pool.Submit([self = shared_from_this()]() mutable {
          Session* session = self.get();
          session->RunHandler(std::move(self));
        })) {
      finish_.store(kFinishNone, std::memory_order_relaxed);
      DisarmReadTimer();
      server_->HandlerFinished();
      return WriteError(503, "503 Service Unavailable");
    }
    if (watch) WatchPeer();
  }

  Placement Classify() {
    const auto& classify = server_->options_.classify;
    if (!classify) return Placement::kPool;
    try {
      return classify(req_);
    } catch (...) {
      req_.attachment.reset();
      return Placement::kPool;
    }
  }

  // The handler call; what it throws becomes a 500. The request's log entries go out
  // together when it returns, before the answer.
  void CallHandler() {
    log::Batch log_batch;
    try {
      server_->handler_(req_, res_);
    } catch (const std::exception& e) {
      Fail(e.what());
    } catch (...) {
      Fail("non-standard exception");
    }
  }

  // Runs on the work pool; `self` keeps the session alive until OnHandled, or, when the
  // worker finished the request itself, until the pending peer watch takes over.
  void RunHandler(std::shared_ptr<Session> self) {
    CallHandler();
    Server::Impl* server = server_;  // the session may be gone once the completion is posted
    if (FinishOnWorker()) {
      self.reset();  // the watch holds the session; released before the server may stop
    } else {
      asio::post(stream_.get_executor(), [self = std::move(self)] { self->OnHandled(); });
    }
    server->HandlerFinished();
  }

  // On the worker, after the handler: writes a keep-alive answer straight to the socket
  // (non-blocking) and, when it went out whole and nothing happened on the strand
  // meanwhile, leaves the connection idle with the peer watch as its wait for the next
  // request. That spares the hand-back to the I/O thread, its wake-up and a new readiness
  // wait. Anything else (an upgrade, a closing answer, a watch that fired, a drain, a
  // partial write) goes back to the strand, which carries on from where this stopped.
  bool FinishOnWorker() {
    if (res_.upgrade || !keep_alive_ || server_->stopping_.load(std::memory_order_acquire)) {
      return false;
    }
    uint8_t expected = kFinishWatching;
    if (!finish_.compare_exchange_strong(expected, kFinishWriting, std::memory_order_acq_rel)) {
      return false;
    }
    BuildAnswer(/*close=*/false);
    answer_built_ = true;
    if (close_after_write_) {  // the handler asked to close: the strand writes and lingers
      finish_.store(kFinishNone, std::memory_order_release);
      return false;
    }
    size_t written = 0;
    const bool whole = SendNow(&written);
    worker_written_ = written;
    if (!whole) {
      finish_.store(kFinishNone, std::memory_order_release);
      return false;  // the strand writes the rest, or closes on an error
    }
    worker_answered_ = true;
    EndRequest(written);
    reader_.Begin(server_->options_.max_header_bytes, server_->options_.max_body_bytes);
    worker_idle_since_ = Clock::now();
    WaitingSince(worker_idle_since_);
    expected = kFinishWriting;
    if (finish_.compare_exchange_strong(expected, kFinishIdle, std::memory_order_acq_rel)) {
      return true;
    }
    idle_since_.store(0, std::memory_order_relaxed);
    return false;  // the watch fired or the server drains: the strand takes it from here
  }

  // Writes head_ and body_ without blocking; true when all of it went. `written` gets the
  // bytes sent; false with worker_error_ set on a socket error (EAGAIN is none).
  bool SendNow(size_t* written) {
    const size_t total = head_.size() + body_.size();
    std::lock_guard<std::mutex> lock(socket_mu_);
    if (socket_closed_) {
      worker_error_ = true;
      return false;
    }
    const int fd = stream_.socket().native_handle();
    while (*written < total) {
      iovec iov[2];
      int count = 0;
      size_t skip = *written;
      for (const std::string* part : {&head_, &body_}) {
        if (skip >= part->size()) {
          skip -= part->size();
          continue;
        }
        iov[count].iov_base = const_cast<char*>(part->data() + skip);
        iov[count].iov_len = part->size() - skip;
        ++count;
        skip = 0;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = count;
      const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        *written += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      worker_error_ = true;
      return false;
    }
    return true;
  }

  void Fail(std::string_view what) {
    log::Printf("http: handler for {} {} from {} failed: {}", req_.method, req_.raw_path, remote_,
                what);
    res_ = Response();
    res_.status = 500;
    res_.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res_.headers.Set("X-Content-Type-Options", "nosniff");
    res_.body = "Internal Server Error\n";
  }

  // While the handler runs nothing is read, so a client that goes away would go
  // unnoticed; a peeking receive tells an orderly close (or a reset) from pipelined bytes,
  // which stay in the socket for the next read. A receive rather than a readiness wait:
  // asio re-arms the socket's epoll registration for every wait (a system call per
  // request), while a receive tries the socket first and then queues on the registration.
  void WatchPeer() {
    watching_ = true;
    uint64_t generation = ++watch_generation_;
    stream_.socket().async_receive(
        asio::buffer(&peek_byte_, 1), tcp::socket::message_peek,
        [self = shared_from_this(), generation](const beast::error_code& ec, size_t n) {
          self->OnPeerReadable(ec, n, generation);
        });
  }

  void OnPeerReadable(const beast::error_code& ec, size_t n, uint64_t generation) {
    if (generation != watch_generation_ || state_ != State::kHandling) return;
    watching_ = false;
    // A worker that already finished left this watch as the wait for the next request;
    // one still at work learns from the exchange that it must hand back to the strand.
    if (finish_.exchange(kFinishNone, std::memory_order_acq_rel) == kFinishIdle) {
      return OnNextRequest(ec, n);
    }
    if (ec == asio::error::operation_aborted) return;
    if (!ec && n > 0) return;  // the next request is already on its way
    peer_gone_ = true;         // end of stream or a socket error
    if (cancel_) cancel_();
  }

  // The worker answered the last request and went idle; its watch has fired.
  void OnNextRequest(const beast::error_code& ec, size_t n) {
    state_ = State::kIdle;
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
    if (ec || n == 0) return Close();
    head_due_ = worker_idle_since_ + server_->options_.header_timeout;
    ReadHead();
  }

  // Takes a connection that a worker left idle back to the strand; false if there is none.
  bool TakeWorkerIdle() {
    uint8_t idle = kFinishIdle;
    if (!finish_.compare_exchange_strong(idle, kFinishNone, std::memory_order_acq_rel)) {
      return false;
    }
    state_ = State::kIdle;
    return true;
  }

  void OnHandled() {
    // The worker is done with the request. The head timer armed at dispatch for its
    // finish stops: a write has no deadline.
    finish_.store(kFinishNone, std::memory_order_relaxed);
    if (dispatch_timer_) DisarmReadTimer();
    dispatch_timer_ = false;
    ++watch_generation_;
    if (watching_) {
      watching_ = false;
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    }
    if (state_ == State::kClosed) return;
    if (worker_answered_) return peer_gone_ ? Close() : AfterWrite(beast::error_code{});
    if (worker_error_) return Close();
    if (res_.upgrade) return HandOver();
    if (!answer_built_) return WriteResponse();
    if (draining_ || peer_gone_) close_after_write_ = true;
    Write(worker_written_);
  }

  void HandOver() {
    auto upgrade = std::move(res_.upgrade);
    BeastRequest request;
    try {
      request = ToBeast(req_, reader_.parser().version());
    } catch (const std::exception& e) {  // a field too large for Beast's message type
      log::Printf("http: cannot upgrade connection from {}: {}", remote_, e.what());
      return Close();
    }
    state_ = State::kClosed;  // no longer ours
    reader_.Release();
    auto upgrades = server_->upgrades_;
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(upgrades->mu);
      ++upgrades->live;
      id = ++upgrades->next_id;
      upgrades->cancels.emplace(id, cancel_);
    }
    upgrades->open.fetch_add(1, std::memory_order_relaxed);
    auto release = [cancel = std::move(cancel_), upgrades, id] {
      if (cancel) cancel();
      upgrades->open.fetch_sub(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> lock(upgrades->mu);
      --upgrades->live;
      upgrades->cancels.erase(id);
      upgrades->sheds.erase(id);
      if (upgrades->shedding_ids.erase(id) > 0) {
        upgrades->shedding.fetch_sub(1, std::memory_order_relaxed);
      }
      upgrades->cv.notify_all();
    };
    auto connection = std::make_unique<UpgradedConnection>(
        std::move(stream_), std::move(request), std::move(buffer_), req_.context,
        std::move(release), server_->shutdown_ctx_, remote_);
    connection->request_id = RequestIdFor(req_.headers);
    connection->read_start = read_start_;
    connection->set_shed = [upgrades, id](std::function<bool()> shed) {
      if (!shed) return;
      std::lock_guard<std::mutex> lock(upgrades->mu);
      if (upgrades->cancels.contains(id)) upgrades->sheds[id] = std::move(shed);
    };
    {
      std::lock_guard<std::mutex> lock(upgrades->mu);
      ++upgrades->holds;
    }
    connection->io_hold = std::shared_ptr<void>(nullptr, [upgrades](void*) {
      std::lock_guard<std::mutex> lock(upgrades->mu);
      --upgrades->holds;
      upgrades->cv.notify_all();
    });
    cancel_ = nullptr;
    req_ = Request();
    res_ = Response();
    try {
      upgrade(std::move(connection));
    } catch (const std::exception& e) {
      log::Printf("http: upgrade of connection from {} failed: {}", remote_, e.what());
    } catch (...) {
      log::Printf("http: upgrade of connection from {} failed", remote_);
    }
  }

  void WriteResponse() {
    BuildAnswer(!keep_alive_ || draining_ || peer_gone_);
    Write(0);
  }

  // The head and body of res_'s answer into head_ and body_; `close` asks for a closing
  // one (the handler can ask for it too). Sets close_after_write_.
  void BuildAnswer(bool close) {
    int status = res_.status;
    if (status < 100 || status > 999) {
      log::Printf("http: handler for {} {} set invalid status {}", req_.method, req_.raw_path,
                  status);
      Fail("invalid status");
      status = 500;
    }
    status_ = status;
    bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
    bool has_date = false;
    std::string_view handler_length;

    head_.clear();
    head_.append(http10_ ? "HTTP/1.0 " : "HTTP/1.1 ");
    head_.append(std::to_string(status));
    head_.push_back(' ');
    std::string_view reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
    if (bhttp::int_to_status(status) != bhttp::status::unknown) head_.append(reason);
    head_.append("\r\n");
    for (const auto& [name, value] : res_.headers.fields()) {
      if (!IsToken(name)) continue;
      if (EqualsIgnoreCase(name, "Content-Length")) {
        handler_length = value;
        continue;
      }
      if (EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
      if (EqualsIgnoreCase(name, "Connection")) {
        if (EqualsIgnoreCase(value, "close")) close = true;
        continue;
      }
      if (EqualsIgnoreCase(name, "Date")) has_date = true;
      head_.append(name);
      head_.append(": ");
      AppendFieldValue(head_, value);
      head_.append("\r\n");
    }
    if (!has_date) {
      head_.append("Date: ");
      head_.append(HttpDate());
      head_.append("\r\n");
    }
    if (!no_body) {
      head_.append("Content-Length: ");
      // A HEAD answer may announce the length of the body a GET would get.
      if (head_request_ && res_.body.empty() && !handler_length.empty() &&
          IsToken(handler_length)) {
        head_.append(handler_length);
      } else {
        head_.append(std::to_string(res_.body.size()));
      }
      head_.append("\r\n");
    }
    if (close) {
      head_.append("Connection: close\r\n");
    } else if (http10_) {
      head_.append("Connection: keep-alive\r\n");
    }
    head_.append("\r\n");
    if (no_body || head_request_) {
      body_.clear();
    } else {
      body_ = std::move(res_.body);
    }
    close_after_write_ = close;
  }

  // Answers a request the server refuses itself, and closes the connection. What was read
  // of the body is let go at once.
  void WriteError(int status, std::string_view text,
                  std::pair<std::string_view, std::string_view> extra = {}) {
    std::string().swap(req_.body);
    reader_.Release();
    res_ = Response();
    res_.status = status;
    res_.headers.Set("Content-Type", "text/plain; charset=utf-8");
    if (!extra.first.empty()) res_.headers.Set(extra.first, extra.second);
    res_.headers.Set("Connection", "close");
    res_.body.assign(text);
    keep_alive_ = false;
    head_request_ = false;
    http10_ = reader_.got_some() && reader_.parser().version() < 11;
    WriteResponse();
  }

  // Writes head_ and body_ from byte `skip` on (what a worker already sent).
  void Write(size_t skip) {
    state_ = State::kWriting;
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::buffer(body_)};
    for (size_t left = skip; auto& b : buffers) {
      const size_t drop = std::min(left, b.size());
      b += drop;
      left -= drop;
    }
    asio::async_write(
        stream_, buffers,
        [self = shared_from_this(), sent = skip](const beast::error_code& ec, size_t n) {
          self->OnWritten(ec, n + sent);
        });
  }

  void OnWritten(const beast::error_code& ec, size_t written) {
    EndRequest(written);
    AfterWrite(ec);
  }

  // The answer's `written` bytes are out: its access entry, then the request and the
  // answer are let go.
  void EndRequest(size_t written) {
    if (AccessLogEnabled()) LogAccess(written);
    req_ = Request();
    res_ = Response();
    std::string().swap(body_);
    reader_.Release();
  }

  void AfterWrite(const beast::error_code& ec) {
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
    if (state_ == State::kClosed) return;
    if (ec) return Close();
    if (close_after_write_) return Linger();
    ReadNext();
  }

  // The access entry of the request just answered; `written` bytes of head and body went
  // out. A connection that never delivered a request line gets none.
  void LogAccess(size_t written) {
    std::string_view method = req_.method, path = req_.raw_path;
    if (method.empty() && !RecoverRequestLine(method, path)) return;
    if (path.empty()) path = TargetPath(req_.target);
    const size_t body = written > head_.size() ? written - head_.size() : 0;
    const std::string id = RequestIdFor(req_.headers);
    log::Print(FormatAccess({.method = method,
                             .path = path,
                             .status = status_,
                             .body_bytes = body,
                             .elapsed = Clock::now() - read_start_,
                             .peer = remote_,
                             .id = id}));
  }

  // The parser reads the request line only once the whole head is there, so a head that
  // was too large, incomplete at its deadline or malformed leaves none: then the method
  // and the target (its path, for the entry) come from the first line of the bytes read,
  // when that line is complete and has the form "METHOD target HTTP/...".
  bool RecoverRequestLine(std::string_view& method, std::string_view& path) const {
    const auto data = buffer_.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string_view::npos || last == first || !IsToken(line.substr(0, first)) ||
        !line.substr(last + 1).starts_with("HTTP/")) {
      return false;
    }
    method = line.substr(0, first);
    path = TargetPath(line.substr(first + 1, last - first - 1));
    return !path.empty();
  }

  void Linger() {
    state_ = State::kClosing;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    lingered_ = 0;
    buffer_.clear();
    LingerRead();
  }

  void LingerRead() {
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](const beast::error_code& ec, size_t n) {
                              self->lingered_ += n;
                              if (ec || self->lingered_ >= kLingerBytes) return self->Close();
                              self->LingerRead();
                            });
  }

  void Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    idle_since_.store(0, std::memory_order_relaxed);
    beast::error_code ignored;
    {
      // A worker may be writing an answer on the descriptor (SendNow).
      std::lock_guard<std::mutex> lock(socket_mu_);
      socket_closed_ = true;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.socket().close(ignored);
    }
    if (cancel_) cancel_();
  }

  Server::Impl* const server_;
  beast::tcp_stream stream_;
  const std::string remote_;
  beast::flat_buffer buffer_;
  State state_ = State::kIdle;
  bool draining_ = false;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool http10_ = false;
  bool close_after_write_ = false;
  bool peer_gone_ = false;
  bool watching_ = false;
  char peek_byte_ = 0;
  uint64_t watch_generation_ = 0;
  size_t lingered_ = 0;
  Clock::time_point read_start_;
  int status_ = 0;  // of the answer being written
  // The deadline of the head, then of the body's next byte.
  asio::steady_timer read_timer_{stream_.get_executor()};
  uint64_t read_generation_ = 0;
  Clock::time_point head_due_;  // when the head deadline is up
  bool head_timed_out_ = false;
  bool body_timed_out_ = false;
  bool body_timer_armed_ = false;    // the read timer is the body's deadline
  Clock::time_point body_progress_;  // when the body last received bytes
  std::atomic<Clock::rep> idle_since_{0};
  std::atomic<bool> shed_pending_{false};
  std::function<void()> cancel_;  // the current request's context
  // Who finishes a request handed to a worker (FinishOnWorker): kFinishWatching while the
  // peer watch is armed and the worker may still write the answer itself, kFinishWriting
  // while it does, kFinishIdle once it has and the watch waits for the next request;
  // kFinishNone when the strand finishes it.
  static constexpr uint8_t kFinishNone = 0, kFinishWatching = 1, kFinishWriting = 2,
                           kFinishIdle = 3;
  std::atomic<uint8_t> finish_{kFinishNone};
  bool dispatch_timer_ = false;  // the head timer was armed at dispatch
  // Written by the worker before it hands back (posted, or through finish_).
  bool answer_built_ = false;     // head_ and body_ hold the answer
  bool worker_answered_ = false;  // the answer went out whole
  bool worker_error_ = false;     // the socket failed under the worker's write
  size_t worker_written_ = 0;     // bytes of the answer the worker sent
  Clock::time_point worker_idle_since_;
  std::mutex socket_mu_;  // the descriptor's close against a worker's write
  bool socket_closed_ = false;
  Request req_;
  RequestReader reader_{req_};  // reads req_
  Response res_;
  std::string head_;
  std::string body_;
};

Err Server::Impl::Listen(std::string_view port_text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (listen_called_) return Error("listen tcp: server already listening");
    listen_called_ = true;
  }
  auto port = ParsePort(port_text);
  if (port.error) return port.error;
  std::string address = ":" + std::string(port_text);
  auto failed = [&](std::string_view step, const beast::error_code& ec) {
    return Error("listen tcp " + address + ": " + std::string(step) + ": " + SystemText(ec));
  };

  acceptor_.emplace(asio::make_strand(*iocs_[0]));
  beast::error_code ec;
  // Dual-stack first, so that one socket takes both IPv6 and IPv4 clients.
  acceptor_->open(tcp::v6(), ec);
  tcp::endpoint endpoint(asio::ip::address_v6::any(), *port.value);
  if (!ec) acceptor_->set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (ec == asio::error::address_family_not_supported ||
      ec == boost::system::errc::address_not_available || ec == asio::error::invalid_argument) {
    beast::error_code ignored;
    acceptor_->close(ignored);
    ec = {};
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), *port.value);
    acceptor_->open(tcp::v4(), ec);
    if (ec) return failed("socket", ec);
    acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(endpoint, ec);
  }
  if (ec) return failed("bind", ec);
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen", ec);
  port_ = acceptor_->local_endpoint(ec).port();

  RefreshLimits();

  {
    std::lock_guard<std::mutex> lock(mu_);
    listening_ = true;
  }
  backoff_.emplace(acceptor_->get_executor());
  for (auto& ioc : iocs_) work_.emplace_back(ioc->get_executor());
  asio::dispatch(acceptor_->get_executor(), [this] { Accept(); });
  for (size_t i = 0; i < options_.io_threads; ++i) {
    threads_.emplace_back([this, i] { RunIo(*iocs_[i]); });
  }
  return std::nullopt;
}

void Server::Impl::RunIo(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      log::Printf("http: unexpected failure on an I/O thread: {}", e.what());
    } catch (...) {
      log::Print("http: unexpected failure on an I/O thread");
    }
  }
}

void Server::Impl::Accept() {
  acceptor_->async_accept(
      asio::make_strand(*iocs_[next_ioc_++ % iocs_.size()]),
      [this](const beast::error_code& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void Server::Impl::OnAccept(const beast::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // Out of descriptors or memory, or a connection reset before it was accepted: the
    // connection waits in the backlog while an idle one is shed, and the accept is tried
    // again a little later instead of at once (the listener stays readable, so an
    // immediate retry would spin). One line per run of failures.
    if (!accept_failing_) {
      accept_failing_ = true;
      log::Printf("http: accept error: {}; retrying in {}ms", SystemText(ec),
                  std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptRetry).count());
    }
    if (upgrades_->shedding.load(std::memory_order_relaxed) < max_shedding_) ShedIdle();
    backoff_->expires_after(kAcceptRetry);
    backoff_->async_wait([this](const beast::error_code& ec) {
      if (!ec && acceptor_->is_open()) Accept();
    });
    return;
  }
  accept_failing_ = false;
  switch (RoomFor(socket.native_handle())) {
    case Room::kFree:
      crowded_ = false;
      break;
    case Room::kShed:
      LogCrowded(socket.native_handle());
      if (ShedIdle()) break;
      [[fallthrough]];
    case Room::kRefuse: {
      LogCrowded(socket.native_handle());
      beast::error_code ignored;
      socket.close(ignored);
      return Accept();
    }
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::string remote = FormatEndpoint(socket.remote_endpoint(ignored));
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stop_started_) {
      session = std::make_shared<Session>(this, std::move(socket), std::move(remote));
      sessions_.emplace(session.get(), session);
    }
  }
  // The socket was accepted onto its own strand; the session runs there.
  if (session) asio::post(session->Executor(), [session] { session->Start(); });
  Accept();
}

void Server::Impl::RefreshLimits() {
  connection_limit_ = options_.max_connections;
  descriptor_limit_ = descriptor_floor_ = 0;
  rlimit nofile{};
  if (options_.keep_descriptor_reserve && ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 &&
      nofile.rlim_cur != RLIM_INFINITY) {
    const uint64_t soft = nofile.rlim_cur;
    const uint64_t reserve = DescriptorReserve(soft);
    descriptor_limit_ = soft > reserve ? soft - reserve : 1;
    descriptor_floor_ = soft > reserve / 2 ? soft - reserve / 2 : 1;
    if (connection_limit_ == 0 || connection_limit_ > descriptor_limit_) {
      connection_limit_ = static_cast<size_t>(descriptor_limit_);
    }
  }
  max_shedding_ = std::max(kMinShedding, connection_limit_ / 16);
}

Server::Impl::Room Server::Impl::RoomFor(int fd) {
  RefreshLimits();  // the limit may have been changed meanwhile (prlimit)
  // The connection count is this server's, less those already closing after a shed. The
  // descriptor number is the lowest one free (the kernel hands those out first), so every
  // descriptor below it is open, whoever holds it; the ones of shed connections stay
  // taken until they have closed, which the floor allows for.
  const size_t shedding = upgrades_->shedding.load(std::memory_order_relaxed);
  const size_t open = upgrades_->open.load(std::memory_order_relaxed);
  const size_t staying = open > shedding ? open - shedding : 0;
  const uint64_t descriptor = fd >= 0 ? static_cast<uint64_t>(fd) : 0;
  const bool by_count = connection_limit_ > 0 && staying >= connection_limit_;
  const bool by_descriptor = descriptor_limit_ > 0 && descriptor >= descriptor_limit_;
  if (!by_count && !by_descriptor) return Room::kFree;
  if (descriptor_floor_ > 0 && descriptor >= descriptor_floor_) return Room::kRefuse;
  return shedding < max_shedding_ ? Room::kShed : Room::kRefuse;
}

void Server::Impl::LogCrowded(int fd) {
  if (crowded_) return;
  crowded_ = true;
  std::string descriptors =
      descriptor_limit_ == 0
          ? std::string()
          : fmt::format("; newest descriptor {}, reserve kept from {}", fd, descriptor_limit_);
  log::Printf(
      "http: connection limit reached ({} connections open, limit {}{}): closing idle "
      "connections, refusing new ones while none is idle",
      upgrades_->open.load(std::memory_order_relaxed), connection_limit_, descriptors);
}

bool Server::Impl::ShedIdle() { return ShedIdleUpgraded() || ShedIdleSession(); }

bool Server::Impl::ShedIdleUpgraded() {
  for (;;) {
    std::function<bool()> shed;
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(upgrades_->mu);
      if (upgrades_->sheds.empty()) return false;
      auto oldest = upgrades_->sheds.begin();
      id = oldest->first;
      shed = std::move(oldest->second);
      upgrades_->sheds.erase(oldest);
    }
    // Outside the lock: a connection that closes at once ends up in its release, which
    // takes the lock.
    bool closing = false;
    try {
      closing = shed && shed();
    } catch (...) {
    }
    if (!closing) continue;
    std::lock_guard<std::mutex> lock(upgrades_->mu);
    // Counted until its release, unless that has already run.
    if (upgrades_->cancels.contains(id) && upgrades_->shedding_ids.insert(id).second) {
      upgrades_->shedding.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }
}

bool Server::Impl::ShedIdleSession() {
  std::shared_ptr<Session> oldest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Session* pick = nullptr;
    Clock::rep pick_since = 0;
    const Clock::rep latest = (Clock::now() - kMinIdleToShed).time_since_epoch().count();
    for (auto& [raw, weak] : sessions_) {
      Clock::rep since = raw->idle_since();
      if (since != 0 && since <= latest && (pick == nullptr || since < pick_since)) {
        pick = raw;
        pick_since = since;
      }
    }
    if (pick == nullptr || !pick->ClaimIdle(pick_since)) return false;
    oldest = sessions_[pick].lock();
  }
  if (!oldest) return false;
  asio::post(oldest->Executor(), [oldest] { oldest->ShedIfIdle(); });
  return true;
}

void Server::Impl::ForEachSession(void (Session::*fn)()) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard<std::mutex> lock(mu_);
    live.reserve(sessions_.size());
    for (auto& [raw, weak] : sessions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) {
    asio::post(s->Executor(), [s, fn] { (s.get()->*fn)(); });
  }
}

void Server::Impl::Stop(Clock::duration grace) {
  Clock::time_point deadline = Clock::now() + grace;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (stop_started_) {
      cv_.wait(lock, [this] { return stopped_; });
      return;
    }
    stop_started_ = true;
    if (!listening_) {
      stopped_ = true;
      cv_.notify_all();
      return;
    }
  }
  stopping_.store(true, std::memory_order_release);
  shutdown_cancel_();
  asio::post(acceptor_->get_executor(), [this] {
    beast::error_code ignored;
    acceptor_->close(ignored);
    backoff_->cancel();
  });
  ForEachSession(&Session::Drain);
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [this] { return sessions_.empty(); });
  }
  ForEachSession(&Session::Abort);
  {
    // A session ends only once its handler call has returned, so this also waits for
    // handlers that outlive the grace period.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return sessions_.empty() && handlers_running_.load() == 0; });
  }
  {
    // Upgraded connections were told to close when the stop began; give them what is left
    // of the grace period to finish. Those still open then have their request contexts
    // cancelled (which ends their operations) and a moment to close.
    std::unique_lock<std::mutex> lock(upgrades_->mu);
    auto gone = [this] { return upgrades_->live == 0 && upgrades_->holds == 0; };
    if (!upgrades_->cv.wait_until(lock, deadline, gone)) {
      std::vector<std::function<void()>> cancels;
      for (auto& [id, cancel] : upgrades_->cancels) cancels.push_back(cancel);
      lock.unlock();
      for (auto& cancel : cancels) {
        if (cancel) cancel();
      }
      lock.lock();
      upgrades_->cv.wait_for(lock, std::chrono::seconds(2), gone);
    }
  }
  work_.clear();
  for (auto& ioc : iocs_) ioc->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

Server::Server(Handler handler, WorkPool& pool, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), pool, options)) {}

Server::~Server() { impl_->Stop(Clock::duration::zero()); }

Err Server::Listen(std::string_view port) { return impl_->Listen(port); }

uint16_t Server::port() const { return impl_->port(); }

void Server::Stop(Clock::duration grace) { impl_->Stop(grace); }

}  // namespace att::http
