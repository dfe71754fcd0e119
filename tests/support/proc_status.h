// What /proc says about a process of a test (the server, mostly): whether it still runs,
// its memory figures, and the machine's TCP sockets.
//
//   EXPECT_TRUE(ProcessAlive(server.pid()));
//   EXPECT_LT(ProcStatusKib(server.pid(), "VmHWM"), 200 * 1024);
#ifndef ATT_TESTS_SUPPORT_PROC_STATUS_H_
#define ATT_TESTS_SUPPORT_PROC_STATUS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace att::e2e {

// A field of /proc/<pid>/status given in kB ("VmHWM", "VmRSS"), in KiB; -1 when the
// process or the field cannot be read.
long ProcStatusKib(pid_t pid, std::string_view field);

// Starts the process's peak resident set (VmHWM) again from its current one; false when
// /proc does not allow it.
bool ResetPeakRss(pid_t pid);

// The process exists and is not a zombie (a child that has ended and is not reaped yet).
bool ProcessAlive(pid_t pid);

// One row of /proc/net/tcp or /proc/net/tcp6.
struct TcpSocket {
  int local_port = 0;
  std::string state;  // the kernel's code in hexadecimal: "01" established, "0A" listening
  std::string inode;  // matches a descriptor "socket:[<inode>]" in /proc/<pid>/fd
};

// Every TCP socket of the machine (IPv4 and IPv6), as /proc/net shows them now.
std::vector<TcpSocket> TcpSockets();

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_PROC_STATUS_H_
