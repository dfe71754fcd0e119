// Loopback ports for tests: a free one reserved against the other test processes, a
// check whether something listens on one, and a listener that never answers.
#ifndef ATT_TESTS_SUPPORT_PORTS_H_
#define ATT_TESTS_SUPPORT_PORTS_H_

#include <chrono>
#include <vector>

namespace att::e2e {

// A free TCP port on 127.0.0.1, reserved against the other test processes while this one
// runs.
int FreePort();

// The same for a server that is stopped and started again on its port while clients keep
// trying to reach it (a database restarted under load): a port below the kernel's
// ephemeral range, so that no outgoing connection (a client's reconnect to the stopped
// server, which can even connect a socket to itself) takes it in between.
int FreeRestartablePort();

// True when a TCP connection to 127.0.0.1:port is accepted by a listener (a socket that
// the kernel connected to itself does not count).
bool CanConnect(int port);

// A blocking TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectLoopback(int port);

// A listener on a free port of 127.0.0.1 that accepts connections into its backlog and
// never reads or sends a byte, as a hung server (a database that stopped) does. Closed,
// with every connection it took, on destruction.
class SilentListener {
 public:
  SilentListener();  // port() is 0 when no listener could be made
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // Waits until a connection arrives and takes it off the backlog (it stays open and
  // silent); false when none comes within the time-out.
  bool AcceptOne(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> taken_;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_PORTS_H_
