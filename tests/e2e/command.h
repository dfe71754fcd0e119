// The server binary run as a command: with arguments, in a directory of the test's
// choosing, its standard output and error kept in files. For the command-line modes and
// for start-up tests that must watch or signal the process more closely than
// ServerProcess does.
#ifndef ATT_TESTS_E2E_COMMAND_H_
#define ATT_TESTS_E2E_COMMAND_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace att::e2e {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the server binary with `args` in `dir`, standard input from /dev/null, the
  // test's environment plus `env` (an empty value sets the variable empty; a value of
  // "\x01unset" removes it).
  bool Start(const std::vector<std::string>& args, const std::string& dir, const EnvList& env);
  void Signal(int sig);
  // The exit status, 128 + signal number when killed by a signal, -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Removes a variable from the environment of ChildProcess::Start.
inline const std::string kUnset = "\x01unset";

struct CommandResult {
  int status = -1;  // as ChildProcess::WaitExit
  std::string out;
  std::string err;
};

// Runs the server binary with `args` in `dir` to its end (killed after `timeout`).
CommandResult RunServer(const std::vector<std::string>& args, const std::string& dir,
                        const EnvList& env = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A directory removed with everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `relative` (folders made as needed); returns the absolute path.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_COMMAND_H_
