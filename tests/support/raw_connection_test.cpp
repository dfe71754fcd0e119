// The raw connection's response reader against a peer that sends fixed bytes: framing by
// length, chunks and the close, the answers that never have a body, what stays buffered
// for the next read, and the deadlines.
#include "tests/support/raw_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace att::e2e {
namespace {

using namespace std::chrono_literals;

// Accepts one connection on a loopback port, sends `bytes` and then closes it (or, with
// `hold`, keeps it open until the peer goes away).
class CannedPeer {
 public:
  // Binds with port 0, so the kernel picks a free port, which is read back into port_. The socket
  // is already listening when the constructor returns, so a client can connect at once: the
  // handshake completes in the backlog even if the thread has not reached accept yet.
  CannedPeer(std::string bytes, bool hold) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread owns its copy of the bytes, since the constructor's argument is gone before the
    // sending ends. It also reads listen_fd_ through `this`, so the object has to outlive the
    // thread; the join in the destructor sees to that.
    thread_ = std::thread([this, bytes = std::move(bytes), hold] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // One send may take only part of a long body, so the view shrinks by what went out until
      // nothing is left. With empty bytes the loop is skipped and the peer stays silent.
      for (std::string_view left = bytes; !left.empty();) {
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error return;
        // without it SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<size_t>(n));
      }
      if (hold) {
        char sink[4096];
        // Discards what the client sends. recv gives 0 when the client closes and -1 on a reset,
        // and either one ends the hold.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
      }
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still blocked in accept, which then returns without a connection.
  // The descriptor is closed only after the join, so the thread never works on a closed or reused
  // number. With `hold`, the join waits for the client to close, so a test declares its connection
  // after the peer and thereby destroys it first.
  ~CannedPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One row of the framing table: the bytes on the wire, and what a single ReadResponse must make of
// them.
struct FramingCase {
  const char* name;
  std::string bytes;  // what the peer sends, then it closes unless `hold`
  bool hold;
  bool head_request;
  RawConnection::ReadEnd end;
  int status;
  std::string body;
  std::string left;  // what stays buffered for the next read
};

// Most rows put a second response right behind the first, so a reader that takes one byte too many
// or too few shows up in `left`. Rows with `hold` keep the connection open, so the reader has to
// find the end from the head or the chunks and cannot lean on the close. In the chunked row the
// sizes 3 and 4 give "abc" and "defg", joined to "abcdefg", while the extension ";x=1" is ignored.
TEST(RawConnectionTest, ReadsOneResponseFramedAsTheHeadSays) {
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz";
  const FramingCase cases[] = {
      {"length, a pipelined response behind",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + next, true, false,
       RawConnection::ReadEnd::kComplete, 200, "hello", next},
      {"chunks with an extension, decoded",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n4;x=1\r\ndefg\r\n0\r\n\r\n" +
           next,
       true, false, RawConnection::ReadEnd::kComplete, 200, "abcdefg", next},
      {"neither: the body ends with the stream", "HTTP/1.0 200 OK\r\n\r\nto the end", false, false,
       RawConnection::ReadEnd::kComplete, 200, "to the end", ""},
      {"HEAD: the announced length is not read",
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + next, true, true,
       RawConnection::ReadEnd::kComplete, 200, "", next},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n" + next, true,
       false, RawConnection::ReadEnd::kComplete, 204, "", next},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n" + next, true, false,
       RawConnection::ReadEnd::kComplete, 304, "", next},
      {"100 Continue, then the answer", "HTTP/1.1 100 Continue\r\n\r\n" + next, true, false,
       RawConnection::ReadEnd::kComplete, 100, "", next},
      {"101: the frames behind it stay", "HTTP/1.1 101 Switching Protocols\r\n\r\n\x81\x02hi", true,
       false, RawConnection::ReadEnd::kComplete, 101, "", "\x81\x02hi"},
      {"closed before the whole body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false,
       false, RawConnection::ReadEnd::kPartial, 200, "short", ""},
      {"closed in the middle of a chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc", false, false,
       RawConnection::ReadEnd::kPartial, 200, "abc", ""},
      {"closed before the head ends", "HTTP/1.1 200 OK\r\nContent-Le", false, false,
       RawConnection::ReadEnd::kClosed, 0, "", ""},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPeer peer(c.bytes, c.hold);
    RawConnection conn(peer.port());
    ASSERT_TRUE(conn.ok());
    // Starts out fresh for each row; the row whose head never ends expects the status still to be
    // 0 afterwards.
    HttpResponse r;
    RawConnection::ReadOptions options;
    options.head_request = c.head_request;
    EXPECT_EQ(conn.ReadResponse(&r, RawConnection::After(5s), options), c.end);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // These bytes may sit in the buffer already or still be on their way, as the peer's data can
    // arrive in several pieces; ReadBytes covers both.
    EXPECT_EQ(conn.ReadBytes(c.left.size(), 2s), c.left);
  }
}

// Looking up "X-A" must also find "x-a", with the values in the order sent and the blanks before
// "2" stripped. A header that is present but empty gives "", which differs from the nullopt of a
// missing one. The peer holds the connection open, so Read has to finish on Content-Length: 0.
TEST(RawConnectionTest, HeadersAndVersionAsSent) {
  CannedPeer peer(
      "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nx-a:  2\r\nEmpty:\r\nContent-Length: 0\r\n\r\n", true);
  RawConnection conn(peer.port());
  std::optional<HttpResponse> r = conn.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->version, "HTTP/1.1");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->Values("X-A"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r->Find("Empty"), "");
  EXPECT_EQ(r->Find("Missing"), std::nullopt);
}

