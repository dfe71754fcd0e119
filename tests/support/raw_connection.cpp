/*
 * Drives one non-blocking loopback TCP socket with poll and absolute deadlines, and parses HTTP
 * responses from it. Bytes received beyond what a call needs stay in buffer_, and the next read
 * has to start there or the stream gets out of order. Fill adds to that buffer from the socket,
 * ReadResponse consumes it, and Read and RoundTrip wrap ReadResponse. The Io results tell a
 * time-out from a closed connection, which also stands for socket errors.
 */
#include "tests/support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace att::e2e {
namespace {

using Clock = RawConnection::Clock;
using Deadline = RawConnection::Deadline;

// The cap keeps the value within poll's int argument. Less than a millisecond left rounds down to
// 0, which makes poll return at once.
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
    // Even past the deadline poll runs once with 0, so an event that is already there still
    // counts. With 2500 ms left the slices are 1000, 1000 and about 500 ms.
    const int ms = MillisLeft(deadline);
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return p.revents;
    // An interrupted poll goes on to the deadline check and tries again. Other failures are
    // reported as POLLERR, because 0 would read as a time-out.
    if (n < 0 && errno != EINTR) return POLLERR;
    if (ms == 0 || Clock::now() >= deadline) return 0;
  }
}

// The status, version and header fields of a head (without its blank line).
void ParseHead(std::string_view head, HttpResponse* r) {
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  r->version = std::string(status_line.substr(0, status_line.find(' ')));
  // In "HTTP/1.1 200 OK" the code takes offsets 9 to 11, so the line needs 12 characters; with
  // fewer the status stays 0.
  if (status_line.size() >= 12) {
    std::from_chars(status_line.data() + 9, status_line.data() + 12, r->status);
  }
  while (eol != std::string_view::npos) {
    const size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, eol == std::string_view::npos ? head.npos : eol - start);
    const size_t colon = line.find(':');
    // A line without a colon is skipped; eol has already moved on, so the loop still advances.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

}  // namespace

RawConnection::RawConnection(int port, std::chrono::milliseconds timeout)
    : RawConnection(Open(port, After(timeout))) {}

// Connects within the deadline. On failure it returns an unconnected object and puts the reason in
// *error if given. A source above 0 sets the low 24 bits of the local loopback address: 2 binds
// 127.0.0.2.
RawConnection RawConnection::Open(int port, Deadline deadline, int source, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return RawConnection();
  };
  // Non-blocking, so that connect, send and recv return at once and waiting happens only in
  // PollUntil, under the deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // c owns the descriptor from here, so each early return below closes it.
  RawConnection c(Adopt{}, fd);
  if (source > 0) {
    // Leaves the choice of source port to connect, when the destination is known; a plain bind to
    // port 0 would reserve an ephemeral port right away.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(source & 0xFFFFFF));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      return fail(std::strerror(errno));
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno));
    if (PollUntil(fd, POLLOUT, deadline) == 0) return fail("connect timed out");
    // Poll only tells that the connect has ended; SO_ERROR tells whether it succeeded.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return fail(std::strerror(so_error));
  }
  return c;
}

RawConnection::~RawConnection() { Close(); }

