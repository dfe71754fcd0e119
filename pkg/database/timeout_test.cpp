// WithTimeouts: a pool whose connections give up on a server that never answers, where
// the ordinary pool would wait as long as the server does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "pkg/database/database.h"

namespace att::database {
namespace {

// A loopback port that accepts connections into its backlog and never sends a byte, as a
// stopped (SIGSTOP'ed) database server does.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(WithTimeoutsTest, PingOfASilentServerFailsInsteadOfHanging) {
  SilentListener silent;
  auto pool = DB::Open("u:p@tcp(127.0.0.1:" + std::to_string(silent.port()) + ")/x");
  ASSERT_FALSE(pool.error);
  std::unique_ptr<DB> bounded = (*pool.value)->WithTimeouts(1);
  auto start = std::chrono::steady_clock::now();
  auto ping = std::async(std::launch::async, [&] { return bounded->Ping(); });
  ASSERT_EQ(ping.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the ping waited on a silent server";
  att::Err err = ping.get();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->message().empty());
  EXPECT_GE(took, 0.9) << err->message();  // it did wait for its time-out, not fail early
  EXPECT_EQ(bounded->GetStats().open, 0);  // the failed connection is not kept
}

}  // namespace
}  // namespace att::database
