// A child process for tests: fork and exec of a program with arguments, in a directory
// of the test's choosing, with the test's environment changed as asked; standard input
// from /dev/null, standard output and error kept in files that the test can read at any
// time. The one place where tests fork.
//
//   att::e2e::ChildProcess p;
//   ASSERT_TRUE(p.Start("/usr/bin/env", {}, dir.path(), {{"A", "1"}}));
//   EXPECT_EQ(p.WaitExit(std::chrono::seconds(5)), 0);
//   EXPECT_NE(p.Stdout().find("A=1"), std::string::npos);
#ifndef ATT_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ATT_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace att::e2e {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// As a value in an EnvList: removes the variable (an empty value sets it empty).
inline const std::string kUnset = "\x01unset";

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (a path) with `args` in `dir`. The output files go to `output_dir`
  // (.stdout and .stderr there) when given, else to a temporary folder of this object.
  // False when the process could not be made; an exec failure shows as exit status 127.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const EnvList& env = {}, std::string output_dir = "");
  void Signal(int sig);
  // The exit status, 128 + signal number when killed by a signal, -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout);
  // The exit status if the process has ended (reaping it), else -1 without waiting.
  int Poll();
  // SIGKILL and reap, when it still runs.
  void Kill();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The last exit status seen, -1 while running or never started.
  int status() const { return status_; }

  std::string Stdout() const;
  std::string Stderr() const;
  const std::string& stderr_path() const { return err_path_; }

 private:
  std::unique_ptr<TempDir> output_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The path of an executable `name` in a folder of PATH (the first one, empty entries
// skipped; /usr/bin:/bin when PATH is unset), "" when there is none.
std::string FindOnPath(std::string_view name);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_CHILD_PROCESS_H_