// Takes the descriptor and leaves -1 behind, so that just one of the two objects closes it.
RawConnection::RawConnection(RawConnection&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      reset_on_close_(o.reset_on_close_),
      buffer_(std::move(o.buffer_)) {}

RawConnection& RawConnection::operator=(RawConnection&& o) noexcept {
  // Without this check a self-move would close the very connection it is meant to keep.
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    reset_on_close_ = o.reset_on_close_;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

// May be called repeatedly, since fd_ becomes -1. Bytes already in buffer_ survive and can still
// be taken.
void RawConnection::Close() {
  if (fd_ < 0) return;
  if (reset_on_close_) {
    // Linger switched on with zero seconds makes close reset the connection and discard unsent
    // data.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd_);
  fd_ = -1;
}

// The peer sees the end of the stream, while its answer can still be read.
void RawConnection::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Sends what the kernel takes in one call and cuts it off the front of *data, so the caller can go
// on with the rest. *data must not be empty: send would return 0, which counts as kClosed.
RawConnection::Io RawConnection::SendSome(std::string_view* data, Deadline deadline) {
  if (fd_ < 0) return Io::kClosed;
  while (true) {
    // MSG_NOSIGNAL makes a write to a closed peer an error; the default SIGPIPE would end the test
    // process.
    const ssize_t n = ::send(fd_, data->data(), data->size(), MSG_NOSIGNAL);
    if (n > 0) {
      data->remove_prefix(static_cast<size_t>(n));
      return Io::kOk;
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
}

RawConnection::Io RawConnection::SendAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const Io io = SendSome(&data, deadline);
    if (io != Io::kOk) return io;
  }
  return Io::kOk;
}

bool RawConnection::Send(std::string_view data, std::chrono::milliseconds timeout) {
  return SendAll(data, After(timeout)) == Io::kOk;
}

// Unlike SendAll, polls for input before each send and stops with kSpoke once the peer sends,
// closes or fails. *sent is added to and not reset, so the caller has to initialise it.
RawConnection::Io RawConnection::SendWatching(std::string_view data, Deadline deadline,
                                              size_t* sent) {
  if (fd_ < 0) return Io::kClosed;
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

// Appends up to max bytes to *out directly from the socket, bypassing buffer_, so callers deal
// with buffered bytes first.
RawConnection::Io RawConnection::ReadSocket(std::string* out, Deadline deadline, size_t max) {
  if (fd_ < 0) return Io::kClosed;
  while (true) {
    const size_t old = out->size();
    // Makes room for recv, then cuts back to what came: 10 bytes held, max 100 and 5 received give
    // sizes 10, 110, 15.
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

RawConnection::Io RawConnection::ReadSome(std::string* out, Deadline deadline, size_t max) {
  if (buffer_.empty()) return ReadSocket(out, deadline, max);
  out->append(buffer_);
  buffer_.clear();
  return Io::kOk;
}

// Makes buffer_ hold at least n bytes, often more, as a read takes up to 64 KiB. What came before
// a failure stays in the buffer.
RawConnection::Io RawConnection::Fill(size_t n, Deadline deadline) {
  while (buffer_.size() < n) {
    const Io io = ReadSocket(&buffer_, deadline, size_t{1} << 16);
    if (io != Io::kOk) return io;
  }
  return Io::kOk;
}

std::string RawConnection::TakeBuffered() { return std::exchange(buffer_, std::string()); }

bool RawConnection::WaitReadable(Deadline deadline) {
  if (!buffer_.empty()) return true;
  if (fd_ < 0) return false;
  // A hang-up or error counts as readable too, since a read would then return without waiting.
  return PollUntil(fd_, POLLIN, deadline) != 0;
}

std::string RawConnection::ReadBytes(size_t n, std::chrono::milliseconds timeout) {
  // The result is ignored: after a time-out or close the caller gets the shorter text that did
  // arrive.
  Fill(n, After(timeout));
  std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
  buffer_.erase(0, out.size());
  return out;
}

std::string RawConnection::ReadAll(std::chrono::milliseconds idle) {
  std::string out = TakeBuffered();
  // Each read gets a fresh deadline, so idle limits the silence between reads, not the total time.
  while (ReadSocket(&out, After(idle), size_t{1} << 16) == Io::kOk) {
  }
  return out;
}

bool RawConnection::WaitClosed(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const Deadline deadline = After(timeout);
  // Whatever the peer still sends is thrown away; only the end of the stream matters here, under
  // one deadline.
  buffer_.clear();
  std::string skipped;
  while (true) {
    skipped.clear();
    switch (ReadSocket(&skipped, deadline, size_t{1} << 16)) {
      case Io::kOk:
        continue;
      case Io::kClosed:
        return true;
      default:
        return false;
    }
  }
}

// Reads a head, then a body by the first rule that fits: none, chunked, Content-Length, or up to
// the end of the stream. kClosed and kTimeout mean that no usable head came, kPartial that the
// body broke off. Bytes after a delimited response stay buffered for the next call.
RawConnection::ReadEnd RawConnection::ReadResponse(HttpResponse* out, Deadline deadline,
                                                   const ReadOptions& options) {
  *out = HttpResponse();
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > options.max_head) return ReadEnd::kClosed;
    // One byte more than is held forces a socket read. The search then covers the whole buffer
    // again, so a blank line split across two reads is found.
    const Io io = Fill(buffer_.size() + 1, deadline);
    if (io == Io::kTimeout) return ReadEnd::kTimeout;
    if (io != Io::kOk) return ReadEnd::kClosed;
  }
  ParseHead(std::string_view(buffer_).substr(0, head_end), out);
  buffer_.erase(0, head_end + 4);
  const int status = out->status;
  // These have no body even if they carry a Content-Length, and waiting for one would run into the
  // deadline. A 1xx counts as a response of its own; the final one takes another call.
  if (options.head_request || (status >= 100 && status < 200) || status == 204 || status == 304) {
    return ReadEnd::kComplete;
  }
  // Bytes past keep_body are consumed but not stored, which keeps the stream in step.
  auto keep = [&](std::string_view bytes) {
    if (out->body.size() < options.keep_body) {
      out->body.append(bytes.substr(0, options.keep_body - out->body.size()));
    }
  };
  // Moves up to `n` body bytes from the buffer into the body (reading when it is empty);
  // how many it moved, 0 when the stream ended or the deadline passed.
  auto take = [&](uint64_t n) -> size_t {
    if (buffer_.empty() && Fill(1, deadline) != Io::kOk) return 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(n, buffer_.size()));
    keep(std::string_view(buffer_).substr(0, got));
    buffer_.erase(0, got);
    return got;
  };
  if (IEquals(out->Header("Transfer-Encoding"), "chunked")) {
    while (true) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (buffer_.size() > 4096 || Fill(buffer_.size() + 1, deadline) != Io::kOk) {
          return ReadEnd::kPartial;
        }
      }
      uint64_t size = 0;
      // The size is hexadecimal and parsing stops at the first other character: "1a;x=1" gives 26.
      std::from_chars(buffer_.data(), buffer_.data() + line_end, size, 16);
      buffer_.erase(0, line_end + 2);
      if (size == 0) {
        // The blank line that ends the chunked body (no trailers are sent to tests).
        if (Fill(2, deadline) == Io::kOk && buffer_.starts_with("\r\n")) buffer_.erase(0, 2);
        return ReadEnd::kComplete;
      }
      for (uint64_t left = size; left > 0;) {
        const size_t got = take(left);
        if (got == 0) return ReadEnd::kPartial;
        left -= got;
      }
      // The chunk's last two bytes may arrive later than its data, so wait for both before erasing
      // them.
      if (Fill(2, deadline) != Io::kOk) return ReadEnd::kPartial;
      buffer_.erase(0, 2);  // the chunk's CRLF
    }
  }
  if (out->HasHeader("Content-Length")) {
    const std::string text = out->Header("Content-Length");
    uint64_t length = 0;
    std::from_chars(text.data(), text.data() + text.size(), length);
    for (uint64_t left = length; left > 0;) {
      const size_t got = take(left);
      if (got == 0) return ReadEnd::kPartial;
      left -= got;
    }
    return ReadEnd::kComplete;
  }
  while (true) {  // delimited by the end of the stream
    // Body bytes that came along with the head are kept first; after that each round adds what
    // Fill read.
    keep(buffer_);
    buffer_.clear();
    const Io io = Fill(1, deadline);
    if (io == Io::kClosed) return ReadEnd::kComplete;
    if (io != Io::kOk) return ReadEnd::kPartial;
  }
}

std::optional<HttpResponse> RawConnection::Read(bool head_request,
                                                std::chrono::milliseconds timeout) {
  HttpResponse r;
  ReadOptions options;
  options.head_request = head_request;
  if (ReadResponse(&r, After(timeout), options) != ReadEnd::kComplete) return std::nullopt;
  return r;
}

std::optional<HttpResponse> RoundTrip(int port, std::string_view request, bool head_request,
                                      std::chrono::milliseconds timeout) {
  // Shared by all three steps: time spent connecting is no longer available for the response.
  const RawConnection::Deadline deadline = RawConnection::After(timeout);
  RawConnection c = RawConnection::Open(port, deadline);
  if (!c.ok()) return std::nullopt;
  // A server that closes early may still have answered: read either way.
  c.SendAll(request, deadline);
  HttpResponse r;
  RawConnection::ReadOptions options;
  options.head_request = head_request;
  if (c.ReadResponse(&r, deadline, options) != RawConnection::ReadEnd::kComplete) {
    return std::nullopt;
  }
  return r;
}

}  // namespace att::e2e
