// The real server binary run by a test: in a scratch directory holding the config.yaml
// of the test's choosing, PORT set to a free loopback port, standard error kept in a file
// the test reads at any time (the log). Start() returns once the server is ready: its
// start line is in the log and its port accepts connections, or false when it ended
// first. RunServer() runs the binary as a command (its command-line modes) to its end.
//
//   ServerProcess server("DBhost: ...\n");
//   ASSERT_TRUE(server.Start({{"TZ", "UTC"}})) << server.Stderr();
//   HttpResponse r = PostQuery(server.port(), R"({"query":"{ __typename }"})");
#ifndef ATT_TESTS_SUPPORT_SERVER_PROCESS_H_
#define ATT_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/config_yaml.h"
#include "tests/support/temp_dir.h"

namespace att::e2e {

// Memory bounds that tests put on the server process are looser by this factor in
// sanitizer builds (shadow memory; ASan also keeps freed blocks in quarantine).
#if defined(__SANITIZE_THREAD__)
inline constexpr long kSanitizerMemoryFactor = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr long kSanitizerMemoryFactor = 4;
#else
inline constexpr long kSanitizerMemoryFactor = 1;
#endif

// Spans in which a test lets a client do a fixed amount of work (fill a queue, say) are
// longer by this factor in sanitizer builds, whose server and client both run slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerTimeFactor = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerTimeFactor = 2;
#else
inline constexpr int kSanitizerTimeFactor = 1;
#endif

// Path of the built server binary.
std::string ServerBinary();

// The test database settings from TEST_DB_*; empty host when unset.
struct DbSettings {
  std::string host, port, user, pass;
  bool ok() const { return !host.empty(); }
};
DbSettings TestDb();
// The database lines of config.yaml (DbConfigYaml) for these settings and `database`.
std::string DbConfigYaml(const DbSettings& db, std::string_view database = "mysql");

// One running server process. METRICS_PORT and SHUTDOWNTIMEOUT of the test's own
// environment are not passed on: a test that wants them sets them in `env`.
class ServerProcess {
 public:
  // Creates a scratch directory holding `config_yaml` as config.yaml (unless empty) and
  // any extra files (relative path -> content).
  explicit ServerProcess(std::string config_yaml, std::map<std::string, std::string> files = {});
  ~ServerProcess();  // SIGKILL if still running, then the directory is removed
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the binary with PORT set (a free port unless `port` is given) and the extra
  // environment (kUnset removes a variable); waits until the start line appears and the
  // port accepts connections (20 s at most). False when the process ended first.
  bool Start(EnvList env = {}, int port = 0);
  // Starts it the same way without waiting for anything (for start-up tests).
  bool Launch(EnvList env = {}, int port = 0);
  void Signal(int sig);
  // Waits for the process to exit; returns the exit status (128 + signal number when
  // killed by a signal), or -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill();

  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  const std::string& dir() const { return dir_.path(); }
  bool running() const { return child_.running(); }
  // Everything the process wrote to standard error so far, and the file it goes to.
  std::string Stderr() const;
  const std::string& stderr_path() const { return child_.stderr_path(); }
  // The entries of standard error with their date-time prefix removed (LogEntries).
  std::vector<std::string> LogLines() const;
  // Waits until standard error contains `text`.
  bool WaitForLog(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Occurrences of `text` in standard error (overlapping ones too).
  size_t CountInLog(std::string_view text) const;
  // How many entries of LogLines() contain `text`.
  size_t CountLogEntries(std::string_view text) const;
  // TCP ports the process listens on (from /proc), sorted.
  std::vector<int> ListeningPorts() const;

 private:
  TempDir dir_;
  ChildProcess child_;
  int port_ = 0;
};

// The outcome of a command run to its end.
struct CommandResult {
  int status = -1;  // as ChildProcess::WaitExit
  std::string out;
  std::string err;
};

// Runs the server binary with `args` in `dir` to its end (killed after `timeout`).
CommandResult RunServer(const std::vector<std::string>& args, const std::string& dir,
                        const EnvList& env = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_SERVER_PROCESS_H_
