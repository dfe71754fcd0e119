// End-to-end test support: runs the real server binary in a scratch directory with a
// config.yaml of the test's choosing, and talks to it over plain HTTP on 127.0.0.1.
#ifndef ATT_TESTS_E2E_HARNESS_H_
#define ATT_TESTS_E2E_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A parsed HTTP response.
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Sends raw bytes to 127.0.0.1:port and reads one response (Content-Length or close
// delimited, chunked understood). Returns status 0 when the connection failed or closed
// without a response.
HttpResponse RawRequest(int port, std::string_view bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Builds and sends a request with the given method, target, headers and body
// (Content-Length is added when a body is given or the method is POST/PUT/PATCH).
HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     std::string_view body = {});

// A JSON POST to /query.
HttpResponse PostQuery(int port, std::string_view json_body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

// Escapes a text for use inside a JSON string literal.
std::string JsonEscape(std::string_view s);

// A text as a double-quoted YAML scalar (quotes and backslashes escaped), for the values
// of a config.yaml written by a test.
std::string YamlQuote(std::string_view v);

// A free TCP port on 127.0.0.1, reserved against the other test processes while this one
// runs.
int FreePort();

// Path of the built server binary.
std::string ServerBinary();

// The test database settings from TEST_DB_*; empty host when unset.
struct DbSettings {
  std::string host, port, user, pass;
  bool ok() const { return !host.empty(); }
};
DbSettings TestDb();

// One running server process.
class ServerProcess {
 public:
  // Creates a scratch directory holding `config_yaml` as config.yaml (unless empty) and
  // any extra files (relative path -> content).
  explicit ServerProcess(std::string config_yaml,
                         std::map<std::string, std::string> files = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the binary with PORT set (a free port unless `port` is given) and the extra
  // environment; waits until the start line appears or the process exits.
  bool Start(std::vector<std::pair<std::string, std::string>> env = {}, int port = 0);
  // Waits for the process to exit (after it failed on its own); returns the exit status,
  // or -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill();

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  bool running() const { return pid_ > 0; }
  // Everything the process wrote to standard error so far.
  std::string Stderr() const;
  // The entries of standard error with their date-time prefix removed.
  std::vector<std::string> LogLines() const;
  // Waits until standard error contains `text`.
  bool WaitForLog(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string dir_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_E2E_HARNESS_H_
