// Loopback ports for tests: a free one reserved against the other test processes, and a
// check whether something listens on one.
#ifndef ATT_TESTS_SUPPORT_PORTS_H_
#define ATT_TESTS_SUPPORT_PORTS_H_

namespace att::e2e {

// A free TCP port on 127.0.0.1, reserved against the other test processes while this one
// runs.
int FreePort();

// True when a TCP connection to 127.0.0.1:port is accepted by a listener (a socket that
// the kernel connected to itself does not count).
bool CanConnect(int port);

// A blocking TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectLoopback(int port);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_PORTS_H_