// A peer that sends without end costs no more than the kept part, and the read still
// ends at the close.
TEST(RawConnectionTest, KeepsOnlyTheFirstBytesOfALongBody) {
  // 3 << 20 is 3145728 bytes, far more than the 1000 that are kept.
  const std::string body(3 << 20, 'b');
  CannedPeer peer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      false);
  RawConnection conn(peer.port());
  HttpResponse r;
  RawConnection::ReadOptions options;
  options.keep_body = 1000;
  // kComplete speaks of the framing, not of what was kept: all 3145728 bytes were read, although
  // r.body holds only the first 1000.
  EXPECT_EQ(conn.ReadResponse(&r, RawConnection::After(10s), options),
            RawConnection::ReadEnd::kComplete);
  EXPECT_EQ(r.body, std::string(1000, 'b'));
}

// Each block has its own peer, and leaving the block destroys the connection before the peer,
// which lets a holding peer's thread finish.
TEST(RawConnectionTest, DeadlinesAndTheEndOfTheStream) {
  {
    // Accepts, sends nothing and stays open, so only the deadline can end a read.
    CannedPeer silent("", true);
    RawConnection conn(silent.port());
    HttpResponse r;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn.ReadResponse(&r, RawConnection::After(300ms), {}),
              RawConnection::ReadEnd::kTimeout);
    // The bound is far above the 300 ms deadline so that a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // it gave up, it did not hang
    EXPECT_FALSE(conn.WaitClosed(100ms));                     // still open
    EXPECT_FALSE(conn.Readable(50ms));
  }
  {
    CannedPeer closing("bye", false);
    RawConnection conn(closing.port());
    EXPECT_TRUE(conn.WaitClosed(5s));  // the bytes before the close are skipped
  }
  {
    CannedPeer closing("all of it", false);
    RawConnection conn(closing.port());
    // The 5 s limit the silence between bytes; the peer's close ends the read well before that.
    EXPECT_EQ(conn.ReadAll(5s), "all of it");
  }
  // Without a socket the calls must fail rather than wait or report a close: WaitClosed is false
  // here although nothing is open.
  RawConnection never;
  EXPECT_FALSE(never.ok());
  EXPECT_FALSE(never.WaitClosed(50ms));
  EXPECT_FALSE(never.Send("x", 50ms));
}

// Borrows a port number from a peer that is then destroyed, so that nothing listens there when
// Open tries it.
TEST(RawConnectionTest, RefusedConnectionIsNotOk) {
  int port = 0;
  {
    CannedPeer gone("", false);
    port = gone.port();
    RawConnection first(port);  // takes the one accept, so the listener can close
  }
  std::string error;
  RawConnection conn = RawConnection::Open(port, RawConnection::After(2s), 0, &error);
  EXPECT_FALSE(conn.ok());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace att::e2e
