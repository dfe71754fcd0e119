#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace att::e2e {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The port the kernel picks for a socket bound to port 0 on 127.0.0.1.
int KernelPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The low end of the kernel's ephemeral port range (32768 when it cannot be read).
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (!(range >> low >> high) || low <= 1024) return 32768;
  return low;
}

// A port below the ephemeral range that nothing is bound to now, or 0.
int PortBelowEphemeralRange() {
  const int low = EphemeralLow();
  const int first = std::max(1025, low - 16384);
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(first, low - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr = Loopback(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  for (int fd : taken_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

bool SilentListener::AcceptOne(std::chrono::milliseconds timeout) {
  pollfd arrival{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&arrival, 1, static_cast<int>(timeout.count())) != 1) return false;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  taken_.push_back(fd);
  return true;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool CanConnect(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  // With nothing listening yet, a connect whose ephemeral source port happens to be the
  // target port connects the socket to itself (the port came from the same ephemeral
  // range): that is no answer from a listener.
  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  bool self = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
              ntohs(local.sin_port) == port;
  ::close(fd);
  return !self;
}

// The kernel's free port is free only until the probe socket closes: two test processes
// (CTest runs them in parallel) could both be handed it before either server binds it,
// and the one whose server then fails to bind would talk to the other's server. So each
// port is also reserved with a lock on a file named after it, which this process holds
// until it exits; a port locked by another process is skipped.
namespace {

// A port from `candidate` that no other test process has reserved, reserved for this one.
int Reserved(int (*candidate)()) {
  static std::mutex mu;
  static std::vector<int> held;  // the reservations' descriptors, kept open on purpose
  std::lock_guard<std::mutex> lock(mu);
  const std::string dir = "/tmp/att-test-ports";
  ::mkdir(dir.c_str(), 01777);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = candidate();
    if (port == 0) break;
    std::string path = dir + "/" + std::to_string(port);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return port;  // no reservation possible here: the kernel's word only
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held.push_back(fd);
      return port;
    }
    ::close(fd);
  }
  return KernelPort();
}

}  // namespace

int FreePort() { return Reserved(&KernelPort); }

int FreeRestartablePort() { return Reserved(&PortBelowEphemeralRange); }

}  // namespace att::e2e
