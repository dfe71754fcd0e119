// What /proc says about a process of a test (the server, mostly): whether it still runs,
// and its memory figures.
//
//   EXPECT_TRUE(ProcessAlive(server.pid()));
//   EXPECT_LT(ProcStatusKib(server.pid(), "VmHWM"), 200 * 1024);
#ifndef ATT_TESTS_SUPPORT_PROC_STATUS_H_
#define ATT_TESTS_SUPPORT_PROC_STATUS_H_

#include <sys/types.h>

#include <string_view>

namespace att::e2e {

// A field of /proc/<pid>/status given in kB ("VmHWM", "VmRSS"), in KiB; -1 when the
// process or the field cannot be read.
long ProcStatusKib(pid_t pid, std::string_view field);

// Starts the process's peak resident set (VmHWM) again from its current one; false when
// /proc does not allow it.
bool ResetPeakRss(pid_t pid);

// The process exists and is not a zombie (a child that has ended and is not reaped yet).
bool ProcessAlive(pid_t pid);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_PROC_STATUS_H_
