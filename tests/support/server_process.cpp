/*
 * Runs the server binary as a child process in a scratch directory and lets a test watch it from
 * outside, through its standard error, its port and /proc. The constructor writes the files,
 * Launch picks the port and environment and starts the child, and Start adds a polling loop that
 * waits for readiness. The log queries read standard error afresh on each call, so their answers
 * can grow while the server runs. RunServer stands apart: it uses a child of its own and collects
 * its output after the wait.
 */
#include "tests/support/server_process.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/ports.h"
#include "tests/support/proc_status.h"
#include "tests/support/stderr_log.h"

namespace att::e2e {

namespace fs = std::filesystem;

std::string ServerBinary() { return ATT_SERVER_BINARY; }

// The overload called here takes user and password before host and port, unlike the field order of
// DbSettings. All are strings, so a swap would still compile.
std::string DbConfigYaml(const DbSettings& db, std::string_view database) {
  return DbConfigYaml(db.user, db.pass, db.host, db.port, database);
}

DbSettings TestDb() {
  // getenv returns null for an unset variable, and a std::string must not be built from null, so
  // unset becomes "".
  auto env = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  // Filled by position: the order has to match host, port, user, pass in DbSettings.
  return {env("TEST_DB_HOST"), env("TEST_DB_PORT"), env("TEST_DB_USER"), env("TEST_DB_PASS")};
}

ServerProcess::ServerProcess(std::string config_yaml, std::map<std::string, std::string> files)
    : dir_("att-e2e") {
  if (!config_yaml.empty()) dir_.Write("config.yaml", config_yaml);
  for (const auto& [path, content] : files) dir_.Write(path, content);
}

// The child is stopped here, before the members are destroyed, so it no longer runs in the
// directory when dir_ removes it.
ServerProcess::~ServerProcess() { Kill(); }

bool ServerProcess::Launch(EnvList env, int port) {
  port_ = port != 0 ? port : FreePort();
  EnvList all = {
      {"PORT", std::to_string(port_)}, {"METRICS_PORT", kUnset}, {"SHUTDOWNTIMEOUT", kUnset}};
  // The test's entries go behind the defaults, so that its own METRICS_PORT, say, comes after the
  // kUnset and takes effect.
  all.insert(all.end(), env.begin(), env.end());
  return child_.Start(ServerBinary(), {}, dir_.path(), all, dir_.path());
}

bool ServerProcess::Start(EnvList env, int port) {
  if (!Launch(std::move(env), port)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool logged = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // The start line is logged once the port listens; a connection shows it is this
    // server that listens there.
    if (!logged) logged = Stderr().find("for GraphQL playground") != std::string::npos;
    if (logged && CanConnect(port_)) return true;
    // A status of 0 or more means the process has ended, so there is no point in waiting out the
    // 20 s.
    if (child_.Poll() >= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On time-out the process is left running; its log can still be read, and Kill or the destructor
  // ends it.
  return false;
}

void ServerProcess::Signal(int sig) { child_.Signal(sig); }

int ServerProcess::WaitExit(std::chrono::milliseconds timeout) { return child_.WaitExit(timeout); }

void ServerProcess::Kill() { child_.Kill(); }

std::string ServerProcess::Stderr() const { return child_.Stderr(); }

std::vector<std::string> ServerProcess::LogLines() const { return LogEntries(Stderr()); }

bool ServerProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is checked before the clock, so even a zero time-out looks once.
  do {
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

size_t ServerProcess::CountInLog(std::string_view text) const {
  std::string log = Stderr();
  size_t n = 0;
  // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

size_t ServerProcess::CountLogEntries(std::string_view text) const {
  size_t n = 0;
  // Adds 0 or 1 per entry, so an entry holding the text twice counts once, unlike in CountInLog.
  for (const std::string& entry : LogLines()) n += entry.find(text) != std::string::npos;
  return n;
}

// Matches the socket inodes among the process's open descriptors against the system's TCP socket
// table.
std::vector<int> ServerProcess::ListeningPorts() const {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    // For "socket:[12345]", 14 characters long, this takes 14 - 9 = 5 characters from offset 8:
    // "12345".
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const TcpSocket& s : TcpSockets()) {
    // "0A" is how Linux writes the LISTEN state in /proc/net/tcp. The set drops repeats, such as
    // one port open on several addresses.
    if (s.state == "0A" && inodes.count(s.inode)) ports.insert(s.local_port);
  }
  return {ports.begin(), ports.end()};
}

CommandResult RunServer(const std::vector<std::string>& args, const std::string& dir,
                        const EnvList& env, std::chrono::milliseconds timeout) {
  ChildProcess p;
  CommandResult r;
  // A failed start returns status -1 with empty output; a time-out gives -1 too.
  if (!p.Start(ServerBinary(), args, dir, env)) return r;
  r.status = p.WaitExit(timeout);
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

}  // namespace att::e2e
